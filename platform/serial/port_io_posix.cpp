// The POSIX Win32 layer queues writes and reads in the background itself, so a caller that
// heeds the queue counts never waits on the line with the plain synchronous calls. The queue
// floor and the wait for room look into the layer's own queues, through the port object of
// comm_port_posix.h.
#include "platform/serial/port_io.h"

#include "platform/serial/comm_port_posix.h"
#include "platform/serial/comm_timeouts_posix.h"

#include <chrono>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>

namespace platform {

const DWORD PortOpenAttributes = FILE_ATTRIBUTE_NORMAL;

void SetCommQueueFloor(DWORD bytes) {
    tty::QueueFloor = bytes;
}

namespace {

bool Direct(HANDLE port) {
    tty::PortCall p(port);
    return p && p->direct;
}

} // namespace

// A Direct port takes what its transmit queue has room for and hands it to the tty at once;
// what the tty does not take yet goes at the next call that looks at the port.
BOOL PortWrite(HANDLE port, const void* buffer, DWORD count, DWORD* written) {
    if (!Direct(port)) return WriteFile(port, buffer, count, written, nullptr);
    if (written) *written = 0;
    tty::PortCall p(port);
    if (!p) return FALSE;
    if (!buffer && count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t took;
    {
        std::lock_guard<std::mutex> lock(p->m);
        took = p->tx.push(static_cast<const char*>(buffer), count);
    }
    if (p->Flush()) {
        p->HangUp();
        SetLastError(tty::kGoneError);
        return FALSE;
    }
    if (written) *written = DWORD(took);
    return TRUE;
}

BOOL PortRead(HANDLE port, void* buffer, DWORD count, DWORD* got, DWORD boundMs) {
    if (!Direct(port)) return ReadFile(port, buffer, count, got, nullptr);
    if (got) *got = 0;
    tty::PortCall p(port);
    if (!p) return FALSE;
    if (!buffer && count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD n = 0, error = 0;
    const bool ok = p->ReadHere(static_cast<char*>(buffer), count, n, boundMs, error);
    if (got) *got = n;
    if (!ok) SetLastError(error);
    return ok ? TRUE : FALSE;
}

void PortEndIo(HANDLE) {}

// The layer's queue drains as its I/O thread hands bytes to the device, and the thread says
// so each time (a Direct port's drains in this wait itself); what the device's own buffer holds
// (TIOCOUTQ, 0 on a pty) is told by the tty itself, which polls writable once that buffer has run
// low again.
BOOL PortWaitWritable(HANDLE port, DWORD below, DWORD timeoutMs) {
    tty::PortCall p(port);
    if (!p) return FALSE;
    const auto deadline = CommClock::now() + std::chrono::milliseconds(timeoutMs);
    auto timedOut = [] {
        SetLastError(WAIT_TIMEOUT);
        return FALSE;
    };
    for (;;) {
        size_t queued;
        // A Direct port's queue moves only when its callers move it: here, before each look.
        if (p->direct && p->Flush()) p->HangUp();
        {
            std::unique_lock<std::mutex> lock(p->m);
            while (!p->direct && !p->closing && !p->hungUp && p->tx.size() >= below) {
                if (p->txCv.wait_until(lock, deadline) == std::cv_status::timeout &&
                    p->tx.size() >= below)
                    return timedOut();
            }
            if (p->closing || p->hungUp) {
                SetLastError(p->closing ? ERROR_OPERATION_ABORTED : tty::kGoneError);
                return FALSE;
            }
            queued = p->tx.size();
        }
        int kernelOut = 0;
        if (::ioctl(p->fd, TIOCOUTQ, &kernelOut) != 0 || kernelOut < 0) kernelOut = 0;
        if (queued + size_t(kernelOut) < below) return TRUE;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - CommClock::now()).count();
        if (left <= 0) return timedOut();
        pollfd f{p->fd, POLLOUT, 0};
        const int n = ::poll(&f, 1, static_cast<int>(left));
        // No I/O thread watches a Direct port for its hang-up; its callers do.
        if (p->direct && n > 0 && (f.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            p->HangUp();
            SetLastError(tty::kGoneError);
            return FALSE;
        }
        int after = 0;
        const bool drained = n > 0 && (f.revents & POLLOUT) &&
                             ((p->direct && queued > 0) ||
                              (::ioctl(p->fd, TIOCOUTQ, &after) == 0 && after < kernelOut));
        if (n != 0 && !drained) {
            // A hang-up the I/O thread has yet to see, or a driver whose count does not follow
            // its own readiness: a short pause, so that the caller is not turned into a spin.
            std::unique_lock<std::mutex> lock(p->m);
            p->txCv.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
}

} // namespace platform
