// The serial tick on a real pty opened through the serial module: the stream it puts on the
// line, what it does with a block the port takes in part or not at all, the transmit-queue
// threshold, and a port that hangs up.
#include <doctest/doctest.h>

#include "platform/serial/device_root_posix.h"
#include "serial/ComPort.h"
#include "support/pty_pair.h"
#include "traffic/serial_tick.h"
#include "traffic/startup_settings.h"
#include "traffic_checks.h"

#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <unistd.h>

using zt::test::OpenPty;

namespace {

uint8_t TxBlock[TestBlockBytes];
uint8_t RxBuffer[RxBufferBytes];

// The port under test is the slave of an in-process pty, opened by ComOpen as ttyP; the
// test holds the master as the far end of the line.
struct Line {
    std::unique_ptr<OpenPty> pty = std::make_unique<OpenPty>();
    TComSide side;
    TRecordingObserver seen;
    std::vector<TTickNote> notes;

    Line() {
        REQUIRE(pty->ok());
        REQUIRE(pty->linkAs("ttyP"));
        platform::SetDeviceRoot(pty->root());
        ComDCB = DCB{};
        SeedComSettings();
        REQUIRE(ComOpen("ttyP"));
        side.TxBlock = TxBlock;
        side.RxBuffer = RxBuffer;
        side.Observer = &seen;
        side.Notify = [this](TTickNote n) { notes.push_back(n); };
        ComSideOpened(side);
    }
    ~Line() {
        ComClose();
        platform::SetDeviceRoot("/");
    }
    // The layer's I/O thread hands queued bytes to the pty in its own time, and the far end
    // can have read a block before the layer has counted it gone: a tick that must write
    // waits for the count first, so that a busy machine cannot hold a block back.
    void WaitSent() {
        for (int i = 0; i < 5000; ++i) {
            DWORD errors = 0;
            COMSTAT stat{};
            if (!ClearCommError(ComHandle, &errors, &stat) || stat.cbOutQue == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The bytes the last ticks put on the line, as the far end reads them.
    std::string Drain(size_t count) {
        std::string got(count, '\0');
        got.resize(zt::test::ReadAll(pty->master(), got.data(), count));
        return got;
    }
};

// The module's port, with writes taken in part or refused as a script says: a port that
// is busy with the previous block, or whose write timeouts end a write early.
class TScriptedWrites final : public TComIo {
public:
    static constexpr int Pass = -1;
    explicit TScriptedWrites(std::deque<int> caps) : caps_(std::move(caps)) {}
    bool Write(const void* bytes, DWORD count, DWORD& written) override {
        const int cap = caps_.empty() ? Pass : caps_.front();
        if (!caps_.empty()) caps_.pop_front();
        if (cap == Pass) return TComIo::Write(bytes, count, written);
        written = 0;
        if (cap > 0) TComIo::Write(bytes, std::min<DWORD>(DWORD(cap), count), written);
        return false;
    }

private:
    std::deque<int> caps_;
};

// A port whose queue counts are whatever the test says; it records what the tick asks.
class TScriptedQueues final : public TComIo {
public:
    COMSTAT stat{};
    int writes = 0;
    DWORD lastReadAsked = 0;
    int reads = 0;
    bool Status(COMSTAT& s, DWORD&) override {
        s = stat;
        return true;
    }
    bool Write(const void*, DWORD count, DWORD& written) override {
        ++writes;
        written = count;
        return true;
    }
    bool Read(void*, DWORD count, DWORD& got) override {
        ++reads;
        lastReadAsked = count;
        got = 0;
        return true;
    }
};

} // namespace

TEST_CASE("the test streams counting words; the counters and the observer match the line") {
    Line line;
    line.side.ComTestOn = true;
    std::string onLine;
    for (int i = 0; i < 5; ++i) {
        const uint32_t before = line.side.ComTxBytes;
        line.WaitSent();
        REQUIRE(ComTick(line.side));
        onLine += line.Drain(line.side.ComTxBytes - before);
    }
    CHECK(line.side.ComTxBytes == 5u * TestBlockBytes);
    CHECK(onLine.size() == line.side.ComTxBytes);
    CHECK(CountingFault(onLine, 0) == "");
    CHECK(line.side.ComPattern == 5u * TestBlockWords);
    CHECK(line.seen.taken.size() == 5);
    CHECK(line.seen.TakenFault() == "");

    // What the far end sends is read and handed to the observer as it came.
    const std::string back = "from the far end";
    REQUIRE(zt::test::WriteAll(line.pty->master(), back.data(), back.size()) == back.size());
    line.side.ComTestOn = false;
    for (int i = 0; i < 500 && line.side.ComRxBytes < back.size(); ++i) {
        ComTick(line.side);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    CHECK(line.side.ComRxBytes == back.size());
    CHECK(line.seen.received == back);
    CHECK(line.side.ComTxBytes == 5u * TestBlockBytes);

    // Starting again begins the words at 0.
    ComTestStart(line.side);
    line.WaitSent();
    REQUIRE(ComTick(line.side));
    CHECK(CountingFault(line.Drain(TestBlockBytes), 0) == "");
}

TEST_CASE("a block the port does not take whole is finished before the next; the line has no gap") {
    using S = TScriptedWrites;
    struct Row {
        const char* name;
        std::deque<int> caps;
    };
    const Row rows[] = {
        {"refused while the previous write runs", {0, 0, S::Pass, 0, S::Pass, S::Pass}},
        {"cut short by the write timeouts", {3000, S::Pass, S::Pass}},
        {"cut twice within one block", {1000, 0, 5000, S::Pass, S::Pass}},
        {"one byte, then refused, then whole", {1, 0, S::Pass, S::Pass}},
    };
    for (const Row& row : rows) {
        INFO(row.name);
        Line line;
        TScriptedWrites io(row.caps);
        line.side.ComTestOn = true;
        std::string onLine;
        for (size_t i = 0; i < row.caps.size() + 2; ++i) {
            const uint32_t before = line.side.ComTxBytes;
            line.WaitSent();
            REQUIRE(ComTick(line.side, io));
            onLine += line.Drain(line.side.ComTxBytes - before);
        }
        CHECK(onLine.size() == line.side.ComTxBytes);
        CHECK(line.side.ComTxBytes % 4 == 0);
        CHECK(CountingFault(onLine, 0) == "");
        CHECK(line.side.ComPattern * 4 >= line.side.ComTxBytes);
        CHECK(line.seen.TakenFault() == "");
        // Nothing more arrived than was counted.
        char extra;
        CHECK(::read(line.pty->master(), &extra, 1) < 0);
    }
}

TEST_CASE(
    "a block goes out only while fewer than 4096 bytes wait; a read asks for what is queued") {
    struct Row {
        DWORD outQue;
        DWORD inQue;
        bool testOn;
        int writes;
        int reads;
        DWORD asked;
    };
    const Row rows[] = {
        {0, 0, true, 1, 0, 0},          {4095, 0, true, 1, 0, 0},
        {4096, 0, true, 0, 0, 0},       {65536, 0, true, 0, 0, 0},
        {0, 0, false, 0, 0, 0},         {0, 1, false, 0, 1, 1},
        {4096, 5000, true, 0, 1, 5000}, {0, 100000, true, 1, 1, RxBufferBytes},
    };
    // Queue counts a pty cannot be made to report: the port is scripted at the call level.
    ComOpened = true;
    for (const Row& row : rows) {
        CAPTURE(row.outQue);
        CAPTURE(row.inQue);
        CAPTURE(row.testOn);
        TComSide side;
        side.TxBlock = TxBlock;
        side.RxBuffer = RxBuffer;
        side.ComTestOn = row.testOn;
        TScriptedQueues io;
        io.stat.cbOutQue = row.outQue;
        io.stat.cbInQue = row.inQue;
        CHECK(ComTick(side, io));
        CHECK(io.writes == row.writes);
        CHECK(side.ComTxBytes == uint32_t(row.writes * TestBlockBytes));
        CHECK(side.ComPattern == uint32_t(row.writes * TestBlockWords));
        CHECK(io.reads == row.reads);
        CHECK(io.lastReadAsked == row.asked);
    }
    ComOpened = false;

    TComSide closed;
    TScriptedQueues io;
    closed.ComTestOn = true;
    CHECK_FALSE(ComTick(closed, io));
    CHECK(io.writes == 0);
}

TEST_CASE("a port that hangs up is reported once per loss, and the tick stays quiet") {
    for (int loss = 0; loss < 2; ++loss) {
        CAPTURE(loss);
        Line line;
        line.side.ComTestOn = true;
        REQUIRE(ComTick(line.side));
        line.pty->closeMaster();
        // The layer learns of the hang-up from its own thread; the tick finds it soon after.
        for (int i = 0; i < 1000 && line.notes.empty(); ++i) {
            ComTick(line.side);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int i = 0; i < 20; ++i)
            CHECK(ComTick(line.side));
        REQUIRE(line.notes.size() == 1);
        CHECK(line.notes[0] == TTickNote::PortLost);
        CHECK(line.side.PortLost);
        CHECK(line.side.ComTxBytes == uint32_t(TestBlockBytes));
    }
}

TEST_CASE("only the errors of a vanished device count as a lost port") {
    CHECK(ComErrorMeansGone(ERROR_DEVICE_REMOVED));
    CHECK(ComErrorMeansGone(ERROR_GEN_FAILURE));
    CHECK_FALSE(ComErrorMeansGone(ERROR_INVALID_HANDLE));
    CHECK_FALSE(ComErrorMeansGone(ERROR_INVALID_PARAMETER));
}
