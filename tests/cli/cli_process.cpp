/*
 * Runs the command-line program under test, helper servers and Python report readers as child
 * processes, and turns what they leave behind into values a test can check. The two process
 * constructors fork and return at once; the child's output normally lands in files under a fresh
 * temporary directory, so it can be reread while the child runs. The destructors end the child
 * before removing those files. Reports pass through a reader script whose tab-separated lines
 * become a map for Field and Number.
 */
#include "cli_process.h"

#include "platform/serial/termios2_posix.h"
#include "support/child_process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace zt::test {

namespace {

std::string MakeTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, so tmpl holds the real name on return. An
    // unset or empty TMPDIR falls back to /tmp, and an empty result means no directory was made.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zt-cli-XXXXXX";
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// Runs a program to its end with its standard output in a file; the child is ended by its
// PID should it outlive the bound.
int RunToFile(const std::vector<std::string>& args, const std::string& outPath,
              const std::string& errPath) {
    // Made before the fork: the child of a threaded test may only call what is safe there,
    // and allocating is not.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // A failed fork and a child that WaitOrKill reports as not ended within 60 seconds both give
    // -1; a program that could not be executed exits with 127 instead.
    if (pid < 0) return -1;
    TChildEnd end;
    if (!WaitOrKill(pid, 60000, &end)) return -1;
    return end.exitCode();
}

// Takes args by value because the interpreter and script go in front: {"junit", path} becomes
// python, reader, junit, path. Both outputs are read into the result before their files are
// unlinked.
ReaderResult Read(const std::string& reader, std::vector<std::string> args) {
    ReaderResult r;
    const std::string dir = MakeTempDir();
    const std::string out = dir + "/fields", err = dir + "/errors";
    args.insert(args.begin(), {ZT_CLI_PYTHON, reader});
    r.status = RunToFile(args, out, err);
    r.fields = ParseFields(ReadText(out));
    r.errors = ReadText(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    ::rmdir(dir.c_str());
    return r;
}

} // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const CliSetup& setup) {
    if (args.empty()) return;
    dir_ = MakeTempDir();
    if (dir_.empty()) return;
    // A caller's own path is not among the names the destructor unlinks, so that file outlives
    // this object. out() reads only dir_/stdout and stays empty when output goes to a path or a
    // pipe.
    const std::string outPath = setup.out == CliSetup::ToPath ? setup.outPath : dir_ + "/stdout";
    const std::string errPath = dir_ + "/stderr";
    // Made before the fork: the child of a threaded test may only call what is safe there.
    std::vector<std::string> env = setup.env;
    // Entries from setup.env win over inherited ones of the same name. The comparison includes the
    // '=', so a setup entry LANG=C drops an inherited LANG=de but keeps LANGUAGE=de.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& mine : setup.env)
            replaced = replaced ||
                       entry.substr(0, entry.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
        if (!replaced) env.push_back(entry);
    }
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    // dup2 does not copy the close-on-exec flag, so the program keeps descriptor 1 while both
    // original ends vanish at exec. If it inherited the read end, closePipe() could not break the
    // pipe.
    if (setup.out == CliSetup::ToPipe && ::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        // Should the test die, the runner goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The runner's own handling of signals starts from the defaults, as from a shell.
        ::signal(SIGPIPE, SIG_DFL);
        const int out = setup.out == CliSetup::ToPipe
                            ? pipeFds[1]
                            : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Closing comes after the dup2 calls, so the program starts with no descriptor at all in
        // that slot and its writes there fail.
        if (setup.out == CliSetup::Closed) ::close(1);
        if (setup.err == CliSetup::Closed) ::close(2);
        std::vector<char*> argv;
        static std::string program = ZT_CLI_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> expanded;
        for (std::string a : args) {
            const size_t at = a.find("@DIR@");
            if (at != std::string::npos) a.replace(at, 5, dir_);
            expanded.push_back(a);
        }
        for (auto& a : expanded)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent must drop its copy of the write end, or a reader of pipe_ would never see end of
    // file after the program exits.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    pipe_ = pipeFds[0];
}

void CliProcess::closePipe() {
    if (pipe_ >= 0) ::close(pipe_);
    pipe_ = -1;
}

CliProcess::~CliProcess() {
    closePipe();
    WaitOrKill(pid_, 0);
    if (dir_.empty()) return;
    // rmdir succeeds only on an empty directory, so a test that writes a file under another name
    // in dir_ leaves the directory behind.
    for (const char* name : {"stdout", "stderr", "report.json", "report.xml", "report.html"})
        ::unlink((dir_ + "/" + name).c_str());
    ::rmdir(dir_.c_str());
}

// pid_ is given up whether or not the child ended in time, so a second wait() returns false and
// later signal() calls do nothing. The status fields change only on success.
bool CliProcess::wait(int timeoutMs) {
    if (pid_ <= 0) return false;
    TChildEnd end;
    const bool ended = WaitOrKill(pid_, timeoutMs, &end);
    pid_ = -1;
    if (!ended) return false;
    status_ = end.exitCode();
    signalled_ = end.signalled();
    return true;
}

void CliProcess::signal(int sig) {
    // The guard matters because kill() with -1 or 0 addresses many processes, not one.
    if (pid_ > 0) ::kill(pid_, sig);
}

std::string CliProcess::out() const {
    return ReadText(dir_ + "/stdout");
}

std::string CliProcess::err() const {
    return ReadText(dir_ + "/stderr");
}

ServerProcess::ServerProcess(const std::vector<std::string>& args) {
    dir_ = MakeTempDir();
    if (dir_.empty() || args.empty()) return;
    const std::string outPath = dir_ + "/stdout", errPath = dir_ + "/stderr";
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A group of its own, so that what it starts (socat's children) ends with it.
        ::setpgid(0, 0);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // Set from both sides of the fork, so the group exists whichever process runs first; the
    // destructor's kill(-pid_) depends on it.
    if (pid_ > 0) ::setpgid(pid_, pid_);
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Zero means the group's leader is still running. It gets two seconds after SIGTERM, then
        // SIGKILL, and is reaped either way.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // What the group started and outlived it.
        ::kill(-pid_, SIGKILL);
    }
    if (dir_.empty()) return;
    for (const char* name : {"stdout", "stderr"})
        ::unlink((dir_ + "/" + name).c_str());
    ::rmdir(dir_.c_str());
}

// Rereads the whole output every 10 ms, so text printed before the call is found too.
bool ServerProcess::waitFor(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (out().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int ServerProcess::port() const {
    // Waiting for the newline keeps a half-written number from being parsed: "40123\n" gives
    // 40123. Zero means no line came or it did not start with a number.
    if (!waitFor("\n")) return 0;
    return std::atoi(out().c_str());
}

// A file that does not exist yet reads as empty, which lets callers poll before the child has
// created it.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> ParseFields(const std::string& text) {
    std::map<std::string, std::string> m;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first tab, so a value may contain more of them. Lines without a tab are
        // skipped, and a repeated key keeps its last value.
        const size_t eq = line.find('\t');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

ReaderResult ReadJsonReport(const std::string& path) {
    return Read(ZT_CLI_READER, {"json", ZT_CLI_SCHEMA, path});
}

ReaderResult ReadJunitReport(const std::string& path) {
    return Read(ZT_CLI_READER, {"junit", path});
}

ReaderResult CheckHtmlReport(const std::string& page, const std::string& json) {
    // read_html.py lives beside read_report.py.
    std::string reader = ZT_CLI_READER;
    reader.replace(reader.rfind('/') + 1, std::string::npos, "read_html.py");
    return Read(reader, {"check", page, json});
}

ReaderResult ReadHtmlFields(const std::string& page) {
    std::string reader = ZT_CLI_READER;
    reader.replace(reader.rfind('/') + 1, std::string::npos, "read_html.py");
    return Read(reader, {"fields", page});
}

std::string Endpoint(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

std::string Field(const std::map<std::string, std::string>& f, const std::string& key) {
    auto it = f.find(key);
    // The marker carries the key, so a failed comparison shows which field was absent.
    return it == f.end() ? "<missing " + key + ">" : it->second;
}

uint64_t Number(const std::map<std::string, std::string>& f, const std::string& key) {
    auto it = f.find(key);
    // A missing key looks the same as a reported zero, while a value that does not start with a
    // number makes stoull throw.
    return it == f.end() ? 0 : std::stoull(it->second);
}

size_t Lines(const std::string& text) {
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

DeviceLine ReadDeviceLine(const std::string& path) {
    DeviceLine line;
    // O_NOCTTY keeps the opened device from becoming the test's controlling terminal. If opening
    // or querying fails, line keeps its initial values.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return line;
    platform::LineTermios t;
    if (platform::GetLineTermios(fd, t) == 0) {
        line.baud = platform::LineBaud(t);
        line.twoStopBits = (t.cflag & CSTOPB) != 0;
    }
    ::close(fd);
    return line;
}

uint32_t DeviceBaud(const std::string& path) {
    return ReadDeviceLine(path).baud;
}

bool WaitForInterval(const CliProcess& cli) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Matches an interval starting at 0.00 in the captured output, so the program's standard
        // output must go to the default file.
        if (cli.out().find(" 0.00-") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace zt::test
