// The serial routines' contract with the Win32 layer, call by call: which calls they make,
// in which order, with which arguments, what they make of each answer, and where they
// must make none.
#include "fake_win32.h"
#include "serial/ComPort.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

namespace {

// Held is the state between the other two: a handle exists but ComOpened is false, as after an
// open whose settings were refused.
enum class Port { Closed, Held, Open };

// A handle that no scripted open gives out, so a call on it can only come from the state a
// test started in.
HANDLE const EarlierHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x900));

// Writes the module's globals directly, so reaching a state records no call.
void Enter(Port state) {
    ComHandle = state == Port::Closed ? INVALID_HANDLE_VALUE : EarlierHandle;
    ComOpened = state == Port::Open;
}

// As text, so that a failure names the state, including the one no routine may leave behind.
std::string StateNow() {
    if (ComHandle == INVALID_HANDLE_VALUE) return ComOpened ? "open without a handle" : "Closed";
    return ComOpened ? "Open" : "Held";
}

// The words must match those of StateNow(), since REQUIRE_STATE compares the two as text.
std::string Name(Port p) {
    switch (p) {
    case Port::Closed:
        return "Closed";
    case Port::Held:
        return "Held";
    case Port::Open:
        return "Open";
    }
    // Reached only by a value outside the enum, and equal to nothing StateNow() returns.
    return "?";
}

using Names = std::vector<std::string>;

Names CallNames() {
    return fake::Names();
}

// A macro and not a function, so that a failure is reported at the line of the test that used it.
#define REQUIRE_STATE(expected) REQUIRE_EQ(StateNow(), Name(expected))

// The state every case starts from: no port, the module's own sizes and settings, and a
// stand-in with no call recorded.
struct TFreshPort {
    // doctest builds the fixture anew each time it runs a case, and it runs a case again for each
    // further subcase. Every table row below therefore starts from these values, even though the
    // routines work on globals that the previous row changed.
    TFreshPort() {
        fake::Reset();
        Enter(Port::Closed);
        ComInQueueSize = 65536;
        ComOutQueueSize = 65536;
        ComDCB = DCB{};
        ComDCB.DCBlength = sizeof(DCB);
        ComDCB.BaudRate = 1000000;
        ComDCB.ByteSize = 8;
        // In member order: read interval 10, read multiplier 1, read constant 10, write multiplier
        // 1, write constant 0.
        ComTimeouts = COMMTIMEOUTS{10, 1, 10, 1, 0};
    }
};

} // namespace

TEST_CASE_FIXTURE(TFreshPort, "open makes the calls with their arguments") {
    // These values differ from the fixture's and from each other, so a routine that used fixed
    // sizes or swapped the two queues would be caught.
    ComInQueueSize = 4096;
    ComOutQueueSize = 1234;
    ComDCB.BaudRate = 250000;

    REQUIRE(ComOpen("COM5"));

    REQUIRE_EQ(CallNames(), Names({"CreateFileA", "SetupComm", "SetCommState"}));
    const fake::Call& create = fake::calls[0];
    REQUIRE_EQ(create.path, std::string("\\\\?\\COM5"));
    REQUIRE_EQ(create.access, GENERIC_READ | GENERIC_WRITE);
    REQUIRE_EQ(create.share, DWORD(0));
    REQUIRE(create.securityNull);
    REQUIRE_EQ(create.disposition, DWORD(OPEN_EXISTING));
    REQUIRE_EQ(create.flags, DWORD(FILE_ATTRIBUTE_NORMAL));
    REQUIRE(create.templateNull);

    const fake::Call& setup = fake::calls[1];
    REQUIRE_EQ(setup.handle, fake::OpenedHandle(1));
    // ComHandle is already set when the first call after the open arrives, so a later refusal
    // leaves the handle where ComClose can find it.
    REQUIRE_EQ(setup.comHandleDuring, fake::OpenedHandle(1));
    REQUIRE_EQ(setup.inQueue, DWORD(4096));
    REQUIRE_EQ(setup.outQueue, DWORD(1234));

    const fake::Call& state = fake::calls[2];
    REQUIRE_EQ(state.handle, fake::OpenedHandle(1));
    // Compares addresses: the routine must hand over the global ComDCB itself and not a copy of
    // it.
    REQUIRE_EQ(state.record, static_cast<const void*>(&ComDCB));
    REQUIRE_EQ(state.baudRate, DWORD(250000));
    // Not open until the settings are in.
    REQUIRE(!state.comOpenedDuring);

    REQUIRE_EQ(ComHandle, fake::OpenedHandle(1));
    REQUIRE_STATE(Port::Open);
}

// The result hangs on CreateFileA and SetCommState. A refused SetupComm changes neither the
// outcome nor the calls that follow, while refused settings make the open fail with the handle
// still kept.
TEST_CASE_FIXTURE(TFreshPort, "open outcome") {
    const Names all{"CreateFileA", "SetupComm", "SetCommState"};
    const struct {
        const char* name;
        bool createFails;
        BOOL setupComm;
        BOOL setCommState;
        bool result;
        Port after;
        std::vector<std::string> calls;
    } rows[] = {
        {"all accepted", false, TRUE, TRUE, true, Port::Open, all},
        {"no such device", true, TRUE, TRUE, false, Port::Closed, Names{"CreateFileA"}},
        {"queue sizes refused", false, FALSE, TRUE, true, Port::Open, all},
        {"settings refused", false, TRUE, FALSE, false, Port::Held, all},
        {"both refused", false, FALSE, FALSE, false, Port::Held, all},
    };
    for (const auto& row : rows) {
        // One pass through the case enters one subcase, so the loop runs again from a fresh
        // fixture for each row.
        SUBCASE(row.name) {
            const bool createFails = row.createFails;
            const BOOL setupComm = row.setupComm;
            const BOOL setCommState = row.setCommState;
            const bool result = row.result;
            const Port after = row.after;
            const std::vector<std::string> calls = row.calls;
            fake::script.createFails = createFails;
            fake::script.setupComm = setupComm;
            fake::script.setCommState = setCommState;

            REQUIRE_EQ(ComOpen("COM5"), result);

            REQUIRE_EQ(CallNames(), calls);
            REQUIRE_STATE(after);
            // The handle kept is the one just opened; the list of calls above has already shown
            // that no CloseHandle followed.
            if (after == Port::Held) REQUIRE_EQ(ComHandle, fake::OpenedHandle(1));
        }
    }
}

// Whatever state the port is in, a new open first lets go of the old handle, with the
// port already marked closed, and only then opens again.
TEST_CASE_FIXTURE(TFreshPort, "reopen") {
    // CloseHandle comes first in both lists, so the old handle is gone even if the device then
    // fails to open. That explains why "device gone" ends Closed and does not fall back to the
    // earlier port.
    const Names full{"CloseHandle", "CreateFileA", "SetupComm", "SetCommState"};
    const Names failedCreate{"CloseHandle", "CreateFileA"};
    const struct {
        const char* name;
        Port before;
        bool createFails;
        BOOL setCommState;
        Port after;
        std::vector<std::string> calls;
    } rows[] = {
        {"open, opens again", Port::Open, false, TRUE, Port::Open, full},
        {"open, device gone", Port::Open, true, TRUE, Port::Closed, failedCreate},
        {"open, settings refused", Port::Open, false, FALSE, Port::Held, full},
        {"held, opens", Port::Held, false, TRUE, Port::Open, full},
        {"held, device gone", Port::Held, true, TRUE, Port::Closed, failedCreate},
        {"held, settings refused again", Port::Held, false, FALSE, Port::Held, full},
    };
    for (const auto& row : rows) {
        SUBCASE(row.name) {
            const Port before = row.before;
            const bool createFails = row.createFails;
            const BOOL setCommState = row.setCommState;
            const Port after = row.after;
            const std::vector<std::string> calls = row.calls;
            Enter(before);
            fake::script.createFails = createFails;
            fake::script.setCommState = setCommState;

            // The return value is tied to the final state: true goes with Open, false with Held as
            // well as Closed.
            REQUIRE_EQ(ComOpen("COM5"), after == Port::Open);

            REQUIRE_EQ(CallNames(), calls);
            // Indexing is sound here because REQUIRE ends the case when the list of calls differs.
            const fake::Call& close = fake::calls[0];
            REQUIRE_EQ(close.handle, EarlierHandle);
            REQUIRE_EQ(close.comHandleDuring, INVALID_HANDLE_VALUE);
            // Marked closed by the time the new open starts.
            REQUIRE(!fake::calls[1].comOpenedDuring);
            REQUIRE_STATE(after);
            if (after != Port::Closed) REQUIRE_EQ(ComHandle, fake::OpenedHandle(1));
        }
    }
}

TEST_CASE_FIXTURE(TFreshPort, "close twice") {
    const struct {
        const char* name;
        Port before;
        BOOL closeHandle;
        // The total over both ComClose() calls of a row, so 1 means that the second call released
        // nothing.
        int closeCalls;
    } rows[] = {
        {"open", Port::Open, TRUE, 1},
        {"held", Port::Held, TRUE, 1},
        {"closed", Port::Closed, TRUE, 0},
        {"open, release refused", Port::Open, FALSE, 1},
    };
    for (const auto& row : rows) {
        SUBCASE(row.name) {
            const Port before = row.before;
            const BOOL closeHandle = row.closeHandle;
            const int closeCalls = row.closeCalls;
            Enter(before);
            fake::script.closeHandle = closeHandle;

            ComClose();
            REQUIRE_STATE(Port::Closed);
            ComClose();
            REQUIRE_STATE(Port::Closed);

            // Parentheses select the vector constructor that takes a count and a value: 0 gives an
            // empty list, 1 gives a single "CloseHandle".
            REQUIRE_EQ(CallNames(), Names(closeCalls, "CloseHandle"));
            if (closeCalls) {
                REQUIRE_EQ(fake::calls[0].handle, EarlierHandle);
                // Taken out of ComHandle before the release, so a failed release leaves nothing
                // behind to release again.
                REQUIRE_EQ(fake::calls[0].comHandleDuring, INVALID_HANDLE_VALUE);
            }
        }
    }
}

// ComSetState and ComSetTimeouts look at the handle, not at ComOpened: they work on a
// held port and make no call without a handle, even when ComOpened says open.
TEST_CASE_FIXTURE(TFreshPort, "apply settings") {
    // The name is a std::string because it is put together at run time, unlike the literals of the
    // other tables.
    struct Row {
        std::string name;
        bool timeouts;
        Port state;
        // Removes the handle after Enter() has set ComOpened, which produces the contradictory
        // state "open without a handle".
        bool handleGone;
        BOOL answer;
        bool result;
    };
    std::vector<Row> rows;
    for (bool timeouts : {false, true}) {
        // The prefix keeps the names distinct between the two rounds. doctest tells subcases on
        // the same line apart by name, so a repeated name would leave a row out.
        const std::string what = timeouts ? "timeouts, " : "state, ";
        rows.push_back({what + "closed", timeouts, Port::Closed, false, TRUE, false});
        rows.push_back({what + "flag open, no handle", timeouts, Port::Open, true, TRUE, false});
        rows.push_back({what + "open, accepted", timeouts, Port::Open, false, TRUE, true});
        rows.push_back({what + "open, refused", timeouts, Port::Open, false, FALSE, false});
        rows.push_back({what + "held, accepted", timeouts, Port::Held, false, TRUE, true});
        rows.push_back({what + "held, refused", timeouts, Port::Held, false, FALSE, false});
    }
    for (const auto& row : rows) {
        SUBCASE(row.name.c_str()) {
            const bool timeouts = row.timeouts;
            const Port state = row.state;
            const bool handleGone = row.handleGone;
            const BOOL answer = row.answer;
            const bool result = row.result;
            Enter(state);
            if (handleGone) ComHandle = INVALID_HANDLE_VALUE;
            // Both answers are scripted alike, as each row calls just one of the two routines.
            fake::script.setCommState = answer;
            fake::script.setCommTimeouts = answer;
            // Differs from the fixture's timeouts, and the write multiplier 7 differs from the
            // constant 3, so old values or swapped members would show.
            ComTimeouts = COMMTIMEOUTS{MAXDWORD, 0, 0, 7, 3};
            const bool openedBefore = ComOpened;

            REQUIRE_EQ(timeouts ? ComSetTimeouts() : ComSetState(), result);

            // Neither routine may change ComOpened: a refusal does not close an open port, and a
            // success does not turn a held port into an open one.
            REQUIRE_EQ(ComOpened, openedBefore);
            if (ComHandle == INVALID_HANDLE_VALUE) {
                REQUIRE_EQ(CallNames(), Names());
                // With no call recorded there is no element 0 to look at below.
                return;
            }
            REQUIRE_EQ(CallNames(), Names{timeouts ? "SetCommTimeouts" : "SetCommState"});
            const fake::Call& c = fake::calls[0];
            REQUIRE_EQ(c.handle, EarlierHandle);
            if (timeouts) {
                REQUIRE_EQ(c.record, static_cast<const void*>(&ComTimeouts));
                REQUIRE_EQ(c.timeouts.ReadIntervalTimeout, MAXDWORD);
                REQUIRE_EQ(c.timeouts.WriteTotalTimeoutMultiplier, DWORD(7));
                REQUIRE_EQ(c.timeouts.WriteTotalTimeoutConstant, DWORD(3));
            } else {
                REQUIRE_EQ(c.record, static_cast<const void*>(&ComDCB));
            }
        }
    }
}

// Success is judged by the count and not by what WriteFile returns. A FALSE with all 8192 bytes
// taken is a success, while a TRUE with 3000 of 8192 is a failure. Any shortfall is followed by
// one ClearCommError, and a write refused for its arguments or for lack of a handle makes no call
// at all.
TEST_CASE_FIXTURE(TFreshPort, "write") {
    const Names none;
    const Names whole{"WriteFile"};
    const Names cut{"WriteFile", "ClearCommError"};
    const int64_t All = fake::AllBytes;
    const int64_t Keep = fake::LeaveCount;
    // clang-format off
    // clang-format on
    const struct {
        const char* name;
        Port state;
        bool nullBuffer;
        int count;
        // False passes a null pointer as the third argument; written is then not compared.
        bool askWritten;
        BOOL writeFile;
        int64_t takes;
        bool result;
        std::vector<std::string> calls;
        // What the caller must find in its variable, which is 0 for the rows that never reach
        // WriteFile.
        unsigned written;
    } rows[] = {
        {"no port", Port::Closed, false, 8192, true, TRUE, All, false, none, 0u},
        {"null buffer", Port::Open, true, 8192, true, TRUE, All, false, none, 0u},
        {"count 0", Port::Open, false, 0, true, TRUE, All, false, none, 0u},
        {"every byte", Port::Open, false, 8192, true, TRUE, All, true, whole, 8192u},
        {"every byte, held", Port::Held, false, 8192, true, TRUE, All, true, whole, 8192u},
        {"every byte, call false", Port::Open, false, 8192, true, FALSE, All, true, whole, 8192u},
        {"cut short", Port::Open, false, 8192, true, TRUE, int64_t(3000), false, cut, 3000u},
        {"cut short, no place", Port::Open, false, 8192, false, TRUE, int64_t(3000), false, cut,
         0u},
        {"failed, count zeroed", Port::Open, false, 8192, true, FALSE, int64_t(0), false, cut, 0u},
        {"failed, count untouched", Port::Open, false, 8192, true, FALSE, Keep, false, cut, 0u},
        {"one byte", Port::Open, false, 1, true, TRUE, All, true, whole, 1u},
    };
    for (const auto& row : rows) {
        SUBCASE(row.name) {
            const Port state = row.state;
            const bool nullBuffer = row.nullBuffer;
            const int count = row.count;
            const bool askWritten = row.askWritten;
            const BOOL writeFile = row.writeFile;
            const int64_t takes = row.takes;
            const bool result = row.result;
            const std::vector<std::string> calls = row.calls;
            const unsigned written = row.written;
            Enter(state);
            fake::script.writeFile = writeFile;
            fake::script.writeTakes = takes;
            static uint8_t block[8192];
            const void* buffer = nullBuffer ? nullptr : block;
            // A stale value in the caller's place must not survive any outcome.
            DWORD reported = 0xDEADBEEF;

            REQUIRE_EQ(ComWrite(buffer, count, askWritten ? &reported : nullptr), result);

            REQUIRE_EQ(CallNames(), calls);
            if (askWritten) REQUIRE_EQ(reported, DWORD(written));
            REQUIRE_STATE(state);
            if (calls.empty()) return;
            const fake::Call& w = fake::calls[0];
            REQUIRE_EQ(w.handle, EarlierHandle);
            REQUIRE_EQ(w.buffer, static_cast<const void*>(block));
            REQUIRE_EQ(w.count, DWORD(count));
            // Holds for "cut short, no place" as well: ComWrite needs a count of its own to notice
            // a short write when the caller asked for none.
            REQUIRE(!w.countPlaceNull);
            REQUIRE(w.overlappedNull);
            if (calls.size() > 1) {
                const fake::Call& clear = fake::calls[1];
                REQUIRE_EQ(clear.handle, EarlierHandle);
                REQUIRE(!clear.errorsNull);
                // The status record is optional in ClearCommError, and the call is made here
                // without it.
                REQUIRE(clear.statNull);
            }
        }
    }
}

// The serial timer's read: one ReadFile on the port's handle, whatever state the port is
// in, whose result and count reach the caller unchanged.
TEST_CASE_FIXTURE(TFreshPort, "read") {
    // clang-format off
    // clang-format on
    const struct {
        const char* name;
        Port state;
        BOOL readFile;
        // May exceed the 3000 bytes asked for, as 4095 does in "data"; the count must then arrive
        // as given and not cut down to the request.
        unsigned gives;
    } rows[] = {
        {"data", Port::Open, TRUE, 4095u},    {"nothing came", Port::Open, TRUE, 0u},
        {"failed", Port::Open, FALSE, 0u},    {"held", Port::Held, TRUE, 17u},
        {"no port", Port::Closed, FALSE, 0u},
    };
    for (const auto& row : rows) {
        SUBCASE(row.name) {
            const Port state = row.state;
            const BOOL readFile = row.readFile;
            const unsigned gives = row.gives;
            Enter(state);
            // Read from the global after Enter(), so for "no port" it is INVALID_HANDLE_VALUE, and
            // the call is expected to go out with that value.
            const HANDLE port = ComHandle;
            fake::script.readFile = readFile;
            fake::script.readGives = gives;
            static uint8_t buffer[32769];
            // Not a count that any row gives, so a ComRead that did not pass the count on would be
            // noticed even where 0 is expected.
            DWORD got = 0xDEADBEEF;

            // A successful read of 0 bytes is true: unlike ComWrite, ComRead takes its result from
            // the call and not from the count.
            REQUIRE_EQ(ComRead(buffer, 3000, &got), readFile != FALSE);

            REQUIRE_EQ(CallNames(), Names{"ReadFile"});
            REQUIRE_EQ(got, DWORD(gives));
            REQUIRE_STATE(state);
            const fake::Call& r = fake::calls[0];
            REQUIRE_EQ(r.handle, port);
            REQUIRE_EQ(r.buffer, static_cast<const void*>(buffer));
            REQUIRE_EQ(r.count, DWORD(3000));
            REQUIRE(!r.countPlaceNull);
            REQUIRE(r.overlappedNull);
        }
    }
}
