// Windows' driver keeps a synchronous write until the line has taken every byte, which with
// CTS holding the line or with no write timeouts may be for ever, and a few kilobytes at
// 1 Mbaud already take longer than an event loop can spare. So the port is opened for
// overlapped I/O: a write is copied, handed to the driver and left to run, and that one copy
// plays the transmit queue that the POSIX Win32 layer keeps itself.
#include "platform/serial/port_io.h"

#include "platform/process/host_system.h"
#include "platform/serial/port_read_ahead_win.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

const DWORD PortOpenAttributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED;

namespace {

// One overlapped operation's record and its event. Once a completion port has the handle,
// every operation started on it posts a packet there unless its event's low-order bit is
// set, and only the loop's read ahead is meant for it: the others keep quiet.
struct Op {
    OVERLAPPED ov{};
    HANDLE event = nullptr; // manual reset, as GetOverlappedResult expects

    // A fresh record for the next operation; false when no event could be made.
    bool Begin(bool toCompletionPort = false) {
        if (event == nullptr) event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) return false;
        ov = OVERLAPPED{};
        const auto tag = toCompletionPort ? ULONG_PTR(0) : ULONG_PTR(1);
        ov.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | tag);
        return true;
    }
    // Waits for the operation's end at most waitMs; false while it still runs.
    bool Ended(DWORD waitMs) const { return WaitForSingleObject(event, waitMs) == WAIT_OBJECT_0; }
    // The result of an operation that has ended: its count, and the system's error or 0.
    DWORD Result(HANDLE port, DWORD& done) {
        done = 0;
        return GetOverlappedResult(port, &ov, &done, FALSE) ? ERROR_SUCCESS : GetLastError();
    }
    void Release() {
        if (event != nullptr) CloseHandle(event);
        event = nullptr;
    }
};

struct Flight {
    bool running = false;
    Op op;
    std::vector<char> bytes;
    DWORD sent = 0; // bytes that earlier parts of the flight put on the line
};

// A loop that watches the port keeps a read in flight between calls, so that the port's own
// completion says bytes have come; they wait here for the reader's PortRead. The loop starts
// the next read once the reader has run, unless the reader rests: then none is out, and the
// bytes wait in the driver until the reader's next PortRead reads them directly.
struct ReadAhead {
    bool on = false;
    bool running = false;
    bool filled = false; // the last PortRead filled its buffer, and more may be queued
    Op op;
    std::vector<char> bytes;
    DWORD got = 0;   // bytes the last read brought
    DWORD taken = 0; // of those, handed over
    DWORD error = 0; // how the last read or launch failed, reported once its bytes are taken
    COMMTIMEOUTS saved{};
};

struct PortIo {
    Flight tx;
    Op rx;
    Op txEmpty;
    ReadAhead ahead;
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

// The read ahead's timeouts: wait for the first byte, then end with what has come. Windows
// says so with MAXDWORD, MAXDWORD and a constant (an idle port then costs the loop a packet a
// minute, not one a tick). Wine 8 keeps an overlapped serial read under those until its
// buffer is full; what it ends at the first bytes is MAXDWORD, 0, 0, which on Windows ends
// the read at once with nothing.
constexpr DWORD kAheadIdleMs = 60000;
// The most one read ahead takes: the queue the runner asks for.
constexpr DWORD kAheadBytes = 65536;

void Launch(HANDLE port, ReadAhead& a) {
    a.got = a.taken = 0;
    if (!a.op.Begin(true)) {
        a.error = GetLastError();
        return;
    }
    if (!ReadFile(port, a.bytes.data(), DWORD(a.bytes.size()), nullptr, &a.op.ov) &&
        GetLastError() != ERROR_IO_PENDING) {
        a.error = GetLastError();
        return;
    }
    a.running = true;
}

void Collect(HANDLE port, ReadAhead& a) {
    a.running = false;
    const DWORD e = a.op.Result(port, a.got);
    // A read that its timeout ended with nothing is a port that was idle: Windows ends it as
    // done, Wine may with ERROR_TIMEOUT. One cancelled (the loop letting go, or on older
    // Windows the thread that started it ending) is no fault of the port either.
    a.error = e == ERROR_TIMEOUT || e == ERROR_OPERATION_ABORTED ? ERROR_SUCCESS : e;
}

// How long a read of bytes the driver already holds may take: only a driver that misbehaves
// keeps it, and then what came by then is its result.
constexpr DWORD kQueuedReadPatienceMs = 1000;

// Reads at once what the driver has queued, up to room bytes, for a port whose read ahead was
// not out. It asks for no more than are there, so under the read ahead's timeouts it ends
// without waiting on the line. The status call is also what finds a device that went away
// while nothing was in flight; the line error flags it clears are not this caller's to keep.
bool ReadQueued(HANDLE port, Op& op, char* buffer, DWORD room, DWORD& n) {
    n = 0;
    COMSTAT stat{};
    DWORD errors = 0;
    if (!ClearCommError(port, &errors, &stat)) return false;
    const DWORD want = std::min(room, stat.cbInQue);
    if (want == 0) return true;
    if (!op.Begin()) return false;
    if (!ReadFile(port, buffer, want, nullptr, &op.ov) && GetLastError() != ERROR_IO_PENDING)
        return false;
    // The bytes are there, so the read has mostly ended already: the record says so without
    // a wait, which under Wine is a trip to its server.
    if (!HasOverlappedIoCompleted(&op.ov) && !op.Ended(kQueuedReadPatienceMs)) {
        CancelIoEx(port, &op.ov);
        op.Ended(INFINITE);
    }
    const DWORD e = op.Result(port, n);
    if (e == ERROR_SUCCESS || e == ERROR_TIMEOUT || e == ERROR_OPERATION_ABORTED) return true;
    SetLastError(e);
    return false;
}

DWORD HandOver(ReadAhead& a, void* buffer, DWORD count) {
    const DWORD n = std::min(count, a.got - a.taken);
    if (n > 0) std::memcpy(buffer, a.bytes.data() + a.taken, n);
    a.taken += n;
    return n;
}

// Hands the rest of the flight to the driver; false when the driver refused it outright.
bool Launch(HANDLE port, Flight& f) {
    if (!f.op.Begin()) return false;
    const DWORD rest = static_cast<DWORD>(f.bytes.size()) - f.sent;
    if (!WriteFile(port, f.bytes.data() + f.sent, rest, nullptr, &f.op.ov) &&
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
    // The record, not a wait on the event: under Wine a wait is a trip to its server.
    if (!HasOverlappedIoCompleted(&f.op.ov)) return false;
    DWORD done = 0;
    const DWORD error = f.op.Result(port, done);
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
DWORD WaitTxEmpty(HANDLE port, Op& op, DWORD below, DWORD timeoutMs) {
    DWORD mask = 0;
    if (!GetCommMask(port, &mask)) return GetLastError();
    if (!(mask & EV_TXEMPTY) && !SetCommMask(port, mask | EV_TXEMPTY)) return GetLastError();
    if (!op.Begin()) return GetLastError();
    DWORD what = 0;
    if (WaitCommEvent(port, &what, &op.ov)) return ERROR_SUCCESS;
    if (GetLastError() != ERROR_IO_PENDING) return GetLastError();
    // The queue may have run empty before the wait began, and then no event comes.
    COMSTAT stat{};
    DWORD errors = 0;
    const bool under = ClearCommError(port, &errors, &stat) && stat.cbOutQue < below;
    const bool came = !under && op.Ended(timeoutMs);
    if (!came) CancelIoEx(port, &op.ov);
    op.Ended(INFINITE);
    return under || came ? ERROR_SUCCESS : WAIT_TIMEOUT;
}

// Ends a read ahead that is still in flight; what it brought stays for the next read.
void EndReadAhead(HANDLE port, ReadAhead& a) {
    if (!a.running) return;
    CancelIoEx(port, &a.op.ov);
    a.op.Ended(INFINITE);
    Collect(port, a);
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
    PortIo& io = IoOf(port);
    ReadAhead& a = io.ahead;
    if (a.on) {
        a.filled = false;
        // No read out: the loop held it back while the reader rested, or left bytes for this
        // call. What came meanwhile waits in the driver, not in a read's buffer.
        const bool held = !a.running;
        if (a.running) {
            // The record says whether the read is over, with no wait (a trip to the Wine
            // server) where the loop calls for its packet; the event only serves to wait.
            if (!HasOverlappedIoCompleted(&a.op.ov) &&
                (boundMs == 0 || !a.op.Ended(boundMs) || !HasOverlappedIoCompleted(&a.op.ov)))
                return TRUE;
            Collect(port, a);
        }
        n = HandOver(a, buffer, count);
        if (held && a.taken == a.got && a.error == ERROR_SUCCESS && n < count) {
            DWORD more = 0;
            if (!ReadQueued(port, io.rx, static_cast<char*>(buffer) + n, count - n, more)) {
                const DWORD e = GetLastError();
                a.error = e != ERROR_SUCCESS ? e : ERROR_GEN_FAILURE;
            }
            n += more;
        }
        a.filled = n == count;
        if (a.taken < a.got || a.error == ERROR_SUCCESS) return TRUE;
        // A port that failed is not read again; its bytes before the failure came first.
        if (n > 0) return TRUE;
        SetLastError(a.error);
        a.error = ERROR_SUCCESS;
        return FALSE;
    }
    // Bytes a read ahead brought before the loop let go of the port come first.
    if (a.taken < a.got) {
        n = HandOver(a, buffer, count);
        return TRUE;
    }
    Op& op = io.rx;
    if (!op.Begin()) return FALSE;
    if (!ReadFile(port, buffer, count, nullptr, &op.ov) && GetLastError() != ERROR_IO_PENDING)
        return FALSE;
    // Like a read timeout: what has come by then is the read's result.
    bool cut = false;
    if (!op.Ended(boundMs)) {
        CancelIoEx(port, &op.ov);
        op.Ended(INFINITE);
        cut = true;
    }
    const DWORD e = op.Result(port, n);
    if (e != ERROR_SUCCESS && !cut) {
        SetLastError(e);
        return FALSE;
    }
    return TRUE;
}

BOOL PortReadAheadStart(HANDLE port) {
    if (port == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ReadAhead& a = IoOf(port).ahead;
    if (a.on) return TRUE;
    if (!GetCommTimeouts(port, &a.saved)) return FALSE;
    COMMTIMEOUTS t = a.saved;
    const bool wine = RunningUnderWine();
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = wine ? 0 : MAXDWORD;
    t.ReadTotalTimeoutConstant = wine ? 0 : kAheadIdleMs;
    if (!SetCommTimeouts(port, &t)) return FALSE;
    a.bytes.resize(kAheadBytes);
    a.on = true;
    // Bytes an earlier read ahead left are handed over before the next read goes out.
    if (a.taken == a.got && a.error == ERROR_SUCCESS) Launch(port, a);
    return TRUE;
}

bool PortReadAheadRunning(HANDLE port) {
    return IoOf(port).ahead.running;
}

bool PortReadAheadNext(HANDLE port) {
    ReadAhead& a = IoOf(port).ahead;
    if (!a.on || a.running) return a.running;
    if (a.taken < a.got || a.error != ERROR_SUCCESS) return false;
    Launch(port, a);
    return a.running;
}

bool PortReadAheadMayHold(HANDLE port) {
    const ReadAhead& a = IoOf(port).ahead;
    return a.on && !a.running && a.taken == a.got && a.error == ERROR_SUCCESS && !a.filled;
}

void PortReadAheadStop(HANDLE port) {
    ReadAhead& a = IoOf(port).ahead;
    if (!a.on) return;
    EndReadAhead(port, a);
    a.on = false;
    SetCommTimeouts(port, &a.saved);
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
            if (!f.op.Ended(left())) {
                SetLastError(WAIT_TIMEOUT);
                return FALSE;
            }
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
        CancelIoEx(port, &io.tx.op.ov);
        // Cancelled, the write ends at once; until it has, the driver may still use the copy.
        io.tx.op.Ended(INFINITE);
    }
    EndReadAhead(port, io.ahead);
    io.tx.op.Release();
    io.rx.Release();
    io.txEmpty.Release();
    io.ahead.op.Release();
    Ports.erase(it);
}

} // namespace platform
