// The tester against a real bridge (ser2net driving a socat null-modem) with both tests on:
// the bytes per second that reach each side, against the ceiling the tester itself sets on
// that road, the window's event-loop stall, its CPU share and its peak memory.
//   bench_bridge [seconds]   (30 by default)
#include "e2e/bridge_rig.h"
#include "support/qt/bench_support.h"
#include "support/qt/window_driver.h"

#include "app/app_errors.h"
#include "platform/device_root.h"
#include "serial/ComPort.h"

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

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    TApplication app(argc, argv);
    TApplication::SetTitle(QStringLiteral("Zembrak Tester"));

    zt::test::BridgeRig rig;
    if (!rig.ok()) {
        std::fprintf(stderr, "bench_bridge: no bridge: %s\n", rig.error().c_str());
        return 1;
    }
    platform::SetDeviceRoot(rig.pair.root());
    int rc = 0;
    {
        TFormMain w;
        w.show();
        if (!zt::test::OpenSerial(w, zt::test::BridgeRig::serialEnd()) ||
            !zt::test::ConnectTcp(w, rig.bridge.port()) ||
            !zt::test::WaitFor([&] { return rig.bridge.holdsDeviceOpen(); }, 5000)) {
            std::fprintf(stderr, "bench_bridge: no link: %s\n",
                         qPrintable(zt::test::WindowLog(w).join(" | ")));
            return 1;
        }
        zt::test::Press(w.ButtonStartTest);
        zt::test::Press(w.ButtonStartTest2);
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

        const bool rateOk =
            toSerial >= 0.99 * TcpToSerialCeiling && toTcp >= 0.99 * SerialToTcpCeiling;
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
        std::printf("  log: %lld short sends, %lld socket errors\n",
                    static_cast<long long>(shortSends), static_cast<long long>(errors));
        rc = rateOk && stallOk && cpuOk && memoryOk ? 0 : 2;

        zt::test::Press(w.ButtonStartTest);
        zt::test::Press(w.ButtonStartTest2);
        zt::test::Press(w.ButtonConnect);
        zt::test::Press(w.ButtonOpen);
    }
    ComClose();
    platform::SetDeviceRoot("/");
    return rc;
}
