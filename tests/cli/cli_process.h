// The runner as a child process of a test: started with its arguments, its output kept in
// files, waited for with a bound, and ended by its PID whatever happens to the test.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zt::test {

// Where the runner's standard streams go, and what it finds in its environment.
struct CliSetup {
    enum Stream { ToFile, Closed, ToPath, ToPipe };
    Stream out = ToFile; // ToPipe: the test reads it through outPipe()
    Stream err = ToFile;
    std::string outPath;          // for ToPath
    std::vector<std::string> env; // NAME=value, added to the test's own
};

class CliProcess {
public:
    // "@DIR@" in an argument stands for the process's own temporary folder.
    explicit CliProcess(const std::vector<std::string>& args, const CliSetup& setup = {});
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
    const std::string& dir() const { return dir_; }
    // The read end of standard output for CliSetup::ToPipe; closePipe() ends the reader.
    int outPipe() const { return pipe_; }
    void closePipe();
    // True when the process ended on a signal rather than by exiting.
    bool killedBySignal() const { return signalled_; }

private:
    std::string dir_;
    int pipe_ = -1;
    bool signalled_ = false;
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string ReadText(const std::string& path);

// A device or bridge the test plays with a program of its own (a scripted device, sredird
// under socat, a pyserial server): started in a process group of its own, its standard
// output kept in a file, and the whole group ended by its id when the test ends.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    bool started() const { return pid_ > 0; }
    // Waits, within a bound, until its output holds text; false when it never came.
    bool waitFor(const std::string& text) const;
    std::string out() const { return ReadText(dir_ + "/stdout"); }
    // The port a program that prints it as its first line listens on; 0 before that.
    int port() const;

private:
    std::string dir_;
    pid_t pid_ = -1;
};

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
// read_html.py check: the page whole, its figures those of the JSON report ("-": none).
ReaderResult CheckHtmlReport(const std::string& page, const std::string& json);
// read_html.py fields: the page's figures by their place in the JSON, PATH.shown their words.
ReaderResult ReadHtmlFields(const std::string& page);

std::string Endpoint(int port); // "127.0.0.1:PORT"
// A field of a report, or "<missing KEY>"; a number, or 0 when missing.
std::string Field(const std::map<std::string, std::string>& fields, const std::string& key);
uint64_t Number(const std::map<std::string, std::string>& fields, const std::string& key);
size_t Lines(const std::string& text);
// The line settings of a pty as the system has them (the one ser2net drives), read without
// taking its input; baud 0 when it cannot be read.
struct DeviceLine {
    uint32_t baud = 0;
    bool twoStopBits = false;
    bool operator<(const DeviceLine& o) const {
        return baud != o.baud ? baud < o.baud : twoStopBits < o.twoStopBits;
    }
};
DeviceLine ReadDeviceLine(const std::string& path);
uint32_t DeviceBaud(const std::string& path);

// Waits, within a bound, until the runner has printed its first interval line.
bool WaitForInterval(const CliProcess& cli);

// Both reports into the run's own folder, as most runs ask for them.
inline const std::vector<std::string> kReports = {"--json", "@DIR@/report.json", "--junit",
                                                  "@DIR@/report.xml"};

// A command line with more arguments after it.
inline std::vector<std::string> With(std::vector<std::string> args,
                                     const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

} // namespace zt::test
