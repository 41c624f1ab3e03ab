/*
 * Measures CPU time from two sources: the process clock for the whole, and the stat files under
 * /proc/self/task for the live threads. A ThreadCpuWatch takes both as its baseline when
 * constructed; processMs and busiest sample again later and subtract it. SampleThreads passes each
 * stat line to ParseThreadStat, which turns clock ticks into milliseconds. Nothing updates the
 * baseline, so repeated calls all measure from construction.
 */
#include "support/thread_cpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace zt::test {

namespace {

double ProcessCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

} // namespace

bool ParseThreadStat(const std::string& line, double msPerTick, ThreadCpu& out) {
    // "tid (comm) state ppid ...": comm may hold blanks and parentheses, so it ends at the
    // last ')'. utime and stime are fields 14 and 15 of the line, 12 and 13 after comm.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    // Skips fields 3 to 13, so that the next two reads land on utime and stime; a line that ends
    // early is rejected before out is touched.
    for (int i = 3; i <= 13; ++i)
        if (!(rest >> field)) return false;
    unsigned long long utime = 0, stime = 0;
    if (!(rest >> utime >> stime)) return false;
    out.tid = pid_t(std::atol(line.c_str()));
    out.name = line.substr(open + 1, close - open - 1);
    // At 100 ticks a second msPerTick is 10, so 7 user and 5 system ticks give 120 ms.
    out.ms = double(utime + stime) * msPerTick;
    return out.tid > 0;
}

std::vector<ThreadCpu> SampleThreads() {
    std::vector<ThreadCpu> threads;
    const double msPerTick = 1000.0 / double(::sysconf(_SC_CLK_TCK));
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return threads;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        ThreadCpu t;
        // A thread can end after its directory entry was read; its file then yields no line and it
        // is left out.
        if (std::getline(stat, line) && ParseThreadStat(line, msPerTick, t)) threads.push_back(t);
    }
    ::closedir(dir);
    return threads;
}

ThreadCpuWatch::ThreadCpuWatch() : process0_(ProcessCpuMs()), threads0_(SampleThreads()) {}

double ThreadCpuWatch::processMs() const {
    return ProcessCpuMs() - process0_;
}

std::string ThreadCpuWatch::busiest(size_t count) const {
    std::vector<ThreadCpu> used = SampleThreads();
    for (ThreadCpu& t : used) {
        const auto before = std::find_if(threads0_.begin(), threads0_.end(),
                                         [&](const ThreadCpu& b) { return b.tid == t.tid; });
        // A thread that started after construction has no baseline and keeps its whole time.
        if (before != threads0_.end()) t.ms -= before->ms;
    }
    std::stable_sort(used.begin(), used.end(),
                     [](const ThreadCpu& a, const ThreadCpu& b) { return a.ms > b.ms; });
    std::string text = "busiest threads:";
    // On Linux the main thread's tid equals the process id.
    const pid_t main = ::getpid();
    for (size_t i = 0; i < used.size() && i < count; ++i) {
        char figure[128];
        std::snprintf(figure, sizeof figure, " (%s%d) %.0f ms", used[i].tid == main ? "main, " : "",
                      int(used[i].tid), used[i].ms);
        text += (i ? ", " : " ") + used[i].name + figure;
    }
    return text;
}

} // namespace zt::test
