// Receive throughput of the serial layer as the tester's window uses it: a peer offers
// 300,000 B/s (3 Mbaud 8N1 worth) into a socat pty pair for 10 s; the port is serviced by
// the window's own serial tick every 100 ms. Prints figures; asserts nothing.
#include "platform/serial/device_root_posix.h"
#include "serial/ComPort.h"
#include "support/pty_pair.h"
#include "traffic/serial_tick.h"
#include "traffic/startup_settings.h"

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

// Sums the CPU of every thread in this process, so the share printed at the end covers the peer's
// writer thread as well as the ticks.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Checks the peer's counting bytes as the tick hands them over.
struct TRxCheck final : TTrafficObserver {
    // Wraps from 255 to 0 just as the writer's counter does when cut to a byte. It never falls
    // back into step after a gap: if byte 5 is lost, 6 is compared with 5 and each later byte is
    // off by one too, so mismatches is not the number of bytes damaged.
    unsigned char expect = 0;
    size_t mismatches = 0;
    uint32_t largestRead = 0;
    void Received(const uint8_t* data, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i)
            mismatches += data[i] != expect++;
        largestRead = std::max(largestRead, count);
    }
    void Taken(const TTxTaken&) override {}
};

uint8_t TxBlock[TestBlockBytes];
uint8_t RxBuffer[RxBufferBytes];

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const size_t rate = 300000; // bytes per second offered
    const auto chunkPeriod = milliseconds(5);
    // The 5 repeats chunkPeriod in milliseconds; change both together, or the rate offered is no
    // longer the one named above.
    const size_t chunk = rate * 5 / 1000; // 1500 bytes every 5 ms

    zt::test::PtyPair pair;
    if (!pair.ok()) {
        std::fprintf(stderr, "socat pair: %s\n", pair.error().c_str());
        return 1;
    }
    // Must come before ComOpen, which is given only the bare name ttyB.
    platform::SetDeviceRoot(pair.root());
    ComDCB = DCB{};
    SeedComSettings();
    // Set after the seeding, so that the seeded settings cannot replace it.
    ComDCB.BaudRate = 3000000;
    if (!ComOpen("ttyB") || !ComSetTimeouts()) {
        std::fprintf(stderr, "open or settings refused: %lu\n", (unsigned long)GetLastError());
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
        // Tests the schedule, not the clock: 10 s in 5 ms steps is 2000 chunks, 3,000,000 bytes,
        // even when the writer runs late. A late chunk is followed at once by the next, since its
        // deadline has already passed.
        while (next < end) {
            for (auto& b : buf)
                b = static_cast<unsigned char>(counter++);
            offered += zt::test::WriteAll(peer, buf.data(), buf.size(), 1000);
            next += chunkPeriod;
            std::this_thread::sleep_until(next);
        }
        peerDone = true;
    });

    TRxCheck check;
    TComSide side;
    side.TxBlock = TxBlock;
    side.RxBuffer = RxBuffer;
    side.Observer = &check;
    size_t ticks = 0;
    double worstMs = 0;
    auto next = t0;
    // The zero time point means that no quiet spell is being timed.
    auto quietSince = steady_clock::time_point{};
    for (;;) {
        next += milliseconds(100);
        std::this_thread::sleep_until(next);
        ++ticks;
        const uint32_t before = side.ComRxBytes;
        const auto c0 = steady_clock::now();
        ComTick(side);
        worstMs = std::max(worstMs, duration<double, std::milli>(steady_clock::now() - c0).count());
        // Any new byte restarts the quiet spell, and none is timed until the writer is done, so a
        // pause in mid-run cannot end the loop.
        if (side.ComRxBytes != before) {
            quietSince = {};
        } else if (peerDone) {
            if (quietSince == steady_clock::time_point{}) quietSince = steady_clock::now();
            // What is still on the way gets half a second without a byte, five or six ticks,
            // before it counts as drained.
            if (steady_clock::now() - quietSince > milliseconds(500)) break;
        }
    }
    writer.join();
    // Includes the drain and the quiet spell, so it exceeds the seconds asked for; the offered
    // rate below is divided by those seconds instead.
    const double wall = duration<double>(steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    ComClose();
    ::close(peer);
    const size_t counted = side.ComRxBytes;

    std::printf("duration           %.2f s (%zu ticks of 100 ms)\n", wall, ticks);
    std::printf("bytes offered      %zu (%.0f B/s)\n", offered.load(), offered.load() / seconds);
    std::printf("bytes counted      %zu\n", counted);
    std::printf("ratio              %.4f\n",
                offered ? double(counted) / double(offered.load()) : 0.0);
    std::printf("pattern mismatches %zu\n", check.mismatches);
    std::printf("largest read       %lu\n", (unsigned long)check.largestRead);
    std::printf("max tick duration  %.3f ms\n", worstMs);
    std::printf("process CPU        %.1f %% (%.3f s CPU)\n", 100.0 * cpu / wall, cpu);
    return 0;
}
