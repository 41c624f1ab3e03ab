// Receive throughput of the serial layer as the tester's window uses it: a peer offers
// 300,000 B/s (3 Mbaud 8N1 worth) into a socat pty pair for 10 s; the layer's side is
// serviced like Timer2 (every 100 ms: ClearCommError, then ReadFile of
// min(cbInQue, 32769)). Prints figures; asserts nothing.
#include "platform/device_root.h"
#include "platform/win32_api.h"
#include "support/PtyPair.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono;

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const size_t rate = 300000;          // bytes per second offered
    const auto chunkPeriod = milliseconds(5);
    const size_t chunk = rate * 5 / 1000; // 1500 bytes every 5 ms

    zt::test::PtyPair pair;
    if (!pair.ok()) {
        std::fprintf(stderr, "socat pair: %s\n", pair.error().c_str());
        return 1;
    }
    platform::SetDeviceRoot(pair.root());
    HANDLE h = CreateFileA("\\\\?\\ttyB", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "CreateFileA: %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    SetupComm(h, 65536, 65536);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 3000000;
    dcb.fBinary = 1;
    dcb.fOutxCtsFlow = 1;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    COMMTIMEOUTS to{10, 1, 10, 1, 0}; // the tester's start-up timeouts
    if (!SetCommState(h, &dcb) || !SetCommTimeouts(h, &to)) {
        std::fprintf(stderr, "settings refused: %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    const int peer = ::open(pair.pathA().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (peer < 0) {
        std::perror("open ttyA");
        return 1;
    }

    std::atomic<bool> peerDone{false};
    std::atomic<size_t> offered{0};
    const double cpu0 = CpuSeconds();
    const auto t0 = steady_clock::now();
    std::thread writer([&] {
        std::vector<unsigned char> buf(chunk);
        uint32_t counter = 0;
        auto next = t0;
        const auto end = t0 + duration<double>(seconds);
        while (next < end) {
            for (auto& b : buf) b = static_cast<unsigned char>(counter++);
            offered += zt::test::WriteAll(peer, buf.data(), buf.size(), 1000);
            next += chunkPeriod;
            std::this_thread::sleep_until(next);
        }
        peerDone = true;
    });

    std::vector<unsigned char> rx(32769);
    size_t counted = 0, ticks = 0, mismatches = 0;
    double worstMs = 0;
    DWORD maxInQue = 0;
    unsigned char expect = 0;
    auto timed = [&](auto&& call) {
        const auto c0 = steady_clock::now();
        auto r = call();
        worstMs = std::max(worstMs, duration<double, std::milli>(steady_clock::now() - c0).count());
        return r;
    };
    auto next = t0;
    auto quietSince = steady_clock::time_point{};
    for (;;) {
        next += milliseconds(100);
        std::this_thread::sleep_until(next);
        ++ticks;
        DWORD errors = 0;
        COMSTAT st{};
        timed([&] { return ClearCommError(h, &errors, &st); });
        maxInQue = std::max(maxInQue, st.cbInQue);
        if (st.cbInQue > 0) {
            DWORD got = 0;
            const DWORD want = std::min<DWORD>(st.cbInQue, 32769);
            if (timed([&] { return ReadFile(h, rx.data(), want, &got, nullptr); })) {
                for (DWORD i = 0; i < got; ++i) mismatches += rx[i] != expect++;
                counted += got;
            }
            quietSince = {};
        } else if (peerDone) {
            if (quietSince == steady_clock::time_point{}) quietSince = steady_clock::now();
            if (steady_clock::now() - quietSince > milliseconds(500)) break;
        }
    }
    writer.join();
    const double wall = duration<double>(steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    CloseHandle(h);
    ::close(peer);

    std::printf("duration           %.2f s (%zu ticks of 100 ms)\n", wall, ticks);
    std::printf("bytes offered      %zu (%.0f B/s)\n", offered.load(), offered.load() / seconds);
    std::printf("bytes counted      %zu\n", counted);
    std::printf("ratio              %.4f\n", offered ? double(counted) / double(offered.load()) : 0.0);
    std::printf("pattern mismatches %zu\n", mismatches);
    std::printf("max cbInQue        %lu\n", (unsigned long)maxInQue);
    std::printf("max call duration  %.3f ms\n", worstMs);
    std::printf("process CPU        %.1f %% (%.3f s CPU)\n", 100.0 * cpu / wall, cpu);
    return 0;
}
