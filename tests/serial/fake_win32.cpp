#include "fake_win32.h"

#include "platform/serial/port_io.h"
#include "serial/ComPort.h"

namespace fake {

std::vector<Call> calls;
Script script;

namespace {

// Counts successful opens only; a scripted failure uses up no number.
int opened = 0;

// The reference points into the vector and holds until the next call is recorded, so callers fill
// in their arguments straight away.
Call& Record(const char* name, HANDLE h) {
    Call c;
    c.name = name;
    c.handle = h;
    c.comHandleDuring = ComHandle;
    c.comOpenedDuring = ComOpened;
    calls.push_back(c);
    return calls.back();
}

} // namespace

HANDLE OpenedHandle(int n) {
    // Never dereferenced, just recognizable: the first open gives 0x1001.
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x1000 + n));
}

void Reset() {
    calls.clear();
    script = Script{};
    // Restarts the numbering, so the next successful open gives OpenedHandle(1) again.
    opened = 0;
}

std::vector<std::string> Names() {
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (const Call& c : calls)
        names.push_back(c.name);
    return names;
}

} // namespace fake

using fake::Record;
using fake::script;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPVOID lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    fake::Call& c = Record("CreateFileA", nullptr);
    // A std::string must not be built from a null pointer, so a null name is kept as empty.
    c.path = lpFileName ? lpFileName : "";
    c.access = dwDesiredAccess;
    c.share = dwShareMode;
    c.securityNull = lpSecurityAttributes == nullptr;
    c.disposition = dwCreationDisposition;
    c.flags = dwFlagsAndAttributes;
    c.templateNull = hTemplateFile == nullptr;
    if (script.createFails) return INVALID_HANDLE_VALUE;
    return fake::OpenedHandle(++fake::opened);
}

BOOL CloseHandle(HANDLE hObject) {
    Record("CloseHandle", hObject);
    return script.closeHandle;
}

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) {
    fake::Call& c = Record("SetupComm", hFile);
    c.inQueue = dwInQueue;
    c.outQueue = dwOutQueue;
    return script.setupComm;
}

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB) {
    Record("GetCommState", hFile).record = lpDCB;
    // Always fails and leaves the caller's record unfilled.
    return FALSE;
}

BOOL SetCommState(HANDLE hFile, LPDCB lpDCB) {
    fake::Call& c = Record("SetCommState", hFile);
    c.record = lpDCB;
    // Copied at the time of the call, because the pointer kept above leads to a record that may
    // change later.
    if (lpDCB) c.baudRate = lpDCB->BaudRate;
    return script.setCommState;
}

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    Record("GetCommTimeouts", hFile).record = lpCommTimeouts;
    return FALSE;
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    fake::Call& c = Record("SetCommTimeouts", hFile);
    c.record = lpCommTimeouts;
    if (lpCommTimeouts) c.timeouts = *lpCommTimeouts;
    return script.setCommTimeouts;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped) {
    fake::Call& c = Record("WriteFile", hFile);
    c.buffer = lpBuffer;
    c.count = nNumberOfBytesToWrite;
    c.countPlaceNull = lpNumberOfBytesWritten == nullptr;
    c.overlappedNull = lpOverlapped == nullptr;
    // The count is independent of the return value, so a script can combine FALSE with a full
    // count. With writeTakes at 3000, a request for 8192 reports 3000; with LeaveCount the
    // caller's variable is not written at all.
    if (lpNumberOfBytesWritten && script.writeTakes != fake::LeaveCount)
        *lpNumberOfBytesWritten = script.writeTakes == fake::AllBytes
                                      ? nNumberOfBytesToWrite
                                      : static_cast<DWORD>(script.writeTakes);
    return script.writeFile;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped) {
    fake::Call& c = Record("ReadFile", hFile);
    c.buffer = lpBuffer;
    c.count = nNumberOfBytesToRead;
    c.countPlaceNull = lpNumberOfBytesRead == nullptr;
    c.overlappedNull = lpOverlapped == nullptr;
    // Not limited to the requested size, and no bytes are put into the buffer.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = script.readGives;
    return script.readFile;
}

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat) {
    fake::Call& c = Record("ClearCommError", hFile);
    c.errorsNull = lpErrors == nullptr;
    c.statNull = lpStat == nullptr;
    // Success with a framing error reported, whatever the script says.
    if (lpErrors) *lpErrors = CE_FRAME;
    return TRUE;
}

// The serial routines must never consult the system's error code; recording these makes
// any such call show up in a test's list of calls.
DWORD GetLastError() {
    Record("GetLastError", nullptr);
    return ERROR_GEN_FAILURE;
}

void SetLastError(DWORD) {
    Record("SetLastError", nullptr);
}

// The serial module sets the layer's queue floor as it loads, before any test runs; a
// stand-in without queues has nothing to record.
void platform::SetCommQueueFloor(DWORD) {}

// The runner's full-pace sender waits on the layer's own queue; the serial routines never do.
BOOL platform::PortWaitWritable(HANDLE, DWORD, DWORD) {
    return TRUE;
}

// The POSIX port calls are the plain synchronous Win32 calls, so here they reach the
// recording stand-ins below as the real ones reach the layer.
const DWORD platform::PortOpenAttributes = FILE_ATTRIBUTE_NORMAL;

BOOL platform::PortWrite(HANDLE port, const void* buffer, DWORD count, DWORD* written) {
    return WriteFile(port, buffer, count, written, nullptr);
}

BOOL platform::PortRead(HANDLE port, void* buffer, DWORD count, DWORD* got, DWORD) {
    return ReadFile(port, buffer, count, got, nullptr);
}

void platform::PortEndIo(HANDLE) {}
