// The tester against a real bridge (ser2net driving a socat null-modem) with both tests on:
// the bytes per second that reach each side, against the ceiling the tester itself sets on
// that road, the window's event-loop stall, its CPU share and its peak memory; then what the
// Throughput window shows against the counters' own arithmetic, and its CPU while open.
//   bench_bridge [seconds] [picture.png]   (30 by default; the picture is the Throughput
//                                           window as it stood at the end)
#include "bridge_session.h"
#include "support/qt/bench_support.h"

#include "app/app_errors.h"
#include "app/throughput_window.h"
#include "serial/ComPort.h"
#include "traffic/line_ceiling.h"

#include <QLabel>
#include <QPixmap>
#include <QTableWidget>

#include <cmath>

#include <cstdio>
#include <cstdlib>

namespace {

// The serial timer reads at most 32769 bytes per 100 ms tick; the TCP side could offer
// 819200 B/s, so the serial read is the narrower end of TCP to serial.
constexpr double TcpToSerialCeiling = 32769 * 10.0;
// The COM generator writes one 8192-byte block per 100 ms tick.
constexpr double SerialToTcpCeiling = 8192 * 10.0;

const char* Mark(bool met) {
    return met ? "met" : "MISSED";
}

// How far the window's figure is from the arithmetic, as a share of the arithmetic.
double Off(double shown, double arithmetic) {
    return arithmetic > 0 ? std::fabs(shown - arithmetic) / arithmetic : (shown == 0 ? 0 : 1);
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    DefaultToOffscreen();
    TApplication app(argc, argv);
    TApplication::SetTitle(QStringLiteral("Zembrak Tester"));

    zt::bench::BridgeSession session("bench_bridge");
    if (!session.ok()) return 1;
    TFormMain& w = session.window();
    session.startTests();
    QElapsedTimer sinceStart;
    sinceStart.start();
    const uint32_t startComRx = w.comRxBytes();
    const uint32_t startTcpRx = w.TcpClient.BytesReceived();
    // Let the buffers on the way fill, so that the steady state is what gets measured.
    QTest::qWait(2000);

    const long hwmStart = MemoryKiB("VmHWM");
    const uint32_t serialRx0 = w.comRxBytes();
    const uint32_t tcpRx0 = w.TcpClient.BytesReceived();
    const uint32_t tcpTx0 = w.TcpClient.BytesSent();
    const uint32_t serialTx0 = w.comTxBytes();
    StallProbe probe;
    CpuMeter cpu;
    QElapsedTimer wall;
    probe.start();
    cpu.start();
    wall.start();
    QTest::qWait(seconds * 1000);
    const double cpuPercent = cpu.percentOfOneCore();
    const double elapsed = wall.nsecsElapsed() / 1e9;
    probe.stop();
    const long hwmEnd = MemoryKiB("VmHWM");

    const double toSerial = (w.comRxBytes() - serialRx0) / elapsed;
    const double toTcp = (w.TcpClient.BytesReceived() - tcpRx0) / elapsed;
    const double tcpOffered = (w.TcpClient.BytesSent() - tcpTx0) / elapsed;
    const double serialOffered = (w.comTxBytes() - serialTx0) / elapsed;
    const QStringList log = zt::test::WindowLog(w);
    const qsizetype shortSends = log.filter("TCP SendBuf error").size();
    const qsizetype errors = log.filter("TCP SocketError").size();

    const bool rateOk = toSerial >= 0.99 * TcpToSerialCeiling && toTcp >= 0.99 * SerialToTcpCeiling;
    const bool stallOk = probe.maxMs() <= 20;
    const bool cpuOk = cpuPercent < 3;
    const bool memoryOk = hwmEnd - hwmStart <= 1024;
    std::printf("bench_bridge: %.1f s through ser2net, TCP tx and COM tx both on\n", elapsed);
    std::printf("  TCP -> serial: %.0f B/s received, %.1f %% of the %.0f B/s ceiling "
                "(TCP side sent %.0f B/s)  [>= 99 %%: %s]\n",
                toSerial, 100 * toSerial / TcpToSerialCeiling, TcpToSerialCeiling, tcpOffered,
                Mark(toSerial >= 0.99 * TcpToSerialCeiling));
    std::printf("  serial -> TCP: %.0f B/s received, %.1f %% of the %.0f B/s ceiling "
                "(serial side sent %.0f B/s)  [>= 99 %%: %s]\n",
                toTcp, 100 * toTcp / SerialToTcpCeiling, SerialToTcpCeiling, serialOffered,
                Mark(toTcp >= 0.99 * SerialToTcpCeiling));
    std::printf("  event-loop stall: max %.2f ms, p99 %.2f ms over %zu probe ticks  "
                "[max <= 20 ms: %s]\n",
                probe.maxMs(), probe.percentileMs(99), probe.ticks(), Mark(stallOk));
    std::printf("  CPU: %.2f %% of one core  [< 3 %%: %s]\n", cpuPercent, Mark(cpuOk));
    std::printf("  VmHWM: %ld KiB at start, %ld KiB at end  [flat: %s]\n", hwmStart, hwmEnd,
                Mark(memoryOk));
    std::printf("  log: %lld short sends, %lld socket errors\n", static_cast<long long>(shortSends),
                static_cast<long long>(errors));
    int rc = rateOk && stallOk && cpuOk && memoryOk ? 0 : 2;

    // The Throughput window, open while both tests go on: its CPU, then its figures
    // against the counters' own arithmetic since the tests started.
    CpuMeter windowCpu;
    windowCpu.start();
    w.ShowThroughput();
    QTest::qWait(10000);
    const double windowCpuPercent = windowCpu.percentOfOneCore();
    TThroughputWindow* tw = w.throughputWindow();
    const double span = sinceStart.nsecsElapsed() / 1e9;
    struct TFigure {
        const char* name;
        TRateMeter meter;
        double arithmetic;
        int row;
    } figures[] = {
        {"TCP tx", w.tcpMeasure().Tx(), w.TcpClient.BytesSent() / span,
         TThroughputWindow::RowTcpTx},
        {"COM rx", w.comMeasure().Rx(), uint32_t(w.comRxBytes() - startComRx) / span,
         TThroughputWindow::RowComRx},
        {"COM tx", w.comMeasure().Tx(), w.comTxBytes() / span, TThroughputWindow::RowComTx},
        {"TCP rx", w.tcpMeasure().Rx(), uint32_t(w.TcpClient.BytesReceived() - startTcpRx) / span,
         TThroughputWindow::RowTcpRx},
    };
    bool figuresOk = true;
    std::printf("  Throughput window after %.1f s of both tests (mean since the start):\n", span);
    for (const TFigure& f : figures) {
        const double off = Off(f.meter.Mean(), f.arithmetic);
        figuresOk = figuresOk && off <= 0.01;
        std::printf("    %s: shows %s (%.0f B/s), counters give %.0f B/s, off by %.2f %%  "
                    "[<= 1 %%: %s]\n",
                    f.name,
                    qPrintable(tw->TableRates->item(f.row, TThroughputWindow::ColMean)->text()),
                    f.meter.Mean(), f.arithmetic, 100 * off, Mark(off <= 0.01));
    }
    const int64_t now = MonoNanos();
    const uint64_t faulty =
        w.comMeasure().Verdict(now).faultyBytes + w.tcpMeasure().Verdict(now).faultyBytes;
    const double ceiling = LineCeiling(ComDCB);
    std::printf("    faulty bytes: %llu (COM rx table: lost %s, corrupted %s; TCP rx table: "
                "lost %s, corrupted %s)  [0: %s]\n",
                static_cast<unsigned long long>(faulty),
                qPrintable(tw->TableComCheck->item(TThroughputWindow::RowLost, 0)->text()),
                qPrintable(tw->TableComCheck->item(TThroughputWindow::RowCorrupted, 0)->text()),
                qPrintable(tw->TableTcpCheck->item(TThroughputWindow::RowLost, 0)->text()),
                qPrintable(tw->TableTcpCheck->item(TThroughputWindow::RowCorrupted, 0)->text()),
                Mark(faulty == 0));
    std::printf("    %s  [100000 B/s: %s]\n", qPrintable(tw->LabelCeiling->text()),
                Mark(ceiling == 100000));
    std::printf("    status bar: %s\n",
                qPrintable(w.StatusBar->panelText(TFormMain::SummaryPanel)));
    std::printf("    CPU with the window open: %.2f %% of one core\n", windowCpuPercent);
    if (argc > 2) {
        const bool saved = tw->grab().save(QString::fromLocal8Bit(argv[2]));
        std::printf("    picture: %s %s\n", argv[2], saved ? "saved" : "NOT SAVED");
    }
    if (!figuresOk || faulty != 0 || ceiling != 100000) rc = 2;
    return rc;
}
