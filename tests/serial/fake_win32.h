// A recording stand-in for the Win32 calls the serial routines are written against. It
// keeps every call with its arguments and answers from a script, so a test can state which
// calls were made, in which order, and that none was made where none is allowed.
#pragma once

#include "platform/win32_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct Call {
    std::string name;
    HANDLE handle = nullptr;
    // The port state as the call found it: shows what the routine had done before it.
    HANDLE comHandleDuring = nullptr;
    bool comOpenedDuring = false;

    std::string path;
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = 0;
    DWORD flags = 0;
    bool securityNull = false;
    bool templateNull = false;

    DWORD inQueue = 0;
    DWORD outQueue = 0;

    const void* record = nullptr; // the DCB or COMMTIMEOUTS handed over
    DWORD baudRate = 0;
    COMMTIMEOUTS timeouts{};

    const void* buffer = nullptr;
    DWORD count = 0;
    bool countPlaceNull = false;
    bool overlappedNull = false;

    bool errorsNull = false;
    bool statNull = false;
};

// What WriteFile reports as written: the whole count, or leave the caller's place as it
// was, as a failing driver may; any other value is reported as it is.
inline constexpr int64_t AllBytes = -1;
inline constexpr int64_t LeaveCount = -2;

struct Script {
    bool createFails = false;
    BOOL setupComm = TRUE;
    BOOL setCommState = TRUE;
    BOOL setCommTimeouts = TRUE;
    BOOL closeHandle = TRUE;
    BOOL writeFile = TRUE;
    int64_t writeTakes = AllBytes;
    BOOL readFile = FALSE;
    DWORD readGives = 0;
};

extern std::vector<Call> calls;
extern Script script;

// The handle the n-th successful CreateFileA since Reset() gives, counting from 1.
HANDLE OpenedHandle(int n);
void Reset();
std::vector<std::string> Names();

} // namespace fake
