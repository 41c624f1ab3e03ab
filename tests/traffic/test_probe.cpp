// The probe's pure parts: its figures from known arrivals, the line's time taken off at the
// port's setting, the plan's count within its bounds, and the messages' bytes.
#include "traffic/line_ceiling.h"
#include "traffic/probe.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

// Times go in as whole nanoseconds and figures come out in milliseconds; this factor links the
// two.
constexpr int64_t kMs = 1'000'000;

// The byte size stays 8, so parity and stop bits alone change a character's length: with the start
// bit, 8N1 takes 10 bits and 8E2 takes 12.
DCB Dcb(DWORD baud, BYTE parity, BYTE stop) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = parity;
    dcb.StopBits = stop;
    return dcb;
}

// Reads are absolute times on the clock of the send, not delays: a send at 100 ms read at 140 ms
// is a delay of 40 ms.
TProbeArrival Arrival(int64_t sent, std::vector<int64_t> reads) {
    TProbeArrival a;
    a.sentNanos = sent;
    a.readNanos = std::move(reads);
    return a;
}

} // namespace

TEST_CASE("the bridge's part is the delay less the line's time at the port's setting") {
    struct Case {
        const char* name;
        DCB dcb;
        uint32_t bytes;
        int64_t delay;
        double addedMs;
    };
    const Case cases[] = {
        // 16 B of 10 bits at 9600: 16.67 ms of line.
        {"16 B 8N1 at 9600", Dcb(9600, NOPARITY, ONESTOPBIT), 16, 40 * kMs, 40 - 16.0 / 0.96},
        // A parity bit and two stop bits: 12 bits a character.
        {"16 B 8E2 at 9600", Dcb(9600, EVENPARITY, TWOSTOPBITS), 16, 40 * kMs, 40 - 16 * 12 / 9.6},
        {"256 B 8N1 at 115200", Dcb(115200, NOPARITY, ONESTOPBIT), 256, 25 * kMs,
         25 - 2560 / 115.2},
        {"1 B 8N1 at 1000000", Dcb(1000000, NOPARITY, ONESTOPBIT), 1, 21 * kMs, 21 - 0.01},
        // A port faster than its setting reads below zero, never clipped to it.
        {"64 B at 9600 in 1 ms", Dcb(9600, NOPARITY, ONESTOPBIT), 64, kMs, 1 - 64 / 0.96},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        // With false the record keeps no figures on reads, so `reads` must come out empty below.
        TProbeRecord record(LineCeiling(c.dcb), false);
        // The send time is not zero, so a delay taken from the read time alone would be 100 ms too
        // long and fail.
        record.Add(c.bytes, Arrival(100 * kMs, {100 * kMs + c.delay}));
        const TProbeResult r = record.Result();
        REQUIRE(r.sizes.size() == 1);
        CHECK(r.sizes[0].delay.medianMs == doctest::Approx(double(c.delay) / kMs));
        // The line's time is the bytes over the ceiling: 256 B at 11520 B/s take 22.22 ms, which
        // leaves 2.78 of the 25 ms. With a single sample the median and the 99th percentile are
        // the same value.
        CHECK(r.sizes[0].added.medianMs == doctest::Approx(c.addedMs).epsilon(1e-6));
        CHECK(r.addedP99Ms == doctest::Approx(c.addedMs).epsilon(1e-6));
        CHECK(!r.sizes[0].reads);
    }
}

TEST_CASE("figures are exact nearest ranks") {
    struct Case {
        std::vector<int64_t> ms;
        TProbeFigures want;
    };
    // Nearest rank picks a sample and never averages two: of 1, 2, 3, 4 the median is the 2nd, 2,
    // not 2.5, and the 99th percentile is rank 3.96 rounded up, the 4th. No samples give zeros.
    const Case cases[] = {
        {{}, {0, 0, 0, 0}},
        {{7}, {7, 7, 7, 7}},
        {{4, 1, 3, 2}, {1, 2, 4, 4}},
        {{5, 1, 9, 3, 7}, {1, 5, 9, 9}},
        // 100 samples: the 99th percentile is the 99th, not the largest.
        {[] {
             // Filled from the largest down, so the result also shows that the input need not be
             // sorted.
             std::vector<int64_t> v;
             for (int i = 100; i >= 1; --i)
                 v.push_back(i);
             return v;
         }(),
         {1, 50, 99, 100}},
    };
    for (const Case& c : cases) {
        std::vector<int64_t> nanos;
        for (int64_t m : c.ms)
            nanos.push_back(m * kMs);
        const TProbeFigures f = ProbeFiguresOf(nanos);
        CAPTURE(c.ms.size());
        // Exact comparison holds because each figure is one of the whole-millisecond samples.
        CHECK(f.minMs == c.want.minMs);
        CHECK(f.medianMs == c.want.medianMs);
        CHECK(f.p99Ms == c.want.p99Ms);
        CHECK(f.maxMs == c.want.maxMs);
    }
}

TEST_CASE("how the TCP side got each message: whole after a packing timer, or in pieces") {
    const double ceiling = 11520; // 115200 8N1
    TProbeRecord whole(ceiling, true), pieces(ceiling, true);
    for (int i = 0; i < 5; ++i) {
        const int64_t t = i * 100 * kMs;
        whole.Add(64, Arrival(t, {t + 21 * kMs}));
        // 64 B forwarded as they come, a millisecond's worth at a time, the last gap longer.
        std::vector<int64_t> reads;
        // Reads fall at 1 to 11 ms and then at 14 ms: ten gaps of 1 ms and one of 3 ms. The median
        // gap is thus 1, the largest 3, and the delay runs to the last read, 14 ms.
        for (int k = 1; k <= 12; ++k)
            reads.push_back(t + k * kMs + (k == 12 ? 2 * kMs : 0));
        pieces.Add(64, Arrival(t, reads));
    }
    const TProbeSizeResult w = whole.Result().sizes.at(0);
    // The figures on reads are optional, so their presence is required before they are
    // dereferenced.
    REQUIRE(w.reads);
    CHECK(w.samples == 5);
    CHECK(w.reads->medianPieces == 1);
    CHECK(w.reads->mostPieces == 1);
    CHECK(w.reads->maxGapMs == 0);
    CHECK(ProbeReadsText(w) == "arrived whole after 21.0 ms");
    const TProbeSizeResult p = pieces.Result().sizes.at(0);
    REQUIRE(p.reads);
    CHECK(p.reads->medianPieces == 12);
    CHECK(p.reads->medianGapMs == doctest::Approx(1));
    CHECK(p.reads->maxGapMs == doctest::Approx(3));
    CHECK(p.delay.maxMs == doctest::Approx(14));
    CHECK(ProbeReadsText(p) == "arrived in 12 pieces, gaps up to 3.00 ms");
}

TEST_CASE("sizes keep their order, the p99 spans them all, and a failure is kept once") {
    TProbeRecord record(960, false);
    // Less the line's time, these three samples add 2, 3 and 4 ms.
    for (int i = 0; i < 3; ++i)
        record.Add(1, Arrival(0, {int64_t(2 + i) * kMs + 1'041'667})); // 1 B: 1.04 ms of line
    // The line's 16.67 ms come off and 50 ms remain. Of the four samples in both sizes the 99th
    // percentile is the 4th, so the overall figure is 50, where the 1-byte size alone would give
    // 4.
    record.Add(16, Arrival(0, {int64_t(16.0 / 0.96 * 1e6) + 50 * kMs}));
    record.Fail("the 16-byte message 2 did not arrive whole");
    // The first cause wins: a later one must not replace it, and the samples added before stay in
    // the result.
    record.Fail("a later cause");
    const TProbeResult r = record.Result();
    REQUIRE(r.sizes.size() == 2);
    CHECK(r.sizes[0].bytes == 1);
    CHECK(r.sizes[0].samples == 3);
    CHECK(r.sizes[1].bytes == 16);
    CHECK(r.addedP99Ms == doctest::Approx(50).epsilon(1e-4));
    CHECK(r.failure == "the 16-byte message 2 did not arrive whole");
}

TEST_CASE("the plan keeps the probe within its share of the run") {
    const std::vector<uint32_t> sizes = kProbeSizes;
    struct Case {
        const char* name;
        double ceiling;
        int directions;
        double seconds;
        int want;
    };
    // The count is the time divided by a round's cost in all directions, rounded down and held
    // between 3 and 20. At 11520 B/s a round takes 29 + 40 ms, 138.5 ms both ways, so 2 s fit 14.
    // At 960 B/s both ways only 2 would fit, and the least, 3, applies even though it overruns the
    // share.
    const Case cases[] = {
        // 337 B a round: 0.35 s of line at 9600 and 40 ms of turns, both ways 0.78 s in 2 s.
        {"9600, a fifth of 10 s, both ways: the least", 960, 2, 2, 3},
        {"115200, a fifth of 10 s, both ways: what fits", 11520, 2, 2, 14},
        {"115200, a fifth of 60 s: the most", 11520, 2, 12, 20},
        {"1000000, one way", 100000, 1, 2, 20},
        {"no known ceiling: the turns alone", 0, 2, 2, 20},
        {"a run of a second: the least", 11520, 2, 0.2, 3},
        {"9600, a probe alone in 10 s, one way", 960, 1, 10, 20},
        {"9600, a probe alone in 2 s, one way", 960, 1, 2, 5},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        CHECK(ProbeCount(sizes, c.directions, c.ceiling, c.seconds) == c.want);
    }
    // The wait for a message grows with its line time: 256 B at 960 B/s take 267 ms, so the bound
    // is 2.67 s plus the grace.
    CHECK(ProbeBoundNanos(256, 960) == kProbeGraceNanos + 10 * ProbeLineNanos(256, 960));
    CHECK(ProbeLineNanos(96, 960) == 100 * kMs);
}

TEST_CASE("each message differs from the one before and crosses 0xFF and 0x00") {
    for (uint32_t size : {1u, 16u, 64u, 256u}) {
        CAPTURE(size);
        std::set<std::vector<uint8_t>> seen;
        for (uint32_t i = 0; i < 20; ++i) {
            const std::vector<uint8_t> m = ProbeMessage(size, i);
            CHECK(m.size() == size);
            // Only neighbours must differ, so that a late or repeated message cannot pass for the
            // next one; index 0 has none before it.
            if (i > 0) CHECK(m != ProbeMessage(size, i - 1));
            seen.insert(m);
            // A single byte cannot hold both values, so the check starts at 16 bytes, the next
            // size up.
            if (size >= 16) {
                CHECK(std::count(m.begin(), m.end(), uint8_t(0xFF)) >= 1);
                CHECK(std::count(m.begin(), m.end(), uint8_t(0x00)) >= 1);
            }
        }
        CHECK(seen.size() > 1);
    }
}
