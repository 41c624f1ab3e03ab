// The window's serial tick on Wine: ClearCommError, then an 8192-byte ComWrite only while
// fewer than 4096 bytes wait for output, then a ReadFile of what is queued (at most 32769),
// under the start-up timeouts. The durations of the calls are printed, not asserted: they
// depend on the machine. What is asserted is what keeps each call short on every machine.
#include "harness.h"

#include "com_pair.h"
#include "serial/ComPort.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Byte i of either direction's stream, so that any loss or reordering shows.
char StreamByte(uint64_t i) {
    return static_cast<char>(i % 251);
}

struct TTick {
    bool cleared = false;
    COMSTAT stat{};
    bool wrote = false;
    bool writeComplete = false;
    DWORD written = 0;
    DWORD wanted = 0;
    DWORD read = 0;
    double clearMs = 0, writeMs = 0, readMs = 0;
};

struct TWindowSide {
    uint64_t sent = 0;
    uint64_t received = 0;
    bool receivedIntact = true;
    double maxClearMs = 0, maxWriteMs = 0, maxReadMs = 0;
    char tx[8192];
    char rx[32769];

    // testOn: the COM test runs, so the tick writes as well as reads.
    TTick Tick(bool testOn = true) {
        TTick t;
        DWORD errors = 0;
        auto start = Clock::now();
        t.cleared = ClearCommError(ComHandle, &errors, &t.stat) != FALSE;
        t.clearMs = Since(start);
        if (!t.cleared) return t;
        if (testOn && t.stat.cbOutQue < 4096) {
            for (size_t i = 0; i < sizeof tx; ++i)
                tx[i] = StreamByte(sent + i);
            t.wrote = true;
            start = Clock::now();
            t.writeComplete = ComWrite(tx, sizeof tx, &t.written);
            t.writeMs = Since(start);
            sent += t.written;
        }
        if (t.stat.cbInQue > 0) {
            t.wanted = std::min<DWORD>(t.stat.cbInQue, sizeof rx);
            start = Clock::now();
            ReadFile(ComHandle, rx, t.wanted, &t.read, nullptr);
            t.readMs = Since(start);
            for (DWORD i = 0; i < t.read; ++i)
                receivedIntact = receivedIntact && rx[i] == StreamByte(received + i);
            received += t.read;
        }
        maxClearMs = std::max(maxClearMs, t.clearMs);
        maxWriteMs = std::max(maxWriteMs, t.writeMs);
        maxReadMs = std::max(maxReadMs, t.readMs);
        return t;
    }
};

void OpenWithStartupTimeouts() {
    UseStartupSettings();
    REQUIRE(ComOpen(kPortUnderTest));
    REQUIRE(ComSetTimeouts());
}

} // namespace

TEST_CASE(with_a_peer_that_reads_and_sends_every_call_completes) {
    TFarEnd farEnd;
    REQUIRE(farEnd.Valid());
    farEnd.ReturnAtOnce();
    OpenWithStartupTimeouts();

    std::atomic<bool> stop{false};
    uint64_t farReceived = 0, farSent = 0;
    bool farIntact = true;
    // One thread both reads and writes the far end: synchronous calls on one Windows handle
    // are serialised anyway.
    std::thread peer([&] {
        char buf[65536];
        // Less than the window reads per tick, so that the far end's writes never wait.
        char out[1024];
        while (!stop) {
            DWORD n = 0;
            if (ReadFile(farEnd.Handle(), buf, sizeof buf, &n, nullptr))
                for (DWORD i = 0; i < n; ++i)
                    farIntact = farIntact && buf[i] == StreamByte(farReceived + i);
            farReceived += n;
            for (size_t i = 0; i < sizeof out; ++i)
                out[i] = StreamByte(farSent + i);
            DWORD w = 0;
            WriteFile(farEnd.Handle(), out, sizeof out, &w, nullptr);
            farSent += w;
            Sleep(10);
        }
    });

    TWindowSide window;
    int ticks = 0, writes = 0, reads = 0;
    for (; ticks < 40; ++ticks) {
        const TTick t = window.Tick();
        REQUIRE(t.cleared);
        if (t.wrote) {
            ++writes;
            CHECK(t.writeComplete);
        }
        if (t.wanted > 0) {
            ++reads;
            // Asking for no more than is queued: the read never waits on the line.
            CHECK_EQ(t.read, t.wanted);
        }
        Sleep(20);
    }
    stop = true;
    peer.join();
    // What is still under way is read now, so the totals can be compared.
    farEnd.ReturnAtOnce(false);
    std::string rest = farEnd.Read(window.sent - farReceived);
    for (size_t i = 0; i < rest.size(); ++i)
        farIntact = farIntact && rest[i] == StreamByte(farReceived + i);
    farReceived += rest.size();
    for (int i = 0; i < 100 && window.received < farSent; ++i)
        if (WaitForInput(ComHandle, 1) > 0) window.Tick(false);

    std::printf("  peer reads: %d ticks, %d writes, %d reads; longest ClearCommError %.2f ms, "
                "WriteFile %.2f ms, ReadFile %.2f ms\n",
                ticks, writes, reads, window.maxClearMs, window.maxWriteMs, window.maxReadMs);
    CHECK(writes > 0);
    CHECK(reads > 0);
    CHECK_EQ(farReceived, window.sent);
    CHECK(farIntact);
    CHECK_EQ(window.received, farSent);
    CHECK(window.receivedIntact);
    ComClose();
}

TEST_CASE(with_a_peer_that_stops_reading_the_write_timeout_ends_the_write) {
    const bool wine = RunningUnderWine();
    OpenWithStartupTimeouts();
    TWindowSide window;
    int ticks = 0;
    bool shortWrite = false;
    DWORD maxOutQueue = 0;
    // The line's buffers (pty and socat) hold a few tens of KB; with nothing read the writes
    // must come up short within a few ticks.
    for (; ticks < 20 && !shortWrite; ++ticks) {
        const TTick t = window.Tick();
        REQUIRE(t.cleared);
        maxOutQueue = std::max(maxOutQueue, t.stat.cbOutQue);
        if (t.wrote) {
            std::printf("  tick %d: cbOutQue %lu, WriteFile took %.1f ms for %lu of 8192 bytes\n",
                        ticks, static_cast<unsigned long>(t.stat.cbOutQue), t.writeMs,
                        static_cast<unsigned long>(t.written));
            shortWrite = !t.writeComplete;
            // ComWrite reports a short write as a failure and counts what went out.
            if (shortWrite) CHECK(t.written < 8192u);
        }
    }
    std::printf("  peer stopped: longest ClearCommError %.2f ms, WriteFile %.2f ms, "
                "ReadFile %.2f ms; %llu bytes went out\n",
                window.maxClearMs, window.maxWriteMs, window.maxReadMs,
                static_cast<unsigned long long>(window.sent));
    CHECK(shortWrite);
    if (wine) {
        // Wine reports no output queue on a pty, so the window's gate never holds a write
        // back and each write waits out its whole timeout (1 ms a byte, 8192 ms a block).
        CHECK_EQ(maxOutQueue, 0u);
    }
    ComClose();

    // Leave the line empty for whatever runs next.
    TFarEnd farEnd;
    CHECK(farEnd.Valid());
}
