// Waiting for a child process that a test or benchmark started, with a bound, and ending it by
// its PID: every child is reaped, also when it outlives the bound.
#pragma once

#include <sys/types.h>

namespace zt::test {

// How a child ended: its wait status, and the CPU time (user and system) the kernel counted.
struct TChildEnd {
    int status = 0;
    double cpuMs = 0;
    // Its exit code, or -1 when a signal ended it.
    int exitCode() const;
    bool signalled() const;
};

// Waits until the child ends, at most timeoutMs (0: a look; negative: no bound), and reaps
// it. False when it still runs.
bool WaitChild(pid_t pid, int timeoutMs, TChildEnd* end = nullptr);

// The same, but a child still running at the bound is killed (SIGKILL) and reaped: false then.
bool WaitOrKill(pid_t pid, int timeoutMs, TChildEnd* end = nullptr);

} // namespace zt::test
