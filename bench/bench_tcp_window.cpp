// How the real window holds up while its TCP tx test streams into a loopback server: blocks
// and bytes per second against the timer's ceiling, the event loop's stall as a 10 ms probe
// timer sees it, and the tester's CPU share, with a server that reads everything and with one
// that never reads. Prints figures; asserts nothing.
//
//   bench_tcp_window [seconds per scenario, default 10]
#include "app/app_errors.h"
#include "app/main_window.h"
#include "platform/serial/device_root_posix.h"
#include "support/qt/bench_support.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The timer's 10 ms interval allows one 8192-byte block per tick.
constexpr double kCeilingBlocks = 100;
constexpr double kCeilingBytes = kCeilingBlocks * TestBlockBytes;

double ThreadCpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// A server on 127.0.0.1 that accepts one connection in its own thread and, if asked to,
// reads and counts everything. Its own CPU is kept apart so the tester's can be told from it.
class Server {
public:
    explicit Server(bool reads) : reads_(reads) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len) != 0)
            return;
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Server() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (peer_ >= 0) close(peer_);
        if (listener_ >= 0) close(listener_);
    }
    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    uint64_t bytesRead() const { return read_; }
    double cpuSeconds() const { return cpu_; }

private:
    void run() {
        const double cpu0 = ThreadCpuSeconds();
        char buf[65536];
        while (!stop_) {
            cpu_ = ThreadCpuSeconds() - cpu0;
            if (peer_ < 0) {
                pollfd p{listener_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) peer_ = accept(listener_, nullptr, nullptr);
                continue;
            }
            if (!reads_) {
                usleep(50000);
                continue;
            }
            pollfd p{peer_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = recv(peer_, buf, sizeof buf, 0);
            if (n > 0) read_ += uint64_t(n);
            if (n == 0) break;
        }
    }
    bool reads_;
    int listener_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> read_{0};
    std::atomic<double> cpu_{0};
    std::thread thread_;
};

bool RunScenario(const char* name, bool serverReads, double seconds) {
    Server server(serverReads);
    if (!server.ok()) {
        std::perror("loopback server");
        return false;
    }
    TFormMain w;
    w.EditHost->setText("127.0.0.1");
    w.EditPort->setText(QString::number(server.port()));
    w.ButtonConnect->click();
    if (!w.tcpConnected()) {
        std::fprintf(stderr, "the window could not connect to 127.0.0.1:%u\n", server.port());
        return false;
    }
    const int linesBefore = w.Memo->blockCount();
    w.ButtonStartTest->click();

    // Ticks apart from blocks: a short count here is the timer's, not the send path's.
    int ticks = 0;
    QObject::connect(w.Timer, &QTimer::timeout, [&ticks] { ++ticks; });
    StallProbe probe;
    CpuMeter cpu;
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    const uint32_t sent0 = w.TcpClient.BytesSent();
    const uint64_t read0 = server.bytesRead();
    const double serverCpu0 = server.cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    probe.start();
    cpu.start();
    loop.exec();
    const double processCpu = cpu.percentOfOneCore();
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const double serverCpu = 100.0 * (server.cpuSeconds() - serverCpu0) / elapsed;
    probe.stop();

    const double blocksPerSecond =
        (w.TcpClient.BytesSent() - sent0) / double(TestBlockBytes) / elapsed;
    const double bytesPerSecond = (server.bytesRead() - read0) / elapsed;
    // The log's own lines since the start: one "Test start", then any short sends or errors.
    const int newLines = w.Memo->blockCount() - linesBefore - 1;
    std::printf("%-16s %7.1f %7.1f %6.1f%% %10.0f %6.1f%% %7.1f %7.1f %7.2f %7.2f %5d %4s\n", name,
                ticks / elapsed, blocksPerSecond, 100 * blocksPerSecond / kCeilingBlocks,
                bytesPerSecond, 100 * bytesPerSecond / kCeilingBytes, probe.maxMs(),
                probe.percentileMs(99), processCpu - serverCpu, serverCpu, newLines,
                w.tcpConnected() ? "up" : "down");
    std::fflush(stdout);

    w.ButtonStartTest->click();
    w.ButtonConnect->click();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    DefaultToOffscreen();
    TApplication app(argc, argv);
    TApplication::SetTitle("Zembrak Tester");
    // Discovery looks at an empty device tree, so no real port is touched.
    QTemporaryDir root;
    QDir().mkpath(root.path() + "/dev");
    platform::SetDeviceRoot(root.path().toStdString());

    std::printf("TCP tx test into a loopback server, %.0f s per scenario\n", seconds);
    std::printf("ceiling: %.0f blocks/s, %.0f bytes/s; targets: at least 99 %% of the ceiling "
                "with a reader, stall at most 50 ms, tester CPU under 3 %% of one core\n",
                kCeilingBlocks, kCeilingBytes);
    std::printf("%-16s %7s %7s %7s %10s %7s %7s %7s %7s %7s %5s %4s\n", "server", "ticks/s",
                "blk/s", "of max", "read B/s", "of max", "max ms", "p99 ms", "CPU %", "srv CPU",
                "lines", "link");
    int failed = 0;
    if (!RunScenario("reads", true, seconds)) ++failed;
    if (!RunScenario("never reads", false, seconds)) ++failed;
    std::printf("peak resident memory: %ld KiB\n", MemoryKiB("VmHWM"));
    platform::SetDeviceRoot("/");
    return failed ? 1 : 0;
}
