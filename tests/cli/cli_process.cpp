#include "cli_process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zt::test {

namespace {

std::string MakeTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zt-cli-XXXXXX";
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// Runs a program to its end with its standard output in a file; the child is ended by its
// PID should it outlive the bound.
int RunToFile(const std::vector<std::string>& args, const std::string& outPath,
              const std::string& errPath) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ReaderResult Read(std::vector<std::string> args) {
    ReaderResult r;
    const std::string dir = MakeTempDir();
    const std::string out = dir + "/fields", err = dir + "/errors";
    args.insert(args.begin(), {ZT_CLI_PYTHON, ZT_CLI_READER});
    r.status = RunToFile(args, out, err);
    r.fields = ParseFields(ReadText(out));
    r.errors = ReadText(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    ::rmdir(dir.c_str());
    return r;
}

} // namespace

CliProcess::CliProcess(const std::vector<std::string>& args) {
    if (args.empty()) return;
    dir_ = MakeTempDir();
    if (dir_.empty()) return;
    const std::string outPath = dir_ + "/stdout", errPath = dir_ + "/stderr";
    pid_ = ::fork();
    if (pid_ == 0) {
        // Should the test die, the runner goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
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
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

CliProcess::~CliProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    if (dir_.empty()) return;
    for (const char* name : {"stdout", "stderr", "report.json", "report.xml"})
        ::unlink((dir_ + "/" + name).c_str());
    ::rmdir(dir_.c_str());
}

bool CliProcess::wait(int timeoutMs) {
    if (pid_ <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

void CliProcess::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

std::string CliProcess::out() const {
    return ReadText(dir_ + "/stdout");
}

std::string CliProcess::err() const {
    return ReadText(dir_ + "/stderr");
}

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
        const size_t eq = line.find('\t');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

ReaderResult ReadJsonReport(const std::string& path) {
    return Read({"json", ZT_CLI_SCHEMA, path});
}

ReaderResult ReadJunitReport(const std::string& path) {
    return Read({"junit", path});
}

} // namespace zt::test
