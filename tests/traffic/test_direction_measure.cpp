// One direction's accounting with times handed in: latency from the moment a piece was
// taken to the moment its last byte arrived, faults as the stream checker sees them, and
// whether everything sent has been accounted for.
#include "support/manual_clock.h"
#include "traffic/direction_measure.h"
#include "traffic/measure_text.h"
#include "traffic/test_block.h"

#include <doctest/doctest.h>

#include <vector>

using namespace zt::test;

namespace {

struct Stream {
    std::vector<uint8_t> bytes;
    explicit Stream(int blocks) : bytes(size_t(blocks) * TestBlockBytes) {
        uint32_t pattern = 0;
        for (int b = 0; b < blocks; ++b)
            FillTestBlock(bytes.data() + size_t(b) * TestBlockBytes, pattern);
    }
};

// A block taken whole at time t.
TTxTaken Block(int index, int64_t t) {
    return {uint32_t(index) * TestBlockWords, 0, TestBlockBytes, t, t};
}

} // namespace

TEST_CASE("latency runs from the send to the arrival of the piece's last byte") {
    Stream s(3);
    TDirectionMeasure m;
    m.Start(0);
    m.Sent(Block(0, 10 * kMs));
    m.Sent(Block(1, 20 * kMs));
    CHECK_FALSE(m.CaughtUp());
    // Before the first byte this end does not know where the stream stands.
    CHECK(m.ToPieceEnd() == 0);
    // Half of block 0 arrives: no piece is complete yet, and its end is the other half away.
    CHECK(m.Received(s.bytes.data(), 4096, 11 * kMs) == 0);
    CHECK(m.Totals(0).latency.Count() == 0);
    CHECK(m.ToPieceEnd() == 4096);
    // The rest of block 0 and all of block 1 in one read, which times both.
    CHECK(m.Received(s.bytes.data() + 4096, 4096 + 8192, 23 * kMs) == 2);
    CHECK(m.ToPieceEnd() == 0);
    const TDirectionTotals t = m.Totals(0);
    CHECK(t.latency.Count() == 2);
    CHECK(t.latency.Min() == 3 * kMs);  // block 1: 20 -> 23
    CHECK(t.latency.Max() == 13 * kMs); // block 0: 10 -> 23
    CHECK(t.sent == 2 * TestBlockBytes);
    CHECK(t.received == 2 * TestBlockBytes);
    CHECK(t.state.counts.faults == 0);
    CHECK(m.CaughtUp());

    const TIntervalTake iv = m.TakeInterval();
    CHECK(iv.received == 2 * TestBlockBytes);
    CHECK(iv.latency.Count() == 2);
    CHECK(m.TakeInterval().received == 0);
}

TEST_CASE("a piece's latency beyond the line's time for the bytes ahead is the bridge's") {
    // 8192 bytes a second: a block takes a second on the line.
    struct Case {
        const char* what;
        double lineRate;
        int64_t arrivesAt;
        int64_t bridgeMin, bridgeMax; // of the two blocks' bridge parts
    };
    const Case cases[] = {
        // Both sent at 0, both in by 2.5 s: block 0 needed 1 s of line, block 1 waited
        // behind it, 2 s; what is left is the bridge's.
        {"a queue ahead", TestBlockBytes, 2500 * kMs, 500 * kMs, 1500 * kMs},
        // In sooner than the line could carry them (a pty): nothing is the bridge's.
        {"faster than the line", TestBlockBytes, 300 * kMs, 0, 0},
        {"no line rate: nothing split", 0, 2500 * kMs, -1, -1},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        Stream s(2);
        TDirectionMeasure m;
        m.Start(0);
        m.LineRate(c.lineRate);
        m.Sent(Block(0, 0));
        m.Sent(Block(1, 0));
        m.Received(s.bytes.data(), 2 * TestBlockBytes, c.arrivesAt);
        const TDirectionTotals t = m.Totals(c.arrivesAt);
        CHECK(t.latency.Count() == 2);
        if (c.bridgeMin < 0) {
            CHECK(t.bridgeLatency.Count() == 0);
            continue;
        }
        REQUIRE(t.bridgeLatency.Count() == 2);
        CHECK(t.bridgeLatency.Min() == c.bridgeMin);
        CHECK(t.bridgeLatency.Max() == c.bridgeMax);
        CHECK(m.TakeInterval().bridgeLatency.Count() == 2);
    }
}

TEST_CASE("a piece split over several sends is timed by each part") {
    Stream s(1);
    TDirectionMeasure m;
    m.Start(0);
    m.Sent({0, 0, 5000, 1 * kMs, 1 * kMs});
    m.Sent({0, 5000, 3192, 2 * kMs, 2 * kMs});
    CHECK(m.Received(s.bytes.data(), 6000, 4 * kMs) == 1);
    CHECK(m.Totals(0).latency.Count() == 1);
    CHECK(m.ToPieceEnd() == 2192);
    m.Received(s.bytes.data() + 6000, 2192, 9 * kMs);
    CHECK(m.Totals(0).latency.Count() == 2);
    CHECK(m.Totals(0).latency.Max() == 7 * kMs);
}

TEST_CASE("bytes that arrive before their send returned are timed from before it") {
    Stream s(1);
    TDirectionMeasure m;
    m.Start(0);
    TTxTaken piece = Block(0, 4 * kMs);
    m.Offering(piece);
    m.Received(s.bytes.data(), TestBlockBytes, 5 * kMs);
    piece.MonoNanos = 6 * kMs;
    m.Sent(piece);
    CHECK(m.Totals(0).latency.Count() == 1);
    CHECK(m.Totals(0).latency.Max() == 1 * kMs);
    CHECK(m.Totals(0).state.foreign == 0);
}

TEST_CASE("a gap and a flipped byte are two faults, and what is missing shows") {
    Stream s(4);
    TDirectionMeasure m;
    m.Start(0);
    for (int b = 0; b < 4; ++b)
        m.Sent(Block(b, b * kMs));
    std::vector<uint8_t> got(s.bytes);
    got[9000] ^= 0xFF;
    // 100 bytes from 20000 on never arrive; the last 1000 are still on their way.
    m.Received(got.data(), 20000, 10 * kMs);
    m.Received(got.data() + 20100, got.size() - 20100 - 1000, 11 * kMs);
    TDirectionTotals t = m.Totals(0);
    CHECK(t.state.counts.faults == 2);
    CHECK(t.state.counts.lost == 100);
    CHECK(t.state.counts.corrupted == 1);
    CHECK_FALSE(m.CaughtUp());
    CHECK(t.state.outstanding == 1000);
    m.Received(got.data() + got.size() - 1000, 1000, 12 * kMs);
    CHECK(m.CaughtUp());
    CHECK(m.Totals(0).latency.Count() == 4);
}

TEST_CASE("bytes that stop arriving are overdue after two quiet seconds, and missing at the end") {
    Stream s(4);
    TDirectionMeasure m;
    m.Start(0);
    for (int b = 0; b < 4; ++b)
        m.Sent(Block(b, b * kMs));
    m.Received(s.bytes.data(), 2 * TestBlockBytes, 100 * kMs);
    // Half is still on its way: in flight while the stream moved on recently.
    CHECK(m.Judge(1500 * kMs, TJudgeMoment::Live).kind == TVerdictKind::Ok);
    CHECK(m.Judge(1500 * kMs, TJudgeMoment::Live).missing == 0);
    // Two seconds after the last progress it is overdue.
    const TVerdict late = m.Judge(2100 * kMs, TJudgeMoment::Live);
    CHECK(late.kind == TVerdictKind::NothingArrives);
    CHECK(late.missing == 2 * TestBlockBytes);
    // A run's end counts it at once.
    const TVerdict final = m.Judge(200 * kMs, TJudgeMoment::Final);
    CHECK(final.kind == TVerdictKind::Bad);
    CHECK(final.missing == 2 * TestBlockBytes);
    // One fault for each block's worth missing.
    CHECK(final.faultEvents == 2);
}

// A bridge that passes a few bytes a second never leaves the stream quiet for two seconds; at
// 115200 baud (11,520 B/s) a span of 10 s must bring more than a tenth of the line's 115 kB.
TEST_CASE("a stream that crawls while it owes bytes is overdue however often a byte comes") {
    const struct {
        const char* name;
        uint32_t bytes;  // arriving at once
        int64_t everyMs; // this often
        int64_t lookMs;  // looked at this often
        bool crawls;
    } cases[] = {
        {"two bytes a second", 2, 1000, 100, true},
        {"a twentieth of the line", 576, 1000, 100, true},
        {"a little more than a tenth of the line", 121, 100, 100, false},
        {"at the line's rate", 1152, 100, 100, false},
        // Looks farther apart than a held looker's: no span is ever watched whole.
        {"two bytes a second, looked at once a second", 2, 1001, 1001, false},
    };
    for (const auto& c : cases) {
        CAPTURE(std::string(c.name));
        const int blocks = 40;
        Stream s(blocks);
        TDirectionMeasure m;
        m.ExpectRate(11520);
        m.Start(0);
        for (int b = 0; b < blocks; ++b)
            m.Sent(Block(b, 0));
        uint32_t at = 0;
        int64_t t = 0;
        for (int64_t ms = 1; ms <= 20000; ++ms) {
            if (ms % c.everyMs == 0) {
                m.Received(s.bytes.data() + at, c.bytes, ms * kMs);
                at += c.bytes;
            }
            if (ms % c.lookMs == 0) m.Watch(t = ms * kMs);
        }
        const TVerdict v = m.Judge(t, TJudgeMoment::Live);
        CHECK((v.kind == TVerdictKind::NothingArrives) == c.crawls);
        CHECK(v.inOrder == at);
        CHECK(v.inOrder + v.missing + v.inFlight == m.SentBytes());
        if (c.crawls) CHECK(v.missing == m.SentBytes() - at);
    }
    // Caught up, it owes nothing: a quiet stream does not crawl.
    Stream s(1);
    TDirectionMeasure m;
    m.ExpectRate(11520);
    m.Start(0);
    m.Sent(Block(0, 0));
    m.Received(s.bytes.data(), TestBlockBytes, 10 * kMs);
    for (int64_t t = 100; t <= 12000; t += 100)
        m.Watch(t * kMs);
    CHECK(m.Judge(12000 * kMs, TJudgeMoment::Live).kind == TVerdictKind::Ok);
}

TEST_CASE("a receiver opened while the stream runs expects only what is sent from then on") {
    Stream s(6);
    TDirectionMeasure m;
    m.Start(0);
    for (int b = 0; b < 3; ++b) // sent while nobody listened
        m.Sent(Block(b, b * kMs));
    m.Start(10 * kMs);
    for (int b = 3; b < 6; ++b)
        m.Sent(Block(b, (10 + b) * kMs));
    m.Received(s.bytes.data() + 3 * TestBlockBytes, 3 * TestBlockBytes, 30 * kMs);
    const TVerdict v = m.Judge(5000 * kMs, TJudgeMoment::Final);
    CHECK(v.kind == TVerdictKind::Ok);
    CHECK(v.faultyBytes == 0);
    CHECK(m.CaughtUp());
}

TEST_CASE("only pattern bytes make the mean rate") {
    Stream s(2);
    TDirectionMeasure m;
    m.Start(0);
    std::vector<uint8_t> junk(TestBlockBytes, 0xA5);
    for (int i = 1; i <= 10; ++i)
        m.Received(junk.data(), TestBlockBytes, i * 100 * kMs);
    const TDirectionTotals t = m.Totals(1000 * kMs);
    CHECK(t.received == 10u * TestBlockBytes);
    CHECK(t.lastSecond > 0);
    CHECK(t.mean == 0);
    CHECK(JudgeDirection(t.state, TJudgeMoment::Final).kind == TVerdictKind::NoPattern);
}

TEST_CASE("a receiving end opened again times its new stream afresh") {
    Stream s(2);
    TDirectionMeasure m;
    m.Start(0);
    m.Sent(Block(0, 0));
    m.Received(s.bytes.data(), TestBlockBytes, 900 * kMs);
    REQUIRE(m.Totals(900 * kMs).latency.Max() == 900 * kMs);
    m.Start(1000 * kMs);
    CHECK(m.Totals(1000 * kMs).latency.Count() == 0);
    m.Sent(Block(1, 1000 * kMs));
    m.Received(s.bytes.data() + TestBlockBytes, TestBlockBytes, 1005 * kMs);
    CHECK(m.Totals(1005 * kMs).latency.Count() == 1);
    CHECK(m.Totals(1005 * kMs).latency.Max() == 5 * kMs);
}

TEST_CASE("pattern bytes beyond what was sent are foreign, never in order") {
    Stream s(4);
    TDirectionMeasure m;
    m.Start(0);
    m.Offering(Block(0, 1 * kMs));
    m.Sent(Block(0, 1 * kMs));
    // A device that sends its own counting stream runs ahead of the sender.
    m.Received(s.bytes.data(), 3 * TestBlockBytes, 2 * kMs);
    TVerdict v = m.Judge(2 * kMs, TJudgeMoment::Final);
    CHECK(v.inOrder == TestBlockBytes);
    CHECK(v.foreign == 2 * TestBlockBytes);
    CHECK(v.kind == TVerdictKind::Bad);
    CHECK(v.faultEvents == 2);
    // The log's first words name them.
    TStreamFirstFault fault;
    REQUIRE(m.TakeFirstBad(2 * kMs, v, fault));
    CHECK(FirstBadText("COM rx", v, fault) ==
          "COM rx: first fault at byte 8192: 16384 bytes never sent");
    // Sending catches up with it: the bytes the device sent early stay foreign, and the
    // sender's own ones at those places never arrive in order.
    for (int b = 1; b < 4; ++b)
        m.Sent(Block(b, (2 + b) * kMs));
    m.Received(s.bytes.data() + 3 * TestBlockBytes, TestBlockBytes, 10 * kMs);
    v = m.Judge(10 * kMs, TJudgeMoment::Final);
    CHECK(v.inOrder == 2 * TestBlockBytes);
    CHECK(v.foreign == 2 * TestBlockBytes);
    CHECK(v.inOrder <= m.SentBytes());
}

// The window's plain pattern, whose last bytes anyone can send: whatever comes ahead of the
// stream's word 0 is never in order, and in order never exceeds what was sent.
TEST_CASE("bytes ahead of the stream are not the stream") {
    const Stream s(2);
    std::vector<uint8_t> tail; // the words FFFFFF00 to FFFFFFFF
    for (uint32_t w = 0xFFFFFF00u; w != 0; ++w)
        for (int b = 0; b < 4; ++b)
            tail.push_back(static_cast<uint8_t>(w >> (8 * b)));
    const struct {
        const char* name;
        std::vector<uint8_t> ahead;
        uint64_t stray, foreign;
    } cases[] = {
        {"a stray 0xFF", {0xFF}, 1, 0},
        {"FF FF FF FF", {0xFF, 0xFF, 0xFF, 0xFF}, 4, 0},
        {"the pattern's last 256 words", tail, 0, 1024},
    };
    for (const auto& c : cases) {
        CAPTURE(std::string(c.name));
        for (uint32_t read : {1u, 1000u, 100000u}) {
            CAPTURE(read);
            TDirectionMeasure m;
            m.Start(0);
            m.SenderStarted(0);
            m.Sent(Block(0, 1 * kMs));
            m.Sent(Block(1, 1 * kMs));
            std::vector<uint8_t> in = c.ahead;
            in.insert(in.end(), s.bytes.begin(), s.bytes.end());
            for (size_t at = 0; at < in.size(); at += read)
                m.Received(in.data() + at, uint32_t(std::min<size_t>(read, in.size() - at)),
                           2 * kMs);
            const TVerdict v = m.Judge(3 * kMs, TJudgeMoment::Final);
            CHECK(v.inOrder == 2 * TestBlockBytes);
            CHECK(v.stray == c.stray);
            CHECK(v.foreign == c.foreign);
            CHECK(v.kind == TVerdictKind::Bad);
            CHECK(v.inOrder + v.lost + v.missing + v.inFlight == m.SentBytes());
            const TStreamFirstFault f = m.Totals(3 * kMs).firstFault;
            CHECK(f.kind == (c.stray > 0 ? TStreamFault::Outside : TStreamFault::NeverSent));
            CHECK(f.offset == 0);
            CHECK(f.bytes == c.stray + c.foreign);
        }
    }
}

TEST_CASE("a stream whose first bytes never came has lost them") {
    Stream s(2);
    TDirectionMeasure m;
    m.Start(0);
    m.Sent(Block(0, 1 * kMs));
    m.Sent(Block(1, 1 * kMs));
    m.Received(s.bytes.data() + 100, 2 * TestBlockBytes - 100, 2 * kMs);
    const TVerdict v = m.Judge(2 * kMs, TJudgeMoment::Final);
    CHECK(v.lost == 100);
    CHECK(v.inOrder == 2 * TestBlockBytes - 100);
    CHECK(v.missing == 0);
    CHECK(v.faultEvents == 1);
    // The first piece's last byte came, so both pieces are timed.
    CHECK(m.Totals(2 * kMs).latency.Count() == 2);
}

TEST_CASE("the mean is over the measuring time, and a run too short has none") {
    Stream s(2);
    TDirectionMeasure m;
    m.Start(0);
    m.Sent(Block(0, 0));
    m.Sent(Block(1, 0));
    m.Received(s.bytes.data(), 2 * TestBlockBytes, 2000 * kMs);
    // Every byte arrived at 2 s: the span ends there, not at the run's end.
    CHECK(m.MeanOver(0, 5000 * kMs) == doctest::Approx(TestBlockBytes));
    CHECK(m.MeanOver(1500 * kMs, 5000 * kMs) < 0);
    // Half of it arrived: the span runs to the end, so a plug that stops echoing reads slow.
    TDirectionMeasure half;
    half.Start(0);
    half.Sent(Block(0, 0));
    half.Sent(Block(1, 0));
    half.Received(s.bytes.data(), TestBlockBytes, 100 * kMs);
    CHECK(half.MeanOver(0, 8000 * kMs) == doctest::Approx(TestBlockBytes / 8.0));
}

TEST_CASE("sent bytes age only while a receiver that says when it reads is read") {
    struct TCase {
        const char* name;
        bool tells;                 // the receiver says when it reads
        std::vector<int64_t> reads; // ms, after the arrival at 100 ms, nothing coming
        int64_t judgedMs;
        int64_t waitedMs;
        TVerdictKind kind;
    };
    const auto every = [](int64_t from, int64_t to, int64_t step) {
        std::vector<int64_t> at;
        for (int64_t t = from; t <= to; t += step)
            at.push_back(t);
        return at;
    };
    std::vector<int64_t> heldThenRead = every(2600, 4700, 100);
    const TCase cases[] = {
        {"read every tick, quiet", true, every(200, 2200, 100), 2200, 2100,
         TVerdictKind::NothingArrives},
        {"reads late, under the held limit", true, every(500, 2500, 400), 2500, 2400,
         TVerdictKind::NothingArrives},
        {"held, judged before it reads again", true, {}, 2600, 0, TVerdictKind::Ok},
        {"held, then one read finding nothing", true, {2600}, 2600, 0, TVerdictKind::Ok},
        {"held, then reading", true, every(2600, 3600, 100), 3600, 1000, TVerdictKind::Ok},
        {"held, then reading two quiet seconds", true, heldThenRead, 4700, 2100,
         TVerdictKind::NothingArrives},
        {"held twice, reading between",
         true,
         {700, 800, 900, 1000, 3500, 3600, 3700, 6800},
         6800,
         300 + 200,
         TVerdictKind::Ok},
        {"a receiver that never says", false, {}, 2600, 2500, TVerdictKind::NothingArrives},
    };
    Stream s(4);
    for (const TCase& c : cases) {
        CAPTURE(c.name);
        TDirectionMeasure m;
        m.Start(0);
        for (int b = 0; b < 4; ++b)
            m.Sent(Block(b, b * kMs));
        m.Received(s.bytes.data(), 2 * TestBlockBytes, 100 * kMs);
        if (c.tells) m.ReaderRead(100 * kMs);
        for (int64_t at : c.reads)
            m.ReaderRead(at * kMs);
        const TDirectionTotals t = m.Totals(c.judgedMs * kMs);
        CHECK(t.state.outstanding == 2 * TestBlockBytes);
        CHECK(t.state.waitedNanos == c.waitedMs * kMs);
        const TVerdict v = JudgeDirection(t.state, TJudgeMoment::Live);
        CHECK(v.kind == c.kind);
        CHECK(v.missing + v.inFlight == 2 * TestBlockBytes);
        CHECK(m.Judge(c.judgedMs * kMs, TJudgeMoment::Live).kind == c.kind);
    }
}

TEST_CASE("a held receiver's stall ends with the first read that brings the stream on") {
    Stream s(4);
    TDirectionMeasure m;
    m.Start(0);
    for (int b = 0; b < 4; ++b)
        m.Sent(Block(b, b * kMs));
    m.ReaderRead(50 * kMs);
    m.Received(s.bytes.data(), TestBlockBytes, 100 * kMs);
    m.ReaderRead(100 * kMs);
    // Held for three seconds; the read after it brings a block, the next ones nothing.
    m.Received(s.bytes.data() + TestBlockBytes, TestBlockBytes, 3100 * kMs);
    for (int64_t t = 3100; t <= 5200; t += 100)
        m.ReaderRead(t * kMs);
    CHECK(m.Totals(5200 * kMs).state.waitedNanos == 2100 * kMs);
    CHECK(m.Judge(5200 * kMs, TJudgeMoment::Live).kind == TVerdictKind::NothingArrives);
    // Opened again: a new stream, read from its open on, so not yet held at its first read.
    m.Start(6000 * kMs);
    m.Sent(Block(4, 6000 * kMs));
    CHECK(m.Totals(8100 * kMs).state.waitedNanos == 0);
    m.ReaderRead(6100 * kMs);
    CHECK(m.Totals(6400 * kMs).state.waitedNanos == 400 * kMs);
}

// A device that sends every piece twice: the repeat's first byte may be the very byte the first
// copy's run expected next, and the lock of the repeat then reaches back over it. It is one
// byte, counted once, and in order never exceeds what was sent, under either key. Pieces that
// begin and end on a word's top byte make that likely: within a block, and below 2^24 under
// the plain key, the top bytes are alike.
TEST_CASE("pieces that each come twice are never more in order than was sent") {
    uint32_t seed = 1;
    const auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return 1 + (seed >> 8) % below;
    };
    for (const TPatternKey& key : {TPatternKey(), TPatternKey::FromSeed(0xD0B1E)}) {
        CAPTURE(key.Plain());
        const int blocks = 5;
        std::vector<uint8_t> once(size_t(blocks) * TestBlockBytes);
        uint32_t pattern = 0;
        for (int b = 0; b < blocks; ++b)
            FillTestBlock(once.data() + size_t(b) * TestBlockBytes, pattern, key);
        for (int trial = 0; trial < 40; ++trial) {
            CAPTURE(trial);
            std::vector<uint8_t> twice;
            for (size_t at = 0; at < once.size();) {
                const size_t n = std::min<size_t>(once.size() - at, at == 0 ? 3 : 4 * next(750));
                for (int copy = 0; copy < 2; ++copy)
                    twice.insert(twice.end(), once.begin() + long(at), once.begin() + long(at + n));
                at += n;
            }
            TDirectionMeasure m;
            m.UseKey(key);
            m.Start(0);
            for (int b = 0; b < blocks; ++b)
                m.Sent(Block(b, 1 * kMs));
            for (size_t at = 0; at < twice.size();) {
                const uint32_t n = uint32_t(std::min<size_t>(twice.size() - at, next(5000)));
                m.Received(twice.data() + at, n, 2 * kMs);
                at += n;
            }
            const TVerdict v = m.Judge(3 * kMs, TJudgeMoment::Final);
            REQUIRE(v.inOrder + v.lost + v.missing + v.inFlight <= m.SentBytes());
            CHECK(v.kind == TVerdictKind::Bad);
        }
    }
}

TEST_CASE("whatever the verdict counts as faults, the first of them is named") {
    struct Case {
        const char* name;
        int sentBlocks;
        int arrivedBlocks;  // of the pattern, in order from the start
        uint32_t junkAhead; // bytes that lead into nothing, before the pattern
        TJudgeMoment moment;
        TStreamFault kind; // of the first fault; None: the verdict counts none
        uint64_t offset, bytes;
    };
    const Case cases[] = {
        {"all arrived", 2, 2, 0, TJudgeMoment::Final, TStreamFault::None, 0, 0},
        // A bridge that went away with a block in it: counted missing at the end.
        {"a block never arrived", 3, 2, 0, TJudgeMoment::Final, TStreamFault::NeverArrived,
         2 * TestBlockBytes, TestBlockBytes},
        // Too few to be no pattern, with nothing to lock on after them.
        {"a few bytes of junk and nothing else", 0, 0, 5, TJudgeMoment::Final,
         TStreamFault::Outside, 0, 5},
        // Live and not yet overdue: no fault yet, none named.
        {"a block on its way", 3, 2, 0, TJudgeMoment::Live, TStreamFault::None, 0, 0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        Stream s(3);
        TDirectionMeasure m;
        m.Start(0);
        for (int b = 0; b < c.sentBlocks; ++b)
            m.Sent(Block(b, kMs));
        const std::vector<uint8_t> junk(c.junkAhead, 0x5a);
        if (!junk.empty()) m.Received(junk.data(), uint32_t(junk.size()), 2 * kMs);
        if (c.arrivedBlocks)
            m.Received(s.bytes.data(), uint32_t(c.arrivedBlocks) * TestBlockBytes, 3 * kMs);
        const TDirectionTotals t = m.Totals(4 * kMs);
        const TVerdict v = JudgeDirection(t.state, c.moment);
        const TStreamFirstFault f = FirstFaultOf(t, v);
        CHECK((v.faultEvents > 0) == (f.kind != TStreamFault::None));
        CHECK(f.kind == c.kind);
        CHECK(f.offset == c.offset);
        CHECK(f.bytes == c.bytes);
    }
}
