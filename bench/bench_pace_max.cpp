// The runner at --pace max against the bridge rig's own limit, in one run: for each direction,
// first plain writers and readers move the pattern through a fresh socat + ser2net rig as fast
// as they can (a TCP socket on one side, the pty on the other), then zembrak-tester-cli
// --pace max runs that direction alone, as a process, through another fresh rig. Both are given
// the same seconds; what reaches the far side per second is set against each other. On a
// machine shared with other work one run says little, so each round runs both again, and the
// best of each is compared.
//
//   bench_pace_max [--seconds N] [--rounds R]   (10 s, 2 rounds by default)
#include "support/bridge_rig.h"
#include "traffic/stream_check.h"
#include "traffic/test_block.h"

#include "runner_process.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>

using namespace zt::bench;
using zt::test::BridgeRig;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    bool ok = false;
    std::string error;
    double rate = 0;        // bytes per second that reached the far side
    uint64_t faulty = 0;    // bytes the stream check found out of the pattern
    double cpuMs = 0;       // the sender's and receiver's own CPU
    double bridgeCpuMs = 0; // ser2net's
    double seconds = 0;
};

int ConnectLoopback(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    if (s >= 0) ::close(s);
    return -1;
}

// ser2net opens its device once a client is connected; bytes sent before that may be flushed.
bool WaitForDevice(const BridgeRig& rig) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!rig.bridge.holdsDeviceOpen())
        if (Clock::now() > until)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

double ThreadCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The pattern's blocks into out as fast as it takes them.
void Write(int out, const std::atomic<bool>& stop, std::atomic<double>& cpuMs) {
    std::vector<uint8_t> block(TestBlockBytes);
    uint32_t pattern = 0;
    size_t at = block.size();
    while (!stop) {
        if (at == block.size()) {
            FillTestBlock(block.data(), pattern);
            at = 0;
        }
        const ssize_t n = ::send(out, block.data() + at, block.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += size_t(n);
        } else if (n < 0 && errno == ENOTSOCK) {
            const ssize_t w = ::write(out, block.data() + at, block.size() - at);
            if (w > 0)
                at += size_t(w);
            else if (errno != EAGAIN && errno != EINTR)
                break;
            else {
                pollfd p{out, POLLOUT, 0};
                ::poll(&p, 1, 50);
            }
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{out, POLLOUT, 0};
            ::poll(&p, 1, 50);
        } else {
            break;
        }
    }
    cpuMs = ThreadCpuMs();
}

Figures Plain(bool toSerial, double seconds) {
    Figures f;
    BridgeRig rig;
    if (!rig.ok()) {
        f.error = rig.error();
        return f;
    }
    const int sock = ConnectLoopback(rig.bridge.port());
    const int tty = ::open(rig.pair.pathB().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (sock < 0 || tty < 0 || !WaitForDevice(rig) || ::tcgetattr(tty, &t) != 0) {
        f.error = "plain ends did not open";
        if (sock >= 0) ::close(sock);
        if (tty >= 0) ::close(tty);
        return f;
    }
    ::cfmakeraw(&t);
    ::tcsetattr(tty, TCSANOW, &t);
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    const int out = toSerial ? sock : tty;
    const int in = toSerial ? tty : sock;

    const double bridge0 = ProcessCpuMs(rig.bridge.pid());
    std::atomic<bool> stop{false};
    std::atomic<double> writerMs{0};
    const double reader0 = ThreadCpuMs();
    const auto start = Clock::now();
    std::thread writer([&] { Write(out, stop, writerMs); });
    TStreamCheck check;
    std::vector<uint8_t> buf(RxBufferBytes);
    uint64_t got = 0;
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        pollfd p{in, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n > 0) {
            check.Feed(buf.data(), size_t(n));
            got += uint64_t(n);
        }
    }
    f.seconds = Seconds(Clock::now() - start);
    stop = true;
    writer.join();
    f.cpuMs = ThreadCpuMs() - reader0 + writerMs;
    f.bridgeCpuMs = ProcessCpuMs(rig.bridge.pid()) - bridge0;
    ::close(sock);
    ::close(tty);
    const TStreamCounts c = check.Counts();
    f.faulty = c.corrupted + c.lost + c.repeated + c.unlocked;
    f.rate = double(got) / f.seconds;
    f.ok = true;
    return f;
}

Figures Runner(bool toSerial, double seconds) {
    Figures f;
    BridgeRig rig;
    TempFolder dir;
    if (!rig.ok() || !dir.ok()) {
        f.error = rig.ok() ? "no temporary folder" : rig.error();
        return f;
    }
    const std::string json = dir.file("report.json");
    const double bridge0 = ProcessCpuMs(rig.bridge.pid());
    char secs[32];
    std::snprintf(secs, sizeof secs, "%g", seconds);
    RunnerProcess runner({"--serial", rig.pair.pathB(), "--tcp",
                          "127.0.0.1:" + std::to_string(rig.bridge.port()), "--pace", "max",
                          "--direction", toSerial ? "tcp-to-serial" : "serial-to-tcp", "--seconds",
                          secs, "--json", json},
                         dir.file("runner.log"));
    if (!runner.wait(int(seconds * 1000) + 60000)) {
        f.error = "the runner did not end";
        return f;
    }
    f.bridgeCpuMs = ProcessCpuMs(rig.bridge.pid()) - bridge0;
    const std::string report = ReadWhole(json);
    f.rate = JsonNumber(report, "mean_rate_Bps");
    f.faulty = uint64_t(JsonNumber(report, "bytes_faulty"));
    f.cpuMs = runner.cpuMs();
    f.seconds = JsonNumber(report, "duration_s");
    f.ok = runner.exitStatus() == 0 && f.rate > 0;
    if (!f.ok) f.error = "exit status " + std::to_string(runner.exitStatus());
    return f;
}

void Print(const char* what, const Figures& f) {
    if (!f.ok && f.rate <= 0) {
        std::printf("  %-8s failed: %s\n", what, f.error.c_str());
        return;
    }
    std::printf("  %-8s %8.2f MB/s   faulty %llu B   own CPU %5.1f %% of a core   ser2net %5.1f "
                "%%%s%s\n",
                what, f.rate / 1e6, static_cast<unsigned long long>(f.faulty),
                100.0 * f.cpuMs / 1e3 / f.seconds, 100.0 * f.bridgeCpuMs / 1e3 / f.seconds,
                f.ok ? "" : "   FAILED: ", f.error.c_str());
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    int rounds = 2;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[++i]);
    }
    if (seconds <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_pace_max [--seconds N] [--rounds R]\n");
        return 2;
    }
    std::printf("bench_pace_max: %g s a run, %d rounds, through socat + ser2net; load average "
                "%s at start\n",
                seconds, rounds, LoadAverage().c_str());
    struct Row {
        const char* name;
        bool toSerial;
        Figures plain, runner; // the best of the rounds
        bool failed = false;
    };
    Row rows[] = {{"tcp-to-serial", true, {}, {}}, {"serial-to-tcp", false, {}, {}}};
    for (int round = 1; round <= rounds; ++round) {
        for (Row& r : rows) {
            std::printf("round %d, %s\n", round, r.name);
            std::fflush(stdout);
            const Figures plain = Plain(r.toSerial, seconds);
            Print("plain", plain);
            std::fflush(stdout);
            const Figures runner = Runner(r.toSerial, seconds);
            Print("runner", runner);
            std::fflush(stdout);
            r.failed = r.failed || !plain.ok || !runner.ok || runner.faulty != 0;
            if (plain.ok && plain.rate > r.plain.rate) r.plain = plain;
            if (runner.ok && runner.rate > r.runner.rate) r.runner = runner;
        }
    }
    std::printf("load average %s at end\n", LoadAverage().c_str());
    std::printf("runner --pace max / plain writers and readers, best of %d rounds each:\n", rounds);
    bool allOk = true;
    for (const Row& r : rows) {
        allOk = allOk && !r.failed;
        if (r.plain.ok && r.runner.ok)
            std::printf("  %-14s %6.1f %%  (%.2f of %.2f MB/s)%s\n", r.name,
                        100.0 * r.runner.rate / r.plain.rate, r.runner.rate / 1e6,
                        r.plain.rate / 1e6, r.failed ? "; a run FAILED" : "");
        else
            std::printf("  %-14s no ratio: every run of one kind failed\n", r.name);
    }
    return allOk ? 0 : 1;
}
