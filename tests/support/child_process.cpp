#include "support/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zt::test {

namespace {

using Clock = std::chrono::steady_clock;

// Reaps the child if it has ended; true then.
bool Reap(pid_t pid, TChildEnd* end) {
    int status = 0;
    rusage ru{};
    pid_t r;
    do {
        r = ::wait4(pid, &status, WNOHANG, &ru);
    } while (r < 0 && errno == EINTR);
    // Not a child of ours (any more): nothing is left to wait for.
    if (r < 0) return true;
    if (r != pid) return false;
    if (end) {
        end->status = status;
        end->cpuMs = (double(ru.ru_utime.tv_sec) + double(ru.ru_stime.tv_sec)) * 1e3 +
                     (double(ru.ru_utime.tv_usec) + double(ru.ru_stime.tv_usec)) / 1e3;
    }
    return true;
}

} // namespace

int TChildEnd::exitCode() const {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TChildEnd::signalled() const {
    return WIFSIGNALED(status);
}

bool WaitChild(pid_t pid, int timeoutMs, TChildEnd* end) {
    if (pid <= 0) return true;
    if (Reap(pid, end)) return true;
    if (timeoutMs == 0) return false;
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A pidfd turns readable when the child ends, so the wait is for that event; without one
    // (a kernel before 5.3) the child is looked at every few milliseconds.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    for (;;) {
        int waitMs = 5;
        if (timeoutMs > 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) break;
            if (fd >= 0 || left < waitMs) waitMs = int(left);
        } else if (fd >= 0) {
            waitMs = -1;
        }
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, waitMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        }
        if ((ended = Reap(pid, end))) break;
    }
    if (fd >= 0) ::close(fd);
    return ended || Reap(pid, end);
}

bool WaitOrKill(pid_t pid, int timeoutMs, TChildEnd* end) {
    if (WaitChild(pid, timeoutMs, end)) return true;
    ::kill(pid, SIGKILL);
    WaitChild(pid, -1, end);
    return false;
}

} // namespace zt::test
