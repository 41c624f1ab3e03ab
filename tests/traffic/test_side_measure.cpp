#include "support/manual_clock.h"
#include "traffic/measure_text.h"
#include "traffic/rate_history.h"
#include "traffic/side_measure.h"
#include "traffic/test_block.h"
#include "traffic/units.h"

#include <doctest/doctest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace zt::test;

namespace {

// The two sides of the window: what the TCP side sends arrives at the COM side. The stream
// is the pattern from word 0, handed to the sender as the tick would and delivered to the
// receiver minus what the line dropped or spoiled.
struct TBridge {
    // Each side is given the other's address in the constructor, so a bridge has to stay where it
    // was built.
    TSideMeasure com;
    TSideMeasure tcp;
    std::vector<uint8_t> stream;
    // Also fixes where in the pattern the next send lies, so a case that restarts the pattern sets
    // it back to 0.
    uint64_t taken = 0;   // bytes the sender handed over
    // A case loses bytes by adding to this without calling Deliver.
    size_t delivered = 0; // bytes of stream the line has got through (or dropped)
    // The running transmit counter given to Sample. Unlike taken it is not set back when the
    // pattern restarts, because it counts bytes and not a place in the stream.
    uint32_t tcpTx = 0;

    explicit TBridge(size_t blocks) : stream(blocks * TestBlockBytes) {
        uint32_t pattern = 0;
        for (size_t b = 0; b < blocks; ++b)
            FillTestBlock(stream.data() + b * TestBlockBytes, pattern);
        gNow = 0;
        com.SetClock(Now);
        tcp.SetClock(Now);
        com.SetPartner(&tcp);
        tcp.SetPartner(&com);
        com.Opened(gNow, 0);
        tcp.Opened(gNow, 0);
        tcp.TxStarted(gNow, 0);
    }
    // The sender's socket takes bytes of the stream.
    void Send(uint32_t bytes) {
        const uint32_t first = uint32_t(taken / TestBlockBytes) * TestBlockWords;
        const uint32_t offset = uint32_t(taken % TestBlockBytes);
        tcp.Taken({first, offset, bytes, gNow, gNow});
        taken += bytes;
        tcpTx += bytes;
    }
    void Deliver(size_t bytes) {
        com.Received(stream.data() + delivered, static_cast<uint32_t>(bytes));
        delivered += bytes;
    }
    // A tick: time passes, blocks are sent and the line hands bytes on.
    void Tick(int64_t step, uint32_t sendBlocks, size_t deliverBytes) {
        gNow += step;
        for (uint32_t i = 0; i < sendBlocks; ++i)
            Send(TestBlockBytes);
        if (deliverBytes) Deliver(deliverBytes);
        com.Sample(gNow, 0);
        tcp.Sample(gNow, tcpTx);
    }
};

} // namespace

// A block of 8192 bytes every 0.1 s is 81920 bytes a second, and with no variation the last
// second, the mean and the peak must agree. The texts count in thousands, which gives 81.9 kB/s.
// With the flag false they show a dash, even though there is a measured rate.
TEST_CASE("a clean stream at a steady rate: rates agree with the counters, the verdict is ok") {
    TBridge b(40);
    for (int i = 0; i < 30; ++i) // 3 s of 100 ms ticks, a block a tick, delivered at once
        b.Tick(100 * kMs, 1, TestBlockBytes);
    const TSideMeasure& m = b.com;
    CHECK(m.Rx().LastSecond() == doctest::Approx(81920));
    CHECK(m.Rx().Mean() == doctest::Approx(81920));
    CHECK(m.Rx().Peak() == doctest::Approx(81920));
    CHECK(b.tcp.Tx().Mean() == doctest::Approx(81920));
    const TVerdict v = m.Verdict(gNow);
    CHECK(v.kind == TVerdictKind::Ok);
    CHECK(v.inOrder == 30u * TestBlockBytes);
    CHECK(v.faultyBytes == 0);
    TVerdict bad;
    TStreamFirstFault f;
    CHECK_FALSE(b.com.TakeFirstBad(gNow, bad, f));
    CHECK(DirectionText("TCP→COM", true, m, gNow) == "TCP→COM 81.9 kB/s ok");
    CHECK(DirectionText("TCP→COM", false, m, gNow) == "TCP→COM –");
    CHECK(DirectionBrief("COM", true, m, gNow) == "→COM 81.9k/s ok");
    CHECK(DirectionBrief("COM", false, m, gNow) == "→COM –");
    // Nothing sent the other way and nothing arrived: idle, not ok and not bad.
    CHECK(DirectionBrief("TCP", true, b.tcp, gNow) == "→TCP idle");
}

TEST_CASE("lost and corrupted bytes are counted, and the first fault is told once") {
    // Of the 49152 bytes sent, 10000 are delivered, three are skipped, and the last 39149 follow
    // with one bit changed in a single byte. That leaves 49149 received, with 3 lost and 1
    // corrupted, so 4 faulty.
    TBridge b(8);
    b.Send(6 * TestBlockBytes);
    b.Deliver(10000);
    b.delivered += 3; // three bytes never arrive
    b.Tick(100 * kMs, 0, 0);
    // The spoiled byte has to lie beyond delivered, which is 10003 here, as earlier bytes have
    // already been handed over.
    b.stream[30001] ^= 0x10; // one byte arrives spoiled
    b.Tick(100 * kMs, 0, 6 * TestBlockBytes - 10003);
    const TVerdict v = b.com.Verdict(gNow);
    CHECK(v.lost == 3);
    CHECK(v.corrupted == 1);
    CHECK(v.faultyBytes == 4);
    CHECK(v.kind == TVerdictKind::Bad);
    CHECK(b.com.Rx().Total() == 6 * TestBlockBytes - 3);

    TVerdict told;
    TStreamFirstFault f;
    REQUIRE(b.com.TakeFirstBad(gNow, told, f));
    // The position counts received bytes: 10000 arrived before the gap, so the first byte after it
    // is number 10000 counting from 0.
    CHECK(FirstBadText("COM rx", told, f) == "COM rx: first fault at byte 10000: 3 bytes lost");
    CHECK_FALSE(b.com.TakeFirstBad(gNow, told, f));
    CHECK(DirectionText("TCP→COM", true, b.com, gNow).find(", 4 B bad") != std::string::npos);
    CHECK(DirectionBrief("COM", true, b.com, gNow) == "→COM 4 B bad");

    // A new open is a new stream: counts from zero, and its first fault is told again.
    b.com.Opened(gNow, 0);
    CHECK(b.com.Verdict(gNow).faultyBytes == 0);
    CHECK(b.com.Rx().Total() == 0);
    // The bridge's own positions run on, so this stream starts at block 6 of the pattern. The new
    // open accepts that as a start, and the fault is placed at byte 100, counted from the
    // reopening.
    b.Send(2 * TestBlockBytes);
    b.Deliver(100);
    b.delivered += 8;
    b.Tick(100 * kMs, 0, 100);
    REQUIRE(b.com.TakeFirstBad(gNow, told, f));
    CHECK(FirstBadText("COM rx", told, f) == "COM rx: first fault at byte 100: 8 bytes lost");
}

// The first run ends 100 bytes into a block with nothing left on the line, so going back to word 0
// skips no byte that was sent. The 24676 bytes before the restart and the 16384 after it make the
// 41060 expected in order, and the jump is counted only under restarts.
TEST_CASE("the pattern starting again at 0 is a restart, not a fault") {
    TBridge b(8);
    b.Send(3 * TestBlockBytes + 100);
    b.Tick(100 * kMs, 0, 3 * TestBlockBytes + 100); // a stop in the middle of a block
    b.tcp.TxStarted(gNow, b.tcpTx);                 // the test starts again at word 0
    b.taken = 0;
    b.delivered = 0;
    b.Tick(100 * kMs, 2, 2 * TestBlockBytes);
    const TVerdict v = b.com.Verdict(gNow);
    CHECK(v.inOrder == 5u * TestBlockBytes + 100);
    CHECK(v.faultyBytes == 0);
    CHECK(v.kind == TVerdictKind::Ok);
    CHECK(b.com.Incoming().Totals(gNow).state.counts.restarts == 1);
    CHECK(b.com.Incoming().CaughtUp());
}

TEST_CASE("garbled, swallowed and slow streams: the panel says what a user must know") {
    SUBCASE("every byte replaced: no pattern, whatever the rate") {
        TBridge b(8);
        // This changes every byte: b * 37 + 11 equals b modulo 256 only if 36 * b + 11 is a
        // multiple of 256, and that sum is odd. The low byte of successive words then steps by 37
        // instead of 1, so no counting run is left to find.
        for (auto& byte : b.stream)
            byte = static_cast<uint8_t>(byte * 37 + 11);
        // Eight ticks of one block bring in the 65536 bytes named in the text below.
        for (int i = 0; i < 8; ++i)
            b.Tick(100 * kMs, 1, TestBlockBytes);
        CHECK(b.com.Verdict(gNow).kind == TVerdictKind::NoPattern);
        CHECK(DirectionBrief("COM", true, b.com, gNow) == "→COM no pattern");
        CHECK(DirectionText("TCP→COM", true, b.com, gNow) == "TCP→COM 81.9 kB/s no pattern");
        TVerdict told;
        TStreamFirstFault f;
        REQUIRE(b.com.TakeFirstBad(gNow, told, f));
        CHECK(FirstBadText("COM rx", told, f) == "COM rx: no pattern in 65536 bytes");
    }
    SUBCASE("everything swallowed: in flight at first, nothing arrives after two seconds") {
        // After the first tick the block has only just been sent, so its absence means nothing
        // yet. After 25 more ticks it is 2.5 s old, and all 26 blocks sent, 212992 bytes, count as
        // missing.
        TBridge b(40);
        b.Tick(100 * kMs, 1, 0);
        CHECK(b.com.Verdict(gNow).kind == TVerdictKind::Ok);
        for (int i = 0; i < 25; ++i)
            b.Tick(100 * kMs, 1, 0);
        CHECK(b.com.Verdict(gNow).kind == TVerdictKind::NothingArrives);
        CHECK(b.com.Verdict(gNow).missing == 26u * TestBlockBytes);
        CHECK(DirectionBrief("COM", true, b.com, gNow) == "→COM nothing arrives");
    }
    SUBCASE("a bridge that holds a second's worth and hands it on late is in flight, not bad") {
        // Ten blocks are held back, then 6144 bytes arrive per tick while 20 more blocks are sent.
        // At the end 61440 of 245760 bytes are still out, the oldest from the tick at 2.3 s and so
        // 1.7 s old at 4.0 s. That is late, but within the two seconds.
        TBridge b(40);
        for (int i = 0; i < 10; ++i)
            b.Tick(100 * kMs, 1, 0);
        for (int i = 0; i < 30; ++i)
            b.Tick(100 * kMs, i < 20 ? 1 : 0, 6144);
        CHECK(b.com.Verdict(gNow).kind == TVerdictKind::Ok);
        CHECK(b.com.Verdict(gNow).faultyBytes == 0);
    }
}

TEST_CASE("a side whose port is gone: neither its direction nor the one it feeds is ok") {
    TBridge b(40);
    // The COM side's port feeds COM→TCP, which arrives at the TCP side; TCP→COM arrives here.
    b.Tick(100 * kMs, 2, TestBlockBytes);
    b.com.PortLost(true);
    for (int i = 0; i < 30; ++i) // three seconds: what is still on its way is never overdue
        b.Tick(100 * kMs, 0, 0);
    const TVerdict cut = b.com.Verdict(gNow);
    CHECK(cut.kind == TVerdictKind::PortLost);
    CHECK(cut.missing == 0);
    CHECK(cut.inFlight == TestBlockBytes);
    CHECK(b.tcp.Verdict(gNow).kind == TVerdictKind::PortLost);
    CHECK(DirectionBrief("COM", true, b.com, gNow) == "→COM port lost");
    CHECK(DirectionBrief("TCP", true, b.tcp, gNow) == "→TCP port lost");
    CHECK(DirectionText("TCP→COM", true, b.com, gNow) == "TCP→COM 0 B/s port lost");
    TVerdict told;
    TStreamFirstFault f;
    REQUIRE(b.com.TakeFirstBad(gNow, told, f));
    CHECK(FirstBadText("COM rx", told, f) == "COM rx: port lost, 8192 bytes sent not arrived");
    told.inFlight = 0;
    CHECK(FirstBadText("TCP rx", told, f) == "TCP rx: port lost");

    // Opening the other side's link again says nothing of this port.
    b.tcp.Opened(gNow, b.tcpTx);
    CHECK(b.com.Verdict(gNow).kind == TVerdictKind::PortLost);
    CHECK(b.tcp.Verdict(gNow).kind == TVerdictKind::PortLost);
    // The port there again: a new stream here, and the stream it feeds is judged as before.
    b.com.Opened(gNow, 0);
    CHECK(b.com.Verdict(gNow).kind == TVerdictKind::Ok);
    CHECK(b.tcp.Verdict(gNow).kind == TVerdictKind::Idle);
}

TEST_CASE("a transmit run: duration, bytes and mean rate from its start to its stop") {
    // The counter already moved from 500 to 16884 before the run started. Those 16384 bytes must
    // stay out of the run, which counts 300 * 8192 = 2457600 bytes over 30 s.
    TSideMeasure m;
    m.Opened(10 * kS, 500);
    m.Sample(11 * kS, 8692);
    m.TxStarted(12 * kS, 16884);
    uint32_t tx = 16884;
    for (int i = 1; i <= 300; ++i) { // 30 s of 100 ms ticks, one block each
        tx += TestBlockBytes;
        m.Sample(12 * kS + i * 100 * kMs, tx);
    }
    const TTxRun run = m.TxStopped(42 * kS, tx);
    CHECK(run.seconds == doctest::Approx(30.0));
    CHECK(run.bytes == 300u * TestBlockBytes);
    CHECK(run.rate == doctest::Approx(81920));
    CHECK(TxRunText("COM tx", run) == "COM tx: 30.0 s, 2457600 bytes, 81.9 kB/s");

    // A counter that wrapped during the run still gives the bytes sent.
    TSideMeasure w;
    // The counter has 32 bits: 0x1000 bytes take it from 0xFFFFF000 to 0 and 0x2000 more take it
    // to 0x2000, so the run is 0x3000 bytes.
    w.Opened(0, 0xFFFFF000u);
    w.TxStarted(0, 0xFFFFF000u);
    w.Sample(1 * kS, 0x00001000u);
    CHECK(w.TxStopped(2 * kS, 0x00002000u).bytes == 0x3000u);
}

TEST_CASE("texts: runs, faults and verdicts") {
    CHECK(FirstFaultText("COM rx", {TStreamFault::Corrupted, 5, 1}) ==
          "COM rx: first fault at byte 5: 1 byte corrupted");
    CHECK(FirstFaultText("TCP rx", {TStreamFault::Repeated, 0, 4096}) ==
          "TCP rx: first fault at byte 0: 4096 bytes repeated");
    CHECK(TxRunText("TCP tx", {0, 0, 0}) == "TCP tx: 0.0 s, 0 bytes, 0 B/s");
    TVerdict v;
    v.kind = TVerdictKind::NothingArrives;
    v.missing = 81920;
    CHECK(FirstBadText("TCP rx", v, {}) == "TCP rx: nothing arrives, 81920 bytes overdue");
    v.kind = TVerdictKind::Bad;
    v.stray = 7;
    v.faultyBytes = 7;
    CHECK(FirstBadText("TCP rx", v, {}) == "TCP rx: first fault: 7 bytes outside the pattern");
    CHECK(VerdictText(v) == "7 B bad");
}

TEST_CASE("the rate history keeps the newest points, oldest first") {
    // With room for three points, adding 0 to 4 pushes out 0 and 1, so At(0) is the point of
    // second 2 and At(2) that of second 4.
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

TEST_CASE("latency: each piece timed from its send to its arrival, in the report and per second") {
    TBridge b(100);
    // Each block arrives a tick after it was sent, the last one five ticks after.
    b.Tick(10 * kMs, 1, 0);
    for (int i = 0; i < 98; ++i)
        b.Tick(10 * kMs, 1, TestBlockBytes);
    b.Tick(50 * kMs, 0, TestBlockBytes);

    const TLatencyStats run = b.com.Incoming().Totals(gNow).latency;
    REQUIRE(run.Count() == 99);
    CHECK(run.Min() == 10 * kMs);
    CHECK(run.Max() == 50 * kMs);
    CHECK(LatencySummaryText(LatencySummaryOf(run)) ==
          "latency min 10.0 ms, median 10.1 ms, p99 49.7 ms, max 50.0 ms (99 samples)");
    CHECK(LatencySummaryText(LatencySummaryOf(b.tcp.Incoming().Totals(gNow).latency)) ==
          "latency not measured");

    const std::string report = ThroughputReport({"COM rx", "TCP→COM", true, &b.com},
                                                {"TCP rx", "COM→TCP", true, &b.tcp}, 0, 0, 0, gNow);
    const size_t toCom = report.find("TCP→COM as received (COM rx)");
    const size_t toTcp = report.find("COM→TCP as received (TCP rx)");
    REQUIRE(toCom != std::string::npos);
    REQUIRE(toTcp != std::string::npos);
    CHECK(report.find(
              "  latency min 10.0 ms, median 10.1 ms, p99 49.7 ms, max 50.0 ms (99 samples)\n",
              toCom) < toTcp);
    CHECK(report.find("  latency not measured\n", toTcp) != std::string::npos);

    // The plot's tally is its own: taking it empties it and leaves the runner's interval whole.
    const TLatencyPoint second = TLatencyPoint::Of(b.com.TakeRecentLatency());
    CHECK(second.medianMs == doctest::Approx(10.112));
    CHECK(second.maxMs == doctest::Approx(50.0));
    const TLatencyPoint none = TLatencyPoint::Of(b.com.TakeRecentLatency());
    CHECK(std::isnan(none.medianMs));
    CHECK(std::isnan(none.maxMs));
    CHECK(b.com.Incoming().Totals(gNow).latency.Count() == 99);
    b.Tick(20 * kMs, 1, 0);
    b.Tick(20 * kMs, 0, TestBlockBytes);
    CHECK(b.com.TakeRecentLatency().Max() == 20 * kMs);
    // Taking the plot's tally leaves the runner's interval whole, and the other way round.
    TDirectionMeasure d;
    d.Start(0);
    std::vector<uint8_t> block(TestBlockBytes);
    uint32_t pattern = 0;
    FillTestBlock(block.data(), pattern);
    d.Sent({0, 0, TestBlockBytes, 0, 0});
    d.Received(block.data(), TestBlockBytes, 3 * kMs);
    CHECK(d.TakeRecentLatency().Count() == 1);
    CHECK(d.TakeInterval().latency.Count() == 1);
    CHECK(d.TakeRecentLatency().Count() == 0);
    d.Sent({TestBlockWords, 0, TestBlockBytes, 4 * kMs, 4 * kMs});
    FillTestBlock(block.data(), pattern);
    d.Received(block.data(), TestBlockBytes, 9 * kMs);
    CHECK(d.TakeInterval().latency.Max() == 5 * kMs);
    CHECK(d.TakeRecentLatency().Max() == 5 * kMs);
}
