// Windows' driver keeps a synchronous write until the line has taken every byte, which with
// CTS holding the line or with no write timeouts may be for ever, and a few kilobytes at
// 1 Mbaud already take longer than an event loop can spare. So the port is opened for
// overlapped I/O: a write is copied, handed to the driver and left to run, and that one copy
// plays the transmit queue that the POSIX Win32 layer keeps itself.
#include "platform/port_io.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform {

const DWORD PortOpenAttributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED;

namespace {

struct Flight {
    bool running = false;
    OVERLAPPED ov{};
    std::vector<char> bytes;
    DWORD sent = 0; // bytes that earlier parts of the flight put on the line
};

struct PortIo {
    Flight tx;
    OVERLAPPED rx{};
    OVERLAPPED txEmpty{};
};

// A port's writes and its waits for room run on one thread and its reads on one thread, each
// with its own overlapped record; the table is shared by all ports and all their threads.
std::mutex PortsLock;
std::map<HANDLE, PortIo> Ports;

PortIo& IoOf(HANDLE port) {
    std::lock_guard<std::mutex> lock(PortsLock);
    // A map's elements stay where they are while others come and go.
    return Ports[port];
}

HANDLE Event(OVERLAPPED& ov) {
    // Manual reset, as GetOverlappedResult expects of an event it waits on.
    if (ov.hEvent == nullptr) ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return ov.hEvent;
}

void ReleaseEvent(OVERLAPPED& ov) {
    if (ov.hEvent != nullptr) CloseHandle(ov.hEvent);
    ov.hEvent = nullptr;
}

// Hands the rest of the flight to the driver; false when the driver refused it outright.
bool Launch(HANDLE port, Flight& f) {
    HANDLE event = Event(f.ov);
    if (event == nullptr) return false;
    f.ov = OVERLAPPED{};
    f.ov.hEvent = event;
    const DWORD rest = static_cast<DWORD>(f.bytes.size()) - f.sent;
    if (!WriteFile(port, f.bytes.data() + f.sent, rest, nullptr, &f.ov) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    f.running = true;
    return true;
}

// True when no write runs any more. A write that the port's write timeouts ended short has
// its rest handed back to the driver here: the bytes were counted as written when they were
// taken, and the count must not run ahead of the line.
bool FlightOver(HANDLE port, Flight& f) {
    if (!f.running) return true;
    DWORD done = 0;
    const BOOL ok = GetOverlappedResult(port, &f.ov, &done, FALSE);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return false;
    f.running = false;
    f.sent += done;
    // Windows ends a write that its timeouts cut as done, with the bytes that went, none
    // included; Wine ends one that moved no byte with ERROR_TIMEOUT instead. Both are a line
    // that is held, and the rest waits for it. Only a failed write (a device gone) is not
    // tried again: the next one starts afresh.
    const bool cut = error == ERROR_SUCCESS || error == ERROR_TIMEOUT;
    if (!cut || f.sent >= f.bytes.size()) return true;
    return !Launch(port, f);
}

// Waits for the driver to report its transmit queue empty, for a driver that takes writes into
// a queue of its own and so holds bytes after the flight is over: ERROR_SUCCESS when it did or
// the queue is under the mark, WAIT_TIMEOUT, or the system's error.
DWORD WaitTxEmpty(HANDLE port, OVERLAPPED& ov, DWORD below, DWORD timeoutMs) {
    DWORD mask = 0;
    if (!GetCommMask(port, &mask)) return GetLastError();
    if (!(mask & EV_TXEMPTY) && !SetCommMask(port, mask | EV_TXEMPTY)) return GetLastError();
    HANDLE event = Event(ov);
    if (event == nullptr) return GetLastError();
    ov = OVERLAPPED{};
    ov.hEvent = event;
    DWORD what = 0;
    if (WaitCommEvent(port, &what, &ov)) return ERROR_SUCCESS;
    if (GetLastError() != ERROR_IO_PENDING) return GetLastError();
    // The queue may have run empty before the wait began, and then no event comes.
    COMSTAT stat{};
    DWORD errors = 0;
    const bool under = ClearCommError(port, &errors, &stat) && stat.cbOutQue < below;
    const bool came = !under && WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
    if (!came) CancelIoEx(port, &ov);
    DWORD done = 0;
    GetOverlappedResult(port, &ov, &done, TRUE);
    return under || came ? ERROR_SUCCESS : WAIT_TIMEOUT;
}

} // namespace

void SetCommQueueFloor(DWORD) {}

// written counts bytes when the driver takes them into flight, as the POSIX layer counts
// bytes taken into its transmit queue. Every counted byte reaches the line once it flows, so
// a sum of written matches what crossed when the flight ends; only closing the port drops a
// rest, as closing drops a driver's queue. Taking no other write while one runs bounds what
// waits for the line to one write even where the driver reports no transmit queue.
BOOL PortWrite(HANDLE port, const void* buffer, DWORD count, DWORD* written) {
    DWORD local = 0;
    DWORD& n = written ? *written : local;
    n = 0;
    Flight& f = IoOf(port).tx;
    if (!FlightOver(port, f)) return FALSE;
    const char* bytes = static_cast<const char*>(buffer);
    f.bytes.assign(bytes, bytes + count);
    f.sent = 0;
    if (!Launch(port, f)) return FALSE;
    n = count;
    return TRUE;
}

BOOL PortRead(HANDLE port, void* buffer, DWORD count, DWORD* got, DWORD boundMs) {
    DWORD local = 0;
    DWORD& n = got ? *got : local;
    n = 0;
    if (port == INVALID_HANDLE_VALUE) return FALSE;
    OVERLAPPED& ov = IoOf(port).rx;
    HANDLE event = Event(ov);
    if (event == nullptr) return FALSE;
    ov = OVERLAPPED{};
    ov.hEvent = event;
    if (!ReadFile(port, buffer, count, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
        return FALSE;
    // Like a read timeout: what has come by then is the read's result.
    bool cut = false;
    if (WaitForSingleObject(event, boundMs) != WAIT_OBJECT_0) {
        CancelIoEx(port, &ov);
        cut = true;
    }
    const BOOL ok = GetOverlappedResult(port, &ov, &n, TRUE);
    return ok || cut;
}

// The flight is the transmit queue here: room comes when it is over, which its event tells
// without a clock; only then is the driver's own queue count worth asking.
BOOL PortWaitWritable(HANDLE port, DWORD below, DWORD timeoutMs) {
    if (port == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    PortIo& io = IoOf(port);
    const ULONGLONG start = GetTickCount64();
    auto left = [&]() -> DWORD {
        const ULONGLONG spent = GetTickCount64() - start;
        return spent >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - spent);
    };
    for (;;) {
        Flight& f = io.tx;
        if (f.running) {
            const DWORD w = WaitForSingleObject(f.ov.hEvent, left());
            if (w == WAIT_TIMEOUT) {
                SetLastError(WAIT_TIMEOUT);
                return FALSE;
            }
            if (w != WAIT_OBJECT_0) return FALSE;
            // A rest handed back to the driver is a new flight to wait for.
            if (!FlightOver(port, f)) continue;
        }
        COMSTAT stat{};
        DWORD errors = 0;
        if (!ClearCommError(port, &errors, &stat)) return FALSE;
        if (stat.cbOutQue < below) return TRUE;
        if (const DWORD e = WaitTxEmpty(port, io.txEmpty, below, left())) {
            SetLastError(e);
            return FALSE;
        }
    }
}

void PortEndIo(HANDLE port) {
    std::lock_guard<std::mutex> lock(PortsLock);
    auto it = Ports.find(port);
    if (it == Ports.end()) return;
    PortIo& io = it->second;
    if (io.tx.running) {
        CancelIoEx(port, &io.tx.ov);
        DWORD done = 0;
        // Cancelled, the write ends at once; until it has, the driver may still use the copy.
        GetOverlappedResult(port, &io.tx.ov, &done, TRUE);
    }
    ReleaseEvent(io.tx.ov);
    ReleaseEvent(io.rx);
    ReleaseEvent(io.txEmpty);
    Ports.erase(it);
}

} // namespace platform
