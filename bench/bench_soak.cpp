// The tester against a real bridge (ser2net driving a socat null-modem) for a long run, an
// hour by default, with both tests on and every received byte checked against the counting
// pattern. It prints memory and open descriptors at the start and the end, and once a minute
// the bytes and rates each way, the window's CPU share and event-loop stall over that minute,
// its memory, descriptors, log length and the stream check's counts of each receive side.
// The exit status is a verdict for unattended runs: 0 when no byte was faulty, every byte
// sent arrived, resident memory grew less than RssGrowthBoundKiB and the descriptor count is
// what it was; 1 otherwise.
//   bench_soak [minutes] | --minutes N | --seconds N
#include "bridge_session.h"
#include "support/qt/bench_support.h"

#include "app/app_errors.h"
#include "traffic/stream_check.h"
#include "traffic/tick_observer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace {

// Every tick of the window's 10 ms timer that kept even the smallest heap chunk (32 bytes on
// 64-bit glibc) would grow the process by 11 MiB in an hour, every block the serial side
// sends by 1.1 MiB; a 1 MiB bound catches either over the full hour, while staying above
// what the heap and Qt's caches settle by once the traffic runs (see docs/benchmarks.md).
constexpr long RssGrowthBoundKiB = 1024;
// The buffers on the way fill in about 2 s. Qt starts pooled threads while the window comes
// up, which end after 30 s idle and close their descriptors then; the start figures are
// taken once they have, so that the descriptor count compares like with like.
constexpr int SettleMs = 35 * 1000;
constexpr int LineEveryMs = 60 * 1000;
// After the tests stop, what is still on the way drains at the serial timer's pace; the
// counters must then hold still this long.
constexpr int QuietMs = 2000;
constexpr int DrainLimitMs = 60 * 1000;

// Feeds what a receive side reads to a pattern checker.
struct TCheckedRx final : TTrafficObserver {
    TStreamCheck check;
    void Received(const uint8_t* data, uint32_t count) override { check.Feed(data, count); }
    void Taken(const TTxTaken&) override {}
};

uint64_t FaultyBytes(const TStreamCounts& c) {
    return c.lost + c.corrupted + c.repeated + c.unlocked + c.pending;
}

void PrintMemory(const char* when, long rss, int fds) {
    std::printf("  %s: VmRSS %ld KiB, VmHWM %ld KiB, %d open fds\n", when, rss, MemoryKiB("VmHWM"),
                fds);
}

// Seconds from the arguments, or -1 when they make no sense.
double RunSeconds(int argc, char** argv) {
    if (argc == 1) return 3600;
    double value = 0;
    double unit = 60;
    const char* text = argv[1];
    if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0) {
        unit = 1;
        text = argv[2];
    } else if (argc == 3 && std::strcmp(argv[1], "--minutes") == 0) {
        text = argv[2];
    } else if (argc != 2) {
        return -1;
    }
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value > 0 ? value * unit : -1;
}

const char* Mark(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    const double runSeconds = RunSeconds(argc, argv);
    if (runSeconds <= 0) {
        std::fprintf(stderr, "usage: bench_soak [minutes] | --minutes N | --seconds N\n");
        return 1;
    }
    // A log file read while the run goes on should show each line as it is made.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    DefaultToOffscreen();
    TApplication app(argc, argv);
    TApplication::SetTitle(QStringLiteral("Zembrak Tester"));

    zt::bench::BridgeSession session("bench_soak");
    if (!session.ok()) return 1;
    TFormMain& w = session.window();
    // What the TCP side sends arrives at the serial side and the other way round.
    TCheckedRx toCom;
    TCheckedRx toTcp;
    w.comSide().Observer = &toCom;
    w.tcpSide().Observer = &toTcp;
    std::printf("bench_soak: %.1f min through ser2net, TCP tx and COM tx both on, after %d s "
                "to settle\n",
                runSeconds / 60, SettleMs / 1000);
    std::printf("  a line a minute: bytes received since the tests started and B/s over the "
                "minute (tcp->com is what the serial side receives), CPU share of one core, "
                "event-loop stall max/p99, memory, open fds, log lines, and per receive "
                "side in order/lost/corrupted/repeated bytes and restarts\n");
    session.startTests();
    QTest::qWait(SettleMs);

    StallProbe probe;
    // A minute of 10 ms ticks, with room for the catch-up ticks after late ones.
    probe.reserve(8192);
    const long rssStart = MemoryKiB("VmRSS");
    const int fdsStart = OpenFdCount();
    PrintMemory("start", rssStart, fdsStart);
    CpuMeter minuteCpu;
    CpuMeter runCpu;
    QElapsedTimer wall;
    probe.start();
    minuteCpu.start();
    runCpu.start();
    wall.start();
    double stallMax = 0;
    uint64_t comFed0 = toCom.check.Fed();
    uint64_t tcpFed0 = toTcp.check.Fed();
    qint64 lineStartMs = 0;
    const qint64 runMs = static_cast<qint64>(runSeconds * 1000);
    while (lineStartMs < runMs) {
        const qint64 due = std::min(runMs, lineStartMs + LineEveryMs);
        while (wall.elapsed() < due)
            QTest::qWait(static_cast<int>(due - wall.elapsed()));
        const qint64 nowMs = wall.elapsed();
        const double span = (nowMs - lineStartMs) / 1000.0;
        const double cpuPercent = minuteCpu.percentOfOneCore();
        const double minuteStallMax = probe.maxMs();
        const double minuteStallP99 = probe.percentileMs(99);
        minuteCpu.start();
        probe.forgetSamples();
        stallMax = std::max(stallMax, minuteStallMax);

        const TStreamCounts com = toCom.check.Counts();
        const TStreamCounts tcp = toTcp.check.Counts();
        const uint64_t comFed = toCom.check.Fed();
        const uint64_t tcpFed = toTcp.check.Fed();
        std::printf(
            "  [%3lld:%02lld] tcp->com %" PRIu64 " B %.0f B/s | com->tcp %" PRIu64
            " B %.0f B/s | cpu %.2f %% | stall %.2f/%.2f ms | rss %ld KiB | "
            "fds %d | log %d | com rx %" PRIu64 "/%" PRIu64 "/%" PRIu64 "/%" PRIu64 "/%" PRIu64
            " | tcp rx %" PRIu64 "/%" PRIu64 "/%" PRIu64 "/%" PRIu64 "/%" PRIu64 "\n",
            static_cast<long long>(nowMs / 60000), static_cast<long long>(nowMs / 1000 % 60),
            comFed, (comFed - comFed0) / span, tcpFed, (tcpFed - tcpFed0) / span, cpuPercent,
            minuteStallMax, minuteStallP99, MemoryKiB("VmRSS"), OpenFdCount(), w.Memo->blockCount(),
            com.inOrder, com.lost, com.corrupted, com.repeated, com.restarts, tcp.inOrder, tcp.lost,
            tcp.corrupted, tcp.repeated, tcp.restarts);
        comFed0 = comFed;
        tcpFed0 = tcpFed;
        lineStartMs = nowMs;
    }
    const double runCpuPercent = runCpu.percentOfOneCore();
    const double runMinutes = wall.elapsed() / 60000.0;
    const long rssEnd = MemoryKiB("VmRSS");
    const int fdsEnd = OpenFdCount();
    PrintMemory("end", rssEnd, fdsEnd);

    // Bytes still on the way when the tests stop are checked too; then every byte a side
    // sent must have arrived at the other. The window's counters wrap at 2^32, so the
    // difference is taken in that width.
    session.stopTests();
    QElapsedTimer drain;
    drain.start();
    uint64_t seen = 0;
    qint64 quietSince = 0;
    while (drain.elapsed() < DrainLimitMs && drain.elapsed() - quietSince < QuietMs) {
        QTest::qWait(100);
        const uint64_t now = toCom.check.Fed() + toTcp.check.Fed();
        if (now != seen) quietSince = drain.elapsed();
        seen = now;
    }
    const int32_t missingAtCom =
        static_cast<int32_t>(w.TcpClient.BytesSent() - static_cast<uint32_t>(toCom.check.Fed()));
    const int32_t missingAtTcp =
        static_cast<int32_t>(w.comTxBytes() - static_cast<uint32_t>(toTcp.check.Fed()));

    const TStreamCounts com = toCom.check.Counts();
    const TStreamCounts tcp = toTcp.check.Counts();
    const uint64_t faulty = FaultyBytes(com) + FaultyBytes(tcp);
    const long growth = rssEnd - rssStart;
    const bool faultsOk = faulty == 0 && missingAtCom == 0 && missingAtTcp == 0;
    const bool memoryOk = growth < RssGrowthBoundKiB;
    const bool fdsOk = fdsEnd == fdsStart;
    std::printf("bench_soak: summary over %.1f min\n", runMinutes);
    std::printf("  RSS growth: %+ld KiB (%ld to %ld)  [< %ld KiB: %s]\n", growth, rssStart, rssEnd,
                RssGrowthBoundKiB, Mark(memoryOk));
    std::printf("  open fds: %d at start, %d at end  [unchanged: %s]\n", fdsStart, fdsEnd,
                Mark(fdsOk));
    std::printf("  CPU: %.2f %% of one core overall\n", runCpuPercent);
    std::printf("  event-loop stall: max %.2f ms overall\n", stallMax);
    for (const auto& [name, c, missing] :
         {std::tuple{"tcp->com", com, missingAtCom}, std::tuple{"com->tcp", tcp, missingAtTcp}})
        std::printf("  %s: %" PRIu64 " B in order, lost %" PRIu64 ", corrupted %" PRIu64
                    ", repeated %" PRIu64 ", unlocked %" PRIu64 ", pending %" PRIu64
                    ", restarts %" PRIu64 "; sent but not received after %.1f s of drain: %d\n",
                    name, c.inOrder, c.lost, c.corrupted, c.repeated, c.unlocked, c.pending,
                    c.restarts, drain.elapsed() / 1000.0, missing);
    std::printf("  faulty bytes: %" PRIu64 "  [0 and none missing: %s]\n", faulty, Mark(faultsOk));
    const bool pass = faultsOk && memoryOk && fdsOk;
    std::printf("bench_soak: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
