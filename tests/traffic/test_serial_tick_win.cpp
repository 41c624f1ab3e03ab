// The window's own serial tick on Wine: ClearCommError, then a test block into the port only
// while fewer than 4096 bytes wait for output, then a read of what is queued (at most 32769).
// The far end checks the counting words the tick sends. The point is that no call waits on
// the line, and that shows without a clock: a write that waited would end on its timeout
// with part of a block (a block is taken whole or not at all), and where the line is stuck
// with no timeouts at all a call or a close that waited would never return, which the
// suite's time limit reports. The durations of the calls are printed, never asserted.
#include <doctest/doctest.h>

#include "platform/process/host_system.h"
#include "platform/serial/port_io.h"
#include "serial/ComPort.h"
#include "support/com_pair_win.h"
#include "traffic/serial_tick.h"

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

// Byte i of what the far end sends, so that any loss or reordering shows.
char StreamByte(uint64_t i) {
    return static_cast<char>(i % 251);
}

// Byte i of the test stream: little-endian words counting from 0.
char CountingByte(uint64_t i) {
    return static_cast<char>(static_cast<uint32_t>(i / 4) >> (8 * (i % 4)));
}

struct TTick {
    bool cleared = false;
    COMSTAT stat{};
    bool wrote = false;
    bool writeComplete = false; // ComWrite's result
    DWORD written = 0;
    DWORD wanted = 0;
    DWORD read = 0;
    double clearMs = 0, writeMs = 0, readMs = 0;
};

// The serial module's port, with what each call of the tick asked and got written down.
class TTimedIo final : public TComIo {
public:
    TTick* tick = nullptr;
    bool Status(COMSTAT& stat, DWORD& error) override {
        const auto start = Clock::now();
        tick->cleared = TComIo::Status(stat, error);
        tick->clearMs = Since(start);
        tick->stat = stat;
        return tick->cleared;
    }
    bool Write(const void* bytes, DWORD count, DWORD& written) override {
        tick->wrote = true;
        const auto start = Clock::now();
        tick->writeComplete = TComIo::Write(bytes, count, written);
        tick->writeMs = Since(start);
        tick->written = written;
        return tick->writeComplete;
    }
    bool Read(void* buffer, DWORD count, DWORD& got) override {
        tick->wanted = count;
        const auto start = Clock::now();
        const bool ok = TComIo::Read(buffer, count, got);
        tick->readMs = Since(start);
        tick->read = got;
        return ok;
    }
};

struct TWindowSide final : TTrafficObserver {
    uint64_t received = 0;
    bool receivedIntact = true;
    double maxClearMs = 0, maxWriteMs = 0, maxReadMs = 0;
    uint8_t tx[TestBlockBytes];
    uint8_t rx[RxBufferBytes];
    TComSide side;
    TTimedIo io;

    TWindowSide() {
        side.TxBlock = tx;
        side.RxBuffer = rx;
        side.Observer = this;
        ComSideOpened(side);
    }
    uint64_t Sent() const { return side.ComTxBytes; }
    void Received(const uint8_t* data, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i)
            receivedIntact = receivedIntact && char(data[i]) == StreamByte(received + i);
        received += count;
    }
    void Taken(const TTxTaken&) override {}

    // testOn: the COM test runs, so the tick writes as well as reads.
    TTick Tick(bool testOn = true) {
        TTick t;
        io.tick = &t;
        side.ComTestOn = testOn;
        ComTick(side, io);
        maxClearMs = std::max(maxClearMs, t.clearMs);
        maxWriteMs = std::max(maxWriteMs, t.writeMs);
        maxReadMs = std::max(maxReadMs, t.readMs);
        return t;
    }
};

// Reads the far end on a thread of its own, checking the counting pattern, while told to.
class TReader {
public:
    explicit TReader(TFarEnd& farEnd) : farEnd_(farEnd) {
        farEnd_.ReturnAtOnce();
        thread_ = std::thread([this] {
            char buf[65536];
            while (!quit_) {
                DWORD n = 0;
                if (reading_ && ReadFile(farEnd_.Handle(), buf, sizeof buf, &n, nullptr))
                    for (DWORD i = 0; i < n; ++i)
                        intact_ = intact_ && buf[i] == CountingByte(received_ + i);
                received_ += n;
                Sleep(5);
            }
        });
    }
    ~TReader() {
        quit_ = true;
        thread_.join();
        farEnd_.ReturnAtOnce(false);
    }
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;

    void Reading(bool on) { reading_ = on; }
    uint64_t Received() const { return received_; }
    bool Intact() const { return intact_; }

private:
    TFarEnd& farEnd_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> reading_{true};
    std::atomic<uint64_t> received_{0};
    std::atomic<bool> intact_{true};
    std::thread thread_;
};

void OpenWithStartupTimeouts() {
    UseStartupSettings();
    REQUIRE(ComOpen(kPortUnderTest));
    REQUIRE(ComSetTimeouts());
}

} // namespace

TEST_CASE("with a peer that reads and sends every call completes") {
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
                    farIntact = farIntact && buf[i] == CountingByte(farReceived + i);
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
    int ticks = 0, writes = 0, taken = 0, reads = 0;
    for (; ticks < 40; ++ticks) {
        const TTick t = window.Tick();
        REQUIRE(t.cleared);
        if (t.wrote) {
            ++writes;
            // A block is taken whole or not at all, and the result says which.
            CHECK((t.written == 0 || t.written == 8192u));
            CHECK_EQ(t.writeComplete, t.written == 8192u);
            if (t.writeComplete) ++taken;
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
    std::string rest = farEnd.Read(window.Sent() - farReceived);
    for (size_t i = 0; i < rest.size(); ++i)
        farIntact = farIntact && rest[i] == CountingByte(farReceived + i);
    farReceived += rest.size();
    for (int i = 0; i < 100 && window.received < farSent; ++i)
        if (WaitForInput(ComHandle, 1) > 0) window.Tick(false);

    std::printf("  peer reads: %d ticks, %d writes of which %d taken, %d reads; longest "
                "ClearCommError %.2f ms, ComWrite %.2f ms, ComRead %.2f ms\n",
                ticks, writes, taken, reads, window.maxClearMs, window.maxWriteMs,
                window.maxReadMs);
    // The line flows far faster than a block a tick: nearly every block is taken.
    CHECK(taken > writes / 2);
    CHECK(reads > 0);
    CHECK_EQ(farReceived, window.Sent());
    CHECK(farIntact);
    CHECK_EQ(window.received, farSent);
    CHECK(window.receivedIntact);
    ComClose();
}

TEST_CASE("with a peer that stops reading no call waits and nothing is lost") {
    const bool wine = platform::RunningUnderWine();
    TFarEnd farEnd;
    REQUIRE(farEnd.Valid());
    OpenWithStartupTimeouts();
    TWindowSide window;
    DWORD maxOutQueue = 0;
    {
        TReader reader(farEnd);
        reader.Reading(false);
        // The line's buffers (pty and socat) hold a few tens of KB; with nothing read a
        // write gets stuck within a few ticks, and from then on no block is taken.
        int ticks = 0, refusedInARow = 0;
        for (; ticks < 60 && refusedInARow < 5; ++ticks) {
            const TTick t = window.Tick();
            REQUIRE(t.cleared);
            maxOutQueue = std::max(maxOutQueue, t.stat.cbOutQue);
            if (!t.wrote) continue;
            std::printf("  tick %d: cbOutQue %lu, ComWrite took %.2f ms and took %lu bytes\n",
                        ticks, static_cast<unsigned long>(t.stat.cbOutQue), t.writeMs,
                        static_cast<unsigned long>(t.written));
            CHECK((t.written == 0 || t.written == 8192u));
            CHECK_EQ(t.writeComplete, t.written == 8192u);
            refusedInARow = t.written == 0 ? refusedInARow + 1 : 0;
            Sleep(20);
        }
        CHECK_EQ(refusedInARow, 5);
        const uint64_t takenWhenStuck = window.Sent();
        // Longer than the write timeouts of a block (1 ms a byte), so that the stuck write
        // ends short and the rest of its block has to be sent again.
        for (int i = 0; i < 100; ++i) {
            const TTick t = window.Tick();
            CHECK(t.cleared);
            CHECK_EQ(t.written, 0u);
            Sleep(100);
        }
        std::printf("  peer stopped: %llu bytes taken; longest ClearCommError %.2f ms, "
                    "ComWrite %.2f ms, ComRead %.2f ms\n",
                    static_cast<unsigned long long>(takenWhenStuck), window.maxClearMs,
                    window.maxWriteMs, window.maxReadMs);
        CHECK_EQ(window.Sent(), takenWhenStuck);

        // The peer reads again: the line drains and blocks are taken again.
        reader.Reading(true);
        int taken = 0;
        for (int i = 0; i < 40; ++i) {
            const TTick t = window.Tick();
            CHECK(t.cleared);
            if (t.writeComplete) ++taken;
            Sleep(20);
        }
        CHECK(taken > 0);
        for (int i = 0; i < 500 && reader.Received() < window.Sent(); ++i)
            Sleep(10);
        std::printf("  peer reads again: %d blocks taken in 40 ticks; %llu bytes taken in all, "
                    "%llu arrived\n",
                    taken, static_cast<unsigned long long>(window.Sent()),
                    static_cast<unsigned long long>(reader.Received()));
        CHECK_EQ(reader.Received(), window.Sent());
        CHECK(reader.Intact());
    }
    if (wine) {
        // Wine reports no output queue on a pty: only the one write in flight holds the
        // window's writes back there.
        CHECK_EQ(maxOutQueue, 0u);
    }
    ComClose();
}

TEST_CASE("a held line loses nothing however often a write's rest times out") {
    TFarEnd farEnd;
    REQUIRE(farEnd.Valid());
    OpenWithStartupTimeouts();
    // A write ends after 20 ms whatever its size, so that the rest of a block that the held
    // line cut short times out again and again, each time with nothing moved.
    COMMTIMEOUTS quick{};
    REQUIRE(GetCommTimeouts(ComHandle, &quick));
    quick.WriteTotalTimeoutMultiplier = 0;
    quick.WriteTotalTimeoutConstant = 20;
    REQUIRE(SetCommTimeouts(ComHandle, &quick));
    TWindowSide window;
    TReader reader(farEnd);
    reader.Reading(false);
    int refusedInARow = 0;
    for (int ticks = 0; ticks < 60 && refusedInARow < 5; ++ticks) {
        const TTick t = window.Tick();
        REQUIRE(t.cleared);
        if (t.wrote) refusedInARow = t.written == 0 ? refusedInARow + 1 : 0;
        Sleep(20);
    }
    // Once a block is held, the line takes no other: a rest given up would let the next in.
    CHECK_EQ(refusedInARow, 5);
    const uint64_t taken = window.Sent();
    // The rest of the cut block is still owed to the line: no room comes while it is held.
    const BOOL room = platform::PortWaitWritable(ComHandle, ComTxQueueThreshold, 1000);
    const DWORD error = GetLastError();
    CHECK(!room);
    CHECK_EQ(error, DWORD(WAIT_TIMEOUT));
    for (int i = 0; i < 5; ++i)
        CHECK_EQ(window.Tick().written, 0u);

    // The line flows again; the rest goes once the layer is next asked for room.
    reader.Reading(true);
    for (int i = 0; i < 100 && !platform::PortWaitWritable(ComHandle, 1, 100); ++i) {
    }
    for (int i = 0; i < 500 && reader.Received() < taken; ++i)
        Sleep(10);
    std::printf("  held line, 20 ms write timeouts: %llu bytes taken, %llu arrived\n",
                static_cast<unsigned long long>(taken),
                static_cast<unsigned long long>(reader.Received()));
    CHECK_EQ(reader.Received(), taken);
    CHECK(reader.Intact());
    ComClose();
}

TEST_CASE("a write stuck for good neither holds the window nor the close") {
    TFarEnd farEnd;
    REQUIRE(farEnd.Valid());
    // As the port is freshly opened: no timeouts, so a write waits until every byte is out.
    UseStartupSettings();
    COMMTIMEOUTS none{};
    REQUIRE(ComOpen(kPortUnderTest));
    REQUIRE(SetCommTimeouts(ComHandle, &none));
    TWindowSide window;
    int refused = 0;
    for (int i = 0; i < 60 && refused < 5; ++i) {
        const TTick t = window.Tick();
        REQUIRE(t.cleared);
        if (t.wrote && t.written == 0) ++refused;
        Sleep(20);
    }
    CHECK_EQ(refused, 5);

    const auto start = Clock::now();
    ComClose();
    const double closeMs = Since(start);
    std::printf("  no timeouts: %llu bytes taken, longest ComWrite %.2f ms; ComClose with a "
                "write stuck took %.2f ms\n",
                static_cast<unsigned long long>(window.Sent()), window.maxWriteMs, closeMs);
    CHECK(ComHandle == INVALID_HANDLE_VALUE);
    CHECK(!ComOpened);

    // What the cancelled write left on the line goes; the port opens and works again.
    farEnd.Flush();
    OpenWithStartupTimeouts();
    const std::string block(8192, 'z');
    DWORD written = 0;
    CHECK(ComWrite(block.data(), static_cast<int32_t>(block.size()), &written));
    CHECK_EQ(written, 8192u);
    CHECK(farEnd.Read(block.size()) == block);
    ComClose();

    // Leave the line empty for whatever runs next.
    farEnd.Flush();
}
