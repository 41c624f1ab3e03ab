// The serial module on Wine's Win32 communications calls, against a pty registered as COM5
// whose far end is COM6. Where Wine does not do what Windows does, the case says so and
// checks Windows' answer when the program runs on Windows.
#include <doctest/doctest.h>

#include "platform/process/host_system.h"
#include "serial/ComPort.h"
#include "support/com_pair_win.h"

#include <cstdio>
#include <string>

namespace {

DCB ReadBack(HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(port, &dcb);
    return dcb;
}

bool StillOpen(HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return GetCommState(port, &dcb) != FALSE;
}

} // namespace

TEST_CASE("open applies the settings and close releases") {
    UseStartupSettings();
    REQUIRE(ComOpen(kPortUnderTest));
    CHECK(ComOpened);
    const HANDLE port = ComHandle;
    CHECK(port != INVALID_HANDLE_VALUE);
    const DCB dcb = ReadBack(port);
    CHECK_EQ(dcb.BaudRate, 1000000u);
    CHECK_EQ(int(dcb.ByteSize), 8);
    CHECK_EQ(int(dcb.Parity), NOPARITY);
    CHECK_EQ(int(dcb.StopBits), ONESTOPBIT);
    CHECK_EQ(dcb.fOutxCtsFlow, 1u);
    CHECK_EQ(dcb.fRtsControl, DWORD(RTS_CONTROL_ENABLE));

    // The open leaves the timeouts alone; they arrive only through ComSetTimeouts.
    CHECK(ComSetTimeouts());
    COMMTIMEOUTS t{};
    CHECK(GetCommTimeouts(port, &t));
    CHECK_EQ(t.ReadIntervalTimeout, 10u);
    CHECK_EQ(t.ReadTotalTimeoutMultiplier, 1u);
    CHECK_EQ(t.ReadTotalTimeoutConstant, 10u);
    CHECK_EQ(t.WriteTotalTimeoutMultiplier, 1u);
    CHECK_EQ(t.WriteTotalTimeoutConstant, 0u);

    ComClose();
    CHECK(!ComOpened);
    CHECK(ComHandle == INVALID_HANDLE_VALUE);
    CHECK(!StillOpen(port));
    ComClose();
    CHECK(!ComOpened);
    CHECK(!ComSetState());
    CHECK(!ComSetTimeouts());
    CHECK(!ComWrite("x", 1));
}

TEST_CASE("a port that does not exist ends closed") {
    UseStartupSettings();
    REQUIRE(ComOpen(kPortUnderTest));
    const HANDLE previous = ComHandle;
    CHECK(!ComOpen("COM99"));
    CHECK_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    CHECK(ComHandle == INVALID_HANDLE_VALUE);
    CHECK(!ComOpened);
    CHECK(!StillOpen(previous));
}

TEST_CASE("bytes cross the line both ways") {
    UseStartupSettings();
    TFarEnd farEnd;
    REQUIRE(farEnd.Valid());
    REQUIRE(ComOpen(kPortUnderTest));
    REQUIRE(ComSetTimeouts());

    const std::string block = Pattern(8192, 1);
    DWORD written = 0;
    CHECK(ComWrite(block.data(), static_cast<int32_t>(block.size()), &written));
    CHECK_EQ(written, 8192u);
    CHECK(farEnd.Read(block.size()) == block);

    // The pty reports at most 4095 queued bytes, so the reply stays below that.
    const std::string reply = Pattern(3000, 7);
    CHECK(farEnd.Write(reply));
    CHECK_EQ(WaitForInput(ComHandle, DWORD(reply.size())), DWORD(reply.size()));
    std::string in(32769, '\0');
    DWORD got = 0;
    CHECK(ComRead(in.data(), DWORD(reply.size()), &got));
    CHECK_EQ(got, DWORD(reply.size()));
    CHECK(in.substr(0, got) == reply);
    ComClose();
}

TEST_CASE("refused settings leave the port held") {
    struct Refusal {
        const char* what;
        void (*spoil)(DCB&);
    };
    // Values that Windows' own serial driver refuses too.
    const Refusal refusals[] = {
        {"9 data bits", [](DCB& d) { d.ByteSize = 9; }},
        {"4 data bits", [](DCB& d) { d.ByteSize = 4; }},
        {"parity 5", [](DCB& d) { d.Parity = 5; }},
        {"stop bits 3", [](DCB& d) { d.StopBits = 3; }},
        {"DTR mode 3", [](DCB& d) { d.fDtrControl = 3; }},
    };
    TFarEnd farEnd;
    REQUIRE(farEnd.Valid());
    for (const Refusal& r : refusals) {
        INFO(r.what);
        UseStartupSettings();
        r.spoil(ComDCB);
        CHECK(!ComOpen(kPortUnderTest));
        CHECK(!ComOpened);
        const HANDLE held = ComHandle;
        CHECK(held != INVALID_HANDLE_VALUE);
        CHECK(StillOpen(held));
        // Held: the other routines still work on the handle.
        CHECK(!ComSetState());
        CHECK(ComSetTimeouts());
        const std::string bytes = Pattern(100, 3);
        CHECK(ComWrite(bytes.data(), 100));
        CHECK(farEnd.Read(bytes.size()) == bytes);

        // The next open releases the held handle before it opens again.
        UseStartupSettings();
        CHECK(ComOpen(kPortUnderTest));
        CHECK(ComOpened);
        CHECK((ComHandle == held || !StillOpen(held)));
        ComClose();

        r.spoil(ComDCB);
        CHECK(!ComOpen(kPortUnderTest));
        const HANDLE heldAgain = ComHandle;
        ComClose();
        CHECK(ComHandle == INVALID_HANDLE_VALUE);
        CHECK(!StillOpen(heldAgain));
    }
}

TEST_CASE("wine differs from windows here") {
    const bool wine = platform::RunningUnderWine();
    std::printf("  running under %s\n", wine ? "Wine" : "Windows");
    UseStartupSettings();
    REQUIRE(ComOpen(kPortUnderTest));

    {
        // Windows opens a port for one handle only and answers ERROR_ACCESS_DENIED to a second
        // open; Wine lets it through.
        INFO("second exclusive open");
        const std::string path = std::string("\\\\?\\") + kPortUnderTest;
        SetLastError(ERROR_SUCCESS);
        HANDLE second = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
        if (wine) {
            CHECK(second != INVALID_HANDLE_VALUE);
        } else {
            CHECK(second == INVALID_HANDLE_VALUE);
            CHECK_EQ(error, DWORD(ERROR_ACCESS_DENIED));
        }
    }
    {
        // A rate the device cannot do must be refused, not changed. Wine accepts 250000 and
        // sets 38400; Windows either applies it or refuses it.
        INFO("250000 baud");
        ComDCB.BaudRate = 250000;
        const bool accepted = ComSetState();
        const DWORD applied = ReadBack(ComHandle).BaudRate;
        if (wine) {
            CHECK(accepted);
            CHECK(applied != 250000u);
        } else {
            CHECK((!accepted || applied == 250000u));
        }
        UseStartupSettings();
        CHECK(ComSetState());
    }
    {
        // Windows' serial driver takes 1.5 stop bits only with 5 data bits; Wine accepts them
        // with 8 and sets 2.
        INFO("1.5 stop bits with 8 data bits");
        ComDCB.StopBits = ONE5STOPBITS;
        const bool accepted = ComSetState();
        const int applied = ReadBack(ComHandle).StopBits;
        if (wine) {
            CHECK(accepted);
            CHECK_EQ(applied, TWOSTOPBITS);
        } else {
            CHECK((!accepted || applied == ONE5STOPBITS));
        }
        UseStartupSettings();
        CHECK(ComSetState());
    }
    {
        // The window sets RTS and DTR only through the DCB, which Wine applies; the direct
        // modem-line calls fail on Wine's pty with ERROR_NOT_SUPPORTED and work on Windows.
        INFO("modem-line call");
        SetLastError(ERROR_SUCCESS);
        const BOOL ok = EscapeCommFunction(ComHandle, SETRTS);
        if (wine) {
            CHECK(!ok);
            CHECK_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
        } else {
            CHECK(ok);
        }
    }
    ComClose();
}
