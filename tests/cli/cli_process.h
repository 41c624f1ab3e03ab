// The runner as a child process of a test: started with its arguments, its output kept in
// files, waited for with a bound, and ended by its PID whatever happens to the test.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zt::test {

class CliProcess {
public:
    // "@DIR@" in an argument stands for the process's own temporary folder.
    explicit CliProcess(const std::vector<std::string>& args);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Waits for the end; false when it did not come within timeoutMs (the process is then
    // killed and reaped).
    bool wait(int timeoutMs = 120000);
    void signal(int sig);
    int exitStatus() const { return status_; } // -1 unless it exited normally
    std::string out() const;
    std::string err() const;
    // A file in the process's own temporary folder, for its reports.
    std::string file(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string ReadText(const std::string& path);
// key<TAB>value lines into a map: names and values may hold '='.
std::map<std::string, std::string> ParseFields(const std::string& text);

struct ReaderResult {
    int status = -1;
    std::map<std::string, std::string> fields;
    std::string errors;
};
// read_report.py json (validated against the schema) or junit.
ReaderResult ReadJsonReport(const std::string& path);
ReaderResult ReadJunitReport(const std::string& path);

} // namespace zt::test
