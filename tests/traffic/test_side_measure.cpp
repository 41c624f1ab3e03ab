#include "traffic/measure_text.h"
#include "traffic/rate_history.h"
#include "traffic/side_measure.h"
#include "traffic/test_block.h"

#include <doctest/doctest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using namespace std::chrono_literals;

TSideMeasure::TTime At(std::chrono::nanoseconds since) {
    return TSideMeasure::TTime(since);
}

// A side whose receive counter and sent counter move as a tick would move them: each tick
// receives the next bytes of the pattern stream (minus what the line dropped or spoiled).
struct TSide {
    TSideMeasure measure;
    std::chrono::nanoseconds now{};
    uint32_t rx = 0;
    uint32_t tx = 0;
    std::vector<uint8_t> stream; // the pattern as sent, from word 0
    size_t sent = 0;             // bytes of stream handed to the receiver so far

    // Little-endian words 0, 1, 2, ...: the generators' stream from a test start.
    explicit TSide(size_t blocks) : stream(blocks * TestBlockBytes) {
        for (size_t i = 0; i < stream.size(); ++i)
            stream[i] = static_cast<uint8_t>(uint32_t(i / 4) >> (8 * (i % 4)));
    }
    void Deliver(size_t bytes) {
        measure.Received(stream.data() + sent, static_cast<uint32_t>(bytes));
        sent += bytes;
        rx += static_cast<uint32_t>(bytes);
    }
    void Tick(std::chrono::nanoseconds step, size_t rxBytes, uint32_t txBytes) {
        now += step;
        if (rxBytes) Deliver(rxBytes);
        tx += txBytes;
        measure.Sample(At(now), rx, tx);
    }
};

} // namespace

TEST_CASE("a clean stream at a steady rate: rates agree with the counters, nothing faulty") {
    TSide side(40);
    side.measure.Opened(At(side.now), 0, 0);
    for (int i = 0; i < 30; ++i) // 3 s of 100 ms ticks: 8192 in, 4096 out each
        side.Tick(100ms, 8192, 4096);
    const TSideMeasure& m = side.measure;
    CHECK(m.Rx().LastSecond() == doctest::Approx(81920));
    CHECK(m.Rx().Mean() == doctest::Approx(81920));
    CHECK(m.Rx().Peak() == doctest::Approx(81920));
    CHECK(m.Tx().Mean() == doctest::Approx(40960));
    CHECK(m.Check().Counts().inOrder == 30u * 8192);
    CHECK(m.FaultyBytes() == 0);
    TStreamFirstFault f;
    CHECK_FALSE(side.measure.TakeFirstFault(f));
    CHECK(DirectionText("TCP→COM", true, m) == "TCP→COM 81.9 kB/s ok");
    CHECK(DirectionText("TCP→COM", false, m) == "TCP→COM –");
    CHECK(DirectionBrief("COM", true, m) == "→COM 81.9k ok");
    CHECK(DirectionBrief("COM", false, m) == "→COM –");
}

TEST_CASE("lost and corrupted bytes are counted, and the first fault is told once") {
    TSide side(8);
    side.measure.Opened(At(0s), 0, 0);
    side.Deliver(10000);
    side.sent += 3; // three bytes never arrive
    side.Tick(100ms, 0, 0);
    side.stream[30001] ^= 0x10; // one byte arrives spoiled
    side.Tick(100ms, 40000, 0);
    const TSideMeasure& m = side.measure;
    CHECK(m.Check().Counts().lost == 3);
    CHECK(m.Check().Counts().corrupted == 1);
    CHECK(m.FaultyBytes() == 4);
    CHECK(m.Rx().Total() == 50000);

    TStreamFirstFault f;
    REQUIRE(side.measure.TakeFirstFault(f));
    CHECK(FirstFaultText("COM rx", f) == "COM rx: first fault at byte 10000: 3 bytes lost");
    CHECK_FALSE(side.measure.TakeFirstFault(f));
    side.Tick(100ms, 1000, 0);
    CHECK_FALSE(side.measure.TakeFirstFault(f));
    CHECK(DirectionText("TCP→COM", true, m).find(" 4 bad") != std::string::npos);
    CHECK(DirectionBrief("COM", true, m).find(" 4 bad") != std::string::npos);

    // A new open is a new stream: counts from zero, and its first fault is told again.
    side.measure.Opened(At(side.now), side.rx, side.tx);
    CHECK(m.FaultyBytes() == 0);
    CHECK(m.Rx().Total() == 0);
    side.sent = 0;
    side.Deliver(100);
    side.sent += 8;
    side.Tick(100ms, 100, 0);
    REQUIRE(side.measure.TakeFirstFault(f));
    CHECK(FirstFaultText("TCP rx", f) == "TCP rx: first fault at byte 100: 8 bytes lost");
}

TEST_CASE("the pattern starting again at 0 is a restart, not a fault") {
    TSide side(4);
    side.measure.Opened(At(0s), 0, 0);
    side.Tick(100ms, 3 * TestBlockBytes + 100, 0); // a stop in the middle of a block
    side.sent = 0;                                 // the test starts again at word 0
    side.measure.RxStarted(At(side.now), side.rx);
    side.Tick(100ms, 2 * TestBlockBytes, 0);
    const TStreamCounts c = side.measure.Check().Counts();
    CHECK(c.restarts == 1);
    CHECK(c.inOrder == 5u * TestBlockBytes + 100);
    CHECK(side.measure.FaultyBytes() == 0);
    TStreamFirstFault f;
    CHECK_FALSE(side.measure.TakeFirstFault(f));
    // The receive rate counts from the restart.
    CHECK(side.measure.Rx().Total() == 2u * TestBlockBytes);
}

TEST_CASE("a transmit run: duration, bytes and mean rate from its start to its stop") {
    TSideMeasure m;
    m.Opened(At(10s), 0, 500);
    m.Sample(At(11s), 0, 8692);
    m.TxStarted(At(12s), 16884);
    uint32_t tx = 16884;
    for (int i = 1; i <= 300; ++i) { // 30 s of 100 ms ticks, one block each
        tx += TestBlockBytes;
        m.Sample(At(12s + i * 100ms), 0, tx);
    }
    const TTxRun run = m.TxStopped(At(42s), tx);
    CHECK(run.seconds == doctest::Approx(30.0));
    CHECK(run.bytes == 300u * TestBlockBytes);
    CHECK(run.rate == doctest::Approx(81920));
    CHECK(TxRunText("COM tx", run) == "COM tx: 30.0 s, 2457600 bytes, 81.9 kB/s");

    // A counter that wrapped during the run still gives the bytes sent.
    TSideMeasure w;
    w.Opened(At(0s), 0, 0xFFFFF000u);
    w.TxStarted(At(0s), 0xFFFFF000u);
    w.Sample(At(1s), 0, 0x00001000u);
    CHECK(w.TxStopped(At(2s), 0x00002000u).bytes == 0x3000u);
}

TEST_CASE("texts: rates, runs and faults") {
    struct TRate {
        double rate;
        const char* text;
    };
    for (const TRate& r :
         {TRate{0, "0 B/s"}, TRate{999.4, "999 B/s"}, TRate{81920, "81.9 kB/s"},
          TRate{327690, "327.7 kB/s"}, TRate{1250000, "1.25 MB/s"}, TRate{-5, "0 B/s"}}) {
        CAPTURE(r.rate);
        CHECK(RateText(r.rate) == r.text);
    }
    for (const TRate& r : {TRate{999.4, "999"}, TRate{81920, "81.9k"}, TRate{1250000, "1.25M"}}) {
        CAPTURE(r.rate);
        CHECK(RateBrief(r.rate) == r.text);
    }
    CHECK(FirstFaultText("COM rx", {TStreamFault::Corrupted, 5, 1}) ==
          "COM rx: first fault at byte 5: 1 byte corrupted");
    CHECK(FirstFaultText("TCP rx", {TStreamFault::Repeated, 0, 4096}) ==
          "TCP rx: first fault at byte 0: 4096 bytes repeated");
    CHECK(TxRunText("TCP tx", {0, 0, 0}) == "TCP tx: 0.0 s, 0 bytes, 0 B/s");
}

TEST_CASE("the rate history keeps the newest points, oldest first") {
    TRateHistory h(3);
    for (int i = 0; i < 5; ++i) {
        TRatePoint p;
        p.seconds = i;
        p.rates[1] = 10.0 * i;
        h.Add(p);
    }
    REQUIRE(h.Size() == 3);
    CHECK(h.At(0).seconds == 2);
    CHECK(h.At(2).seconds == 4);
    CHECK(h.At(2).rates[1] == 40);
}
