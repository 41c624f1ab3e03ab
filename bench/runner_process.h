// zembrak-tester-cli as a child process of a benchmark: started with its arguments and its
// output in a file of its own, waited for with a bound, its CPU time taken from the kernel's
// account of the child, and ended by its PID whatever happens. With the few readers of its
// JSON report and of /proc that the benchmarks print from.
#pragma once

#include "support/child_output.h"
#include "support/child_process.h"
#include "support/thread_cpu.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zt::bench {

inline double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

class RunnerProcess {
public:
    RunnerProcess(const std::vector<std::string>& args, const std::string& log) {
        std::vector<char*> argv;
        std::string program = ZT_CLI_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        started_ = std::chrono::steady_clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            zt::test::RedirectChildOutput(log);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~RunnerProcess() { zt::test::WaitOrKill(pid_, 0); }
    RunnerProcess(const RunnerProcess&) = delete;
    RunnerProcess& operator=(const RunnerProcess&) = delete;

    // False when it did not end within timeoutMs of its start; it is then killed.
    bool wait(int timeoutMs) {
        if (pid_ <= 0) return exit_ != -2;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            started_ + std::chrono::milliseconds(timeoutMs) - std::chrono::steady_clock::now());
        zt::test::TChildEnd end;
        const bool ended =
            zt::test::WaitOrKill(pid_, std::max<int>(0, static_cast<int>(left.count())), &end);
        pid_ = -1;
        if (!ended) return false;
        wall_ = Seconds(std::chrono::steady_clock::now() - started_);
        exit_ = end.exitCode();
        cpuMs_ = end.cpuMs;
        return true;
    }
    bool started() const { return pid_ > 0 || exit_ != -2; }
    int exitStatus() const { return exit_; }
    double cpuMs() const { return cpuMs_; }
    double wallSeconds() const { return wall_; }

private:
    pid_t pid_ = -1;
    int exit_ = -2;
    double cpuMs_ = 0;
    double wall_ = 0;
    std::chrono::steady_clock::time_point started_;
};

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The number after the first "key": at or after from in the runner's JSON, or -1.
inline double JsonNumber(const std::string& json, const std::string& key, size_t from = 0) {
    const size_t at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos) return -1;
    return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// User plus system time of a live process, in ms; -1 when it cannot be read.
inline double ProcessCpuMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    zt::test::ThreadCpu t;
    if (!std::getline(stat, line) ||
        !zt::test::ParseThreadStat(line, 1000.0 / double(::sysconf(_SC_CLK_TCK)), t))
        return -1;
    return t.ms;
}

inline std::string LoadAverage() {
    double l[3] = {0, 0, 0};
    if (::getloadavg(l, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return text;
}

// A temporary folder for a run's report and log, removed with the files it handed out.
class TempFolder {
public:
    TempFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zt-bench-XXXXXX";
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempFolder() {
        for (const std::string& f : files_)
            ::unlink(f.c_str());
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    bool ok() const { return !path_.empty(); }
    std::string file(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

} // namespace zt::bench
