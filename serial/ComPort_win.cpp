// Windows' driver keeps a synchronous write until the line has taken every byte, which with
// CTS holding the line or with no write timeouts may be for ever, and a block at 1 Mbaud
// already takes longer than the window can spare. So the port is opened for overlapped I/O:
// a write is handed to the driver and left to run, and the module's one block buffer plays
// the transmit queue that the POSIX Win32 layer keeps itself.
#include "serial/ComPort.h"
#include "serial/ComPort_io.h"

#include <vector>

const DWORD ComOpenAttributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED;

namespace {

// A read asks for no more than the input queue holds and so is done at once; the bound only
// guards against a driver whose count runs ahead of what it can hand over.
constexpr DWORD kReadBoundMs = 20;

struct TFlight {
    HANDLE port = INVALID_HANDLE_VALUE; // the handle the write runs on, while one runs
    OVERLAPPED ov{};
    std::vector<char> block;
    DWORD sent = 0; // bytes of block that earlier parts of the flight put on the line
};

TFlight Tx;
OVERLAPPED RxOv{};

HANDLE Event(OVERLAPPED& ov) {
    // Manual reset, as GetOverlappedResult expects of an event it waits on.
    if (ov.hEvent == nullptr) ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return ov.hEvent;
}

void ReleaseEvent(OVERLAPPED& ov) {
    if (ov.hEvent != nullptr) CloseHandle(ov.hEvent);
    ov.hEvent = nullptr;
}

// Hands the rest of the block to the driver; false when the driver refused it outright.
bool Launch() {
    HANDLE event = Event(Tx.ov);
    if (event == nullptr) return false;
    Tx.ov = OVERLAPPED{};
    Tx.ov.hEvent = event;
    const DWORD rest = static_cast<DWORD>(Tx.block.size()) - Tx.sent;
    if (!WriteFile(ComHandle, Tx.block.data() + Tx.sent, rest, nullptr, &Tx.ov) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    Tx.port = ComHandle;
    return true;
}

// True when no write runs any more. A write that the port's write timeouts ended short has
// its rest handed back to the driver here: the block was counted as written when it was
// taken, and the count must not run ahead of the line.
bool FlightOver() {
    if (Tx.port == INVALID_HANDLE_VALUE) return true;
    DWORD done = 0;
    const BOOL ok = GetOverlappedResult(Tx.port, &Tx.ov, &done, FALSE);
    if (!ok && GetLastError() == ERROR_IO_INCOMPLETE) return false;
    Tx.port = INVALID_HANDLE_VALUE;
    Tx.sent += done;
    // A failed write (a device gone) is not tried again: the next block starts afresh.
    if (!ok || Tx.sent >= Tx.block.size()) return true;
    return !Launch();
}

} // namespace

void ComEndIo(HANDLE port) {
    if (Tx.port == port) {
        CancelIoEx(port, &Tx.ov);
        DWORD done = 0;
        // Cancelled, the write ends at once; until it has, the driver may still use the block.
        GetOverlappedResult(port, &Tx.ov, &done, TRUE);
        Tx.port = INVALID_HANDLE_VALUE;
    }
    ReleaseEvent(Tx.ov);
    ReleaseEvent(RxOv);
}

// written counts a block when the driver takes it into flight, as the POSIX layer counts
// bytes taken into its transmit queue. A flight that the port's write timeouts cut short has
// its rest handed back to the driver at the next call, so every counted byte reaches the
// line once it flows and a counter summed from written matches what crossed when the flight
// ends; only closing the port drops a rest, as closing drops a driver's queue. While a
// flight runs no other block is taken (written 0, false), which bounds what waits for the
// line to one block even where the driver reports no transmit queue.
bool ComWrite(const void* buffer, int32_t count, DWORD* written) {
    DWORD local = 0;
    DWORD& n = written ? *written : local;
    n = 0;
    if (ComHandle == INVALID_HANDLE_VALUE || buffer == nullptr || count == 0) return false;
    if (FlightOver()) {
        const char* bytes = static_cast<const char*>(buffer);
        Tx.block.assign(bytes, bytes + count);
        Tx.sent = 0;
        if (Launch()) {
            n = static_cast<DWORD>(count);
            return true;
        }
    }
    DWORD errors = 0;
    ClearCommError(ComHandle, &errors, nullptr);
    return false;
}

bool ComRead(void* buffer, DWORD count, DWORD* got) {
    DWORD local = 0;
    DWORD& n = got ? *got : local;
    n = 0;
    HANDLE event = Event(RxOv);
    if (ComHandle == INVALID_HANDLE_VALUE || event == nullptr) return false;
    RxOv = OVERLAPPED{};
    RxOv.hEvent = event;
    if (!ReadFile(ComHandle, buffer, count, nullptr, &RxOv) && GetLastError() != ERROR_IO_PENDING)
        return false;
    // Like a read timeout: what has come by then is the read's result.
    bool cut = false;
    if (WaitForSingleObject(event, kReadBoundMs) != WAIT_OBJECT_0) {
        CancelIoEx(ComHandle, &RxOv);
        cut = true;
    }
    const BOOL ok = GetOverlappedResult(ComHandle, &RxOv, &n, TRUE);
    return ok || cut;
}
