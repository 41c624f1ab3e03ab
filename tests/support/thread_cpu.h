// CPU time of this process, whole and thread by thread, so that a check that nothing spins
// can name the thread that burned the time. Qt-free, POSIX (/proc/self/task).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zt::test {

struct ThreadCpu {
    pid_t tid = 0;
    std::string name; // the thread's comm, as the kernel truncates it
    double ms = 0;    // user plus system time
};

// Every live thread of this process with its CPU time so far.
std::vector<ThreadCpu> SampleThreads();

// Parses one /proc/<pid>/task/<tid>/stat line; false when it is not one.
bool ParseThreadStat(const std::string& line, double msPerTick, ThreadCpu& out);

// Watches from construction on. The whole process's time counts threads that ended in
// between; the per-thread figures cover the threads alive at the end.
class ThreadCpuWatch {
public:
    ThreadCpuWatch();
    double processMs() const;
    // The busiest threads since construction, for a failure message:
    // "busiest threads: test_bridge_fau (main, 1234) 480 ms, QThread (1240) 10 ms".
    std::string busiest(size_t count = 3) const;

private:
    double process0_;
    std::vector<ThreadCpu> threads0_;
};

} // namespace zt::test
