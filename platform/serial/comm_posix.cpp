// The Win32 communications calls over a tty, on the per-port I/O engine of
// comm_port_posix.h. ReadFile, WriteFile and ClearCommError only touch the port's queues,
// so a caller that reads what cbInQue reports and writes while cbOutQue leaves room never
// waits on the device, whatever its timeouts say and whatever the peer or CTS does.
#include "platform/errno_map.h"
#include "platform/serial/comm_port_posix.h"
#include "platform/serial/comm_timeouts_posix.h"
#include "platform/serial/dcb_termios_posix.h"
#include "platform/serial/device_root_posix.h"
#include "platform/serial/line_errors_posix.h"
#include "platform/serial/port_io.h"
#include "platform/serial/termios2_posix.h"
#include "platform/win32_api.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = platform::CommClock;
using platform::LineTermios;
using namespace platform::tty;

// Memory is the layer's to guard: a larger request (a negative int passed as a DWORD
// among them) is refused.
constexpr DWORD kQueueCap = 16u * 1024 * 1024;

bool ValidDeviceName(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    return name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

DWORD OpenError(int err) {
    // Windows answers ERROR_ACCESS_DENIED for a COM port that is already open.
    if (err == EBUSY || err == EWOULDBLOCK || err == EAGAIN) return ERROR_ACCESS_DENIED;
    return platform::Win32ErrorFromErrno(err);
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPVOID, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string full(lpFileName);
    // "\\?\" and "\\.\" both name the device namespace; nothing else is a device here.
    if (full.size() < 4 || full.compare(0, 2, "\\\\") != 0 || (full[2] != '?' && full[2] != '.') ||
        full[3] != '\\' || !ValidDeviceName(full.substr(4))) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (dwCreationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = platform::UnderRoot("/dev/" + full.substr(4));

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        platform::SetLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    // Only character devices: opening anything else (a FIFO, a file) is not a port.
    if (!S_ISCHR(st.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    auto p = std::make_shared<Port>();
    Registry& reg = Reg();
    {
        std::lock_guard<std::mutex> lock(reg.m);
        if (reg.openDevices.count(st.st_rdev)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        reg.openDevices.insert(st.st_rdev);
        p->rdev = st.st_rdev;
    }
    auto fail = [&](DWORD error) {
        ReleaseDevice(*p);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    };

    // O_NOCTTY: a hang-up must not send us SIGHUP. O_NONBLOCK: the I/O thread polls.
    p->fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->fd < 0) return fail(OpenError(errno));
    struct stat fst {};
    if (::fstat(p->fd, &fst) != 0 || !S_ISCHR(fst.st_mode) || fst.st_rdev != st.st_rdev)
        return fail(ERROR_FILE_NOT_FOUND);
    if (platform::GetLineTermios(p->fd, p->original) != 0) return fail(ERROR_FILE_NOT_FOUND);
    // flock keeps out other programs that honour it, root included; TIOCEXCL keeps out
    // every other non-root opener, whether it locks or not.
    if (::flock(p->fd, LOCK_EX | LOCK_NB) != 0) return fail(OpenError(errno));
    p->locked = true;
    if (::ioctl(p->fd, TIOCEXCL) != 0) return fail(OpenError(errno));
    p->exclusive = true;

    LineTermios raw = p->original;
    platform::MakeRawLine(raw);
    if (int err = platform::SetLineTermios(p->fd, raw)) return fail(OpenError(err));
    if (platform::GetLineTermios(p->fd, p->raw) != 0) p->raw = raw;
    p->dcb = platform::LineToDcb(p->raw);
    p->parityBit = (p->raw.cflag & PARENB) != 0;
    p->marking = (p->raw.iflag & PARMRK) != 0;
    p->haveIcount = ::ioctl(p->fd, TIOCGICOUNT, &p->icount) == 0;

    p->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (p->wakeFd < 0) {
        const int err = errno;
        platform::SetLineTermios(p->fd, p->original);
        return fail(platform::Win32ErrorFromErrno(err));
    }
    // The Direct shape is asked for with the overlapped flag (PortOpenAttributesFor).
    p->direct = (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
    try {
        if (!p->direct) p->io = std::thread([raw = p.get()] { raw->IoLoop(); });
    } catch (...) {
        platform::SetLineTermios(p->fd, p->original);
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    std::lock_guard<std::mutex> lock(reg.m);
    reg.ports[p.get()] = p;
    return p.get();
}

BOOL CloseHandle(HANDLE hObject) {
    std::shared_ptr<Port> p;
    {
        Registry& reg = Reg();
        std::lock_guard<std::mutex> lock(reg.m);
        auto it = reg.ports.find(static_cast<Port*>(hObject));
        if (it == reg.ports.end()) return Fail(ERROR_INVALID_HANDLE);
        p = it->second;
        reg.ports.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(p->m);
        p->closing = true;
        p->rxCv.notify_all();
        p->txCv.notify_all();
    }
    p->Wake();
    // Calls still running on other threads see `closing` and leave.
    std::unique_lock<std::shared_mutex> exclusive(p->life);
    if (p->io.joinable()) p->io.join();
    // Bytes not yet sent are discarded, as Windows purges a port at close. Without the
    // flush, close() could wait for a stalled output (CTS off) up to the driver's
    // closing_wait, 30 s by default.
    ::tcflush(p->fd, TCIOFLUSH);
    platform::SetLineTermios(p->fd, p->original);
    ReleaseDevice(*p);
    return TRUE;
}

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) {
    PortCall p(hFile);
    if (!p) return FALSE;
    if (dwInQueue > kQueueCap || dwOutQueue > kQueueCap) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD floor = QueueFloor.load();
    std::lock_guard<std::mutex> lock(p->m);
    p->rx.resize(std::max(dwInQueue, floor));
    p->tx.resize(std::max(dwOutQueue, floor));
    p->txCv.notify_all();
    p->Wake();
    return TRUE;
}

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB) {
    PortCall p(hFile);
    if (!p) return FALSE;
    if (!lpDCB) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(p->m);
    *lpDCB = p->dcb;
    return TRUE;
}

BOOL SetCommState(HANDLE hFile, LPDCB lpDCB) {
    PortCall p(hFile);
    if (!p) return FALSE;
    if (!lpDCB) return Fail(ERROR_INVALID_PARAMETER);
    LineTermios want = p->raw;
    platform::ModemLines lines;
    if (DWORD err = platform::DcbToLine(*lpDCB, want, lines)) return Fail(err);
    LineTermios previous;
    if (int err = platform::GetLineTermios(p->fd, previous)) {
        platform::SetLastErrorFromErrno(err);
        return FALSE;
    }
    auto refuse = [&](DWORD error) {
        platform::SetLineTermios(p->fd, previous);
        return Fail(error);
    };
    if (int err = platform::SetLineTermios(p->fd, want))
        return refuse(platform::Win32ErrorFromErrno(err));
    // Drivers change some requests silently (a pty turns CS5 into CS8 and drops PARENB
    // for odd parity; a UART rounds the rate): only what the device reports counts.
    LineTermios got;
    if (int err = platform::GetLineTermios(p->fd, got))
        return refuse(platform::Win32ErrorFromErrno(err));
    if (!platform::LineMatches(want, got)) return refuse(ERROR_NOT_SUPPORTED);
    // A pty has no modem lines (ENOTTY, or EINVAL on some drivers): nothing to drive
    // there, which is no refusal.
    for (auto [req, bits] : {std::pair{TIOCMBIS, lines.set}, std::pair{TIOCMBIC, lines.clear}}) {
        if (bits && ::ioctl(p->fd, req, &bits) != 0 && errno != ENOTTY && errno != EINVAL)
            return refuse(platform::Win32ErrorFromErrno(errno));
    }
    std::lock_guard<std::mutex> lock(p->m);
    p->dcb = *lpDCB;
    p->ctsFlow = (got.cflag & CRTSCTS) != 0;
    p->parityBit = (got.cflag & PARENB) != 0;
    const bool marking = (got.iflag & PARMRK) != 0;
    if (marking != p->marking) p->marks.Reset();
    p->marking = marking;
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    PortCall p(hFile);
    if (!p) return FALSE;
    if (!lpCommTimeouts) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(p->m);
    *lpCommTimeouts = p->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    PortCall p(hFile);
    if (!p) return FALSE;
    if (!lpCommTimeouts) return Fail(ERROR_INVALID_PARAMETER);
    const COMMTIMEOUTS& t = *lpCommTimeouts;
    // Windows refuses the one combination that has no meaning.
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
        t.ReadTotalTimeoutConstant == MAXDWORD) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(p->m);
    p->timeouts = t;
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    PortCall p(hFile);
    if (!p) return FALSE;
    // A Direct port moves its bytes only in the calls of port_io.h, as an overlapped handle on
    // Windows is not for the synchronous calls.
    if (lpOverlapped || p->direct || (!lpBuffer && nNumberOfBytesToWrite))
        return Fail(ERROR_INVALID_PARAMETER);
    const char* src = static_cast<const char*>(lpBuffer);
    std::unique_lock<std::mutex> lock(p->m);
    std::optional<Clock::time_point> deadline;
    if (const auto ms = platform::PlanWrite(p->timeouts, nNumberOfBytesToWrite))
        deadline = platform::AfterMs(Clock::now(), *ms);
    // "Written" means queued in the layer's transmit queue, as with a buffering driver:
    // the I/O thread sends it while the port stays open.
    DWORD done = 0;
    for (;;) {
        const size_t n = p->tx.push(src + done, nNumberOfBytesToWrite - done);
        if (n) p->Wake();
        done += DWORD(n);
        if (done == nNumberOfBytesToWrite) break;
        if (p->closing || p->hungUp) {
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            SetLastError(p->closing ? ERROR_OPERATION_ABORTED : kGoneError);
            return FALSE;
        }
        if (!deadline) {
            p->txCv.wait(lock);
        } else if (p->txCv.wait_until(lock, *deadline) == std::cv_status::timeout) {
            // The write timeout ended it: success with a short count, as on Windows.
            done += DWORD(p->tx.push(src + done, nNumberOfBytesToWrite - done));
            p->Wake();
            break;
        }
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    PortCall p(hFile);
    if (!p) return FALSE;
    if (lpOverlapped || p->direct || (!lpBuffer && nNumberOfBytesToRead))
        return Fail(ERROR_INVALID_PARAMETER);
    char* dst = static_cast<char*>(lpBuffer);
    const DWORD want = nNumberOfBytesToRead;
    DWORD got = 0;
    std::unique_lock<std::mutex> lock(p->m);
    const COMMTIMEOUTS t = p->timeouts;
    const auto start = Clock::now();

    auto take = [&] {
        const bool stalled = p->ReadRoom() == 0;
        const size_t n = p->rx.pop(dst + got, want - got);
        got += DWORD(n);
        // The I/O thread stopped reading while the queue was full; let it go on.
        if (n && stalled) p->Wake();
        return n;
    };

    const platform::ReadPlan plan = platform::PlanRead(t, want);
    Clock::time_point lastByte = start;
    for (;;) {
        if (take()) lastByte = Clock::now();
        if (got == want || (plan.firstByteOnly && got > 0)) break;
        if (p->closing || p->hungUp) {
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = got;
            SetLastError(p->closing ? ERROR_OPERATION_ABORTED : kGoneError);
            return FALSE;
        }
        const auto deadline = platform::ReadDeadline(plan, start, got > 0, lastByte);
        if (!deadline) {
            p->rxCv.wait(lock);
        } else if (Clock::now() >= *deadline ||
                   p->rxCv.wait_until(lock, *deadline) == std::cv_status::timeout) {
            take();
            break;
        }
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = got;
    return TRUE;
}

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat) {
    // Defined outputs also on failure: a caller may read them without looking at the result.
    if (lpErrors) *lpErrors = 0;
    if (lpStat) *lpStat = COMSTAT{};
    PortCall p(hFile);
    if (!p) return FALSE;

    // A Direct port's transmit queue moves when its callers look at it: a sender that asks how
    // much waits for the line finds the line as busy as it can be.
    if (p->direct && p->Flush()) p->HangUp();
    int kernelIn = 0;
    if (p->direct && (::ioctl(p->fd, TIOCINQ, &kernelIn) != 0 || kernelIn < 0)) kernelIn = 0;

    DWORD errors = 0;
    // Line errors are counted by real UARTs only; a pty or a USB adapter without
    // TIOCGICOUNT simply reports none.
    serial_icounter_struct now{};
    const bool haveCounts = p->haveIcount && ::ioctl(p->fd, TIOCGICOUNT, &now) == 0;
    int kernelOut = 0;
    if (::ioctl(p->fd, TIOCOUTQ, &kernelOut) != 0 || kernelOut < 0) kernelOut = 0;
    int modem = 0;
    const bool haveModem = ::ioctl(p->fd, TIOCMGET, &modem) == 0;

    std::lock_guard<std::mutex> lock(p->m);
    if (p->hungUp) return Fail(kGoneError);
    platform::LineErrorCounts grown;
    if (haveCounts) {
        grown.overrun = now.overrun != p->icount.overrun;
        grown.parity = now.parity != p->icount.parity;
        grown.frame = now.frame != p->icount.frame;
        grown.brk = now.brk != p->icount.brk;
        grown.bufOverrun = now.buf_overrun != p->icount.buf_overrun;
        p->icount = now;
    }
    errors = platform::LineErrorFlags(haveCounts ? &grown : nullptr, p->marked, p->parityBit);
    p->marked = 0;
    if (lpErrors) *lpErrors = errors;
    if (lpStat) {
        // The layer never drops received bytes (a full queue stops reading), so its
        // queue count is exact, unlike TIOCINQ, which a pty caps at 4095.
        // A Direct port has no receive queue of its own; the tty's count is all there is.
        lpStat->cbInQue = DWORD(p->rx.size() + size_t(kernelIn));
        lpStat->cbOutQue = DWORD(p->tx.size() + size_t(kernelOut));
        lpStat->fCtsHold = (p->ctsFlow && haveModem && !(modem & TIOCM_CTS)) ? 1 : 0;
    }
    return TRUE;
}
