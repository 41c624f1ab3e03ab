// How the real window holds up while its COM tx test streams into a socat null-modem: the
// event loop's stall as a 10 ms probe timer sees it, and the process's CPU share, with a
// peer that reads everything and with one that never reads, each under the start-up
// timeouts and under timeouts that set no bound. Prints figures; asserts nothing.
//
//   bench_com_window [seconds per scenario, default 10]
#include "app/app_errors.h"
#include "app/main_window.h"
#include "platform/serial/device_root_posix.h"
#include "serial/ComPort.h"
#include "support/pty_pair.h"
#include "support/qt/bench_support.h"

#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

struct Scenario {
    const char* name;
    bool peerReads;
    COMMTIMEOUTS timeouts;
};

// The far end of the null-modem. It holds ttyB open for the whole run; when it reads, it
// takes everything as soon as it arrives.
class Peer {
public:
    Peer(const std::string& path, bool reads) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0 && reads) thread_ = std::thread([this] { run(); });
    }
    ~Peer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    size_t bytesRead() const { return read_; }

private:
    void run() {
        char buf[65536];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) read_ += size_t(n);
            // A hung-up pty reads 0 at once, again and again.
            if (n == 0) break;
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> read_{0};
    std::thread thread_;
};

bool RunScenario(const Scenario& s, double seconds) {
    zt::test::PtyPair pair;
    if (!pair.ok()) {
        std::fprintf(stderr, "socat pair: %s\n", pair.error().c_str());
        return false;
    }
    platform::SetDeviceRoot(pair.root());
    Peer peer(pair.pathB(), s.peerReads);
    if (!peer.ok()) {
        std::perror("open ttyB");
        return false;
    }

    TFormMain w;
    const int index = w.ComboBoxCom->findText(zt::test::PtyPair::nameA());
    if (index < 0) {
        std::fprintf(stderr, "ttyA not listed\n");
        return false;
    }
    w.ComboBoxCom->setCurrentIndex(index);
    emit w.ComboBoxCom->activated(index);
    w.ButtonOpen->click();
    if (!ComOpened) {
        std::fprintf(stderr, "the window could not open ttyA\n");
        return false;
    }
    ComTimeouts = s.timeouts;
    ComSetTimeouts();
    w.ButtonStartTest2->click();

    StallProbe probe;
    CpuMeter cpu;
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    probe.start();
    cpu.start();
    loop.exec();
    const double cpuPercent = cpu.percentOfOneCore();
    probe.stop();

    const double blocks = w.comTxBytes() / 8192.0;
    std::printf("%-34s %7.1f /%4.0f %10zu %8.1f %8.1f %6.2f\n", s.name, blocks, 10 * seconds,
                peer.bytesRead(), probe.maxMs(), probe.percentileMs(99), cpuPercent);
    std::fflush(stdout);

    w.ButtonStartTest2->click();
    w.ButtonOpen->click();
    platform::SetDeviceRoot("/");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    DefaultToOffscreen();
    TApplication app(argc, argv);
    TApplication::SetTitle("Zembrak Tester");

    const COMMTIMEOUTS startup{10, 1, 10, 1, 0};
    const COMMTIMEOUTS unbounded{0, 0, 0, 0, 0};
    const Scenario scenarios[] = {
        {"reading peer, timeouts 10,1,10,1,0", true, startup},
        {"reading peer, timeouts all zero", true, unbounded},
        {"stalled peer, timeouts 10,1,10,1,0", false, startup},
        {"stalled peer, timeouts all zero", false, unbounded},
    };

    std::printf("COM tx test into a socat null-modem, %.0f s per scenario\n", seconds);
    std::printf("targets: stall at most 50 ms; CPU under 3 %% of one core\n");
    std::printf("%-34s %14s %10s %8s %8s %6s\n", "scenario", "blocks/ceiling", "peer read",
                "max ms", "p99 ms", "CPU %");
    int failed = 0;
    for (const Scenario& s : scenarios)
        if (!RunScenario(s, seconds)) ++failed;
    std::printf("peak resident memory: %ld KiB\n", MemoryKiB("VmHWM"));
    return failed ? 1 : 0;
}
