#include "support/ser2net_process.h"

#include "support/child_output.h"
#include "support/child_process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zt::test {

namespace {

using Clock = std::chrono::steady_clock;

std::string MakeTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zt-ser2net-XXXXXX";
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// The options keep the bridge from pacing the bytes itself, so that what is measured is
// the tester: no delay to gather characters (unless charDelayUs asks for ser2net's packing
// timer: it holds what its serial side read at least that long before sending it on), and
// buffers far above one 8192-byte block.
std::string Config(const std::vector<int>& ports, const std::vector<std::string>& devices,
                   const std::string& accepter, const std::string& line, int charDelayUs) {
    const std::string delay =
        charDelayUs > 0
            ? "    chardelay: true\n    chardelay-min: " + std::to_string(charDelayUs) + "\n"
            : "    chardelay: false\n";
    std::ostringstream c;
    c << "%YAML 1.1\n"
         "---\n";
    for (size_t i = 0; i < devices.size(); ++i) {
        c << "connection: &bridge" << i << "\n"
          << "  accepter: " << accepter << ",127.0.0.1," << ports[i] << "\n"
          << "  connector: serialdev," << devices[i] << "," << line << ",local\n"
          << "  options:\n"
             "    kickolduser: true\n"
          << delay
          << "    dev-to-net-bufsize: 65536\n"
             "    net-to-dev-bufsize: 65536\n";
    }
    return c.str();
}

// The UUCP lock file that names this device and holds this process's PID: left behind
// should a ser2net without -u be killed. Its name is the device path without /dev/, with
// '/' made '_'. Files of other processes are left alone.
void RemoveOwnLockFile(const std::string& device, pid_t pid) {
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string path = "/var/lock/LCK.." + name;
    std::ifstream in(path);
    long owner = 0;
    if (in >> owner && owner == pid) ::unlink(path.c_str());
}

} // namespace

int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool ListensOnLoopback(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A") return true;
    }
    return false;
}

Ser2NetProcess::Ser2NetProcess(const std::string& devicePath, const std::string& accepter,
                               const std::string& line, int charDelayUs)
    : dir_(MakeTempDir()), devices_{devicePath}, accepter_(accepter), line_(line),
      charDelayUs_(charDelayUs) {
    start();
}

Ser2NetProcess::Ser2NetProcess(const std::vector<std::string>& devicePaths)
    : dir_(MakeTempDir()), devices_(devicePaths), accepter_("tcp"), line_("1000000n81") {
    start();
}

void Ser2NetProcess::start() {
    if (dir_.empty() || devices_.empty()) {
        error_ = dir_.empty() ? "no temporary directory" : "no device";
        return;
    }
    // Another process may take a free port between asking and binding; try a few.
    for (int attempt = 0; attempt < 3 && !ok(); ++attempt) {
        std::vector<int> ports;
        for (size_t i = 0; i < devices_.size(); ++i) {
            int port = 0;
            // Asked one by one, the same free port can come back twice.
            for (int tries = 0;
                 tries < 10 && (port == 0 || std::count(ports.begin(), ports.end(), port)); ++tries)
                port = FreeLoopbackPort();
            ports.push_back(port);
        }
        if (std::count(ports.begin(), ports.end(), 0) == 0 && startOn(ports)) ports_ = ports;
    }
}

bool Ser2NetProcess::startOn(const std::vector<int>& ports) {
    const std::string conf = dir_ + "/ser2net.yaml";
    const std::string log = dir_ + "/ser2net.log";
    {
        std::ofstream out(conf, std::ios::trunc);
        out << Config(ports, devices_, accepter_, line_, charDelayUs_);
        if (!out) {
            error_ = "cannot write " + conf;
            return false;
        }
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Should the test process die without its destructors, ser2net goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(126);
        RedirectChildOutput(log);
        // No -d: with it ser2net logs through syslog with LOG_CONS, and where no syslog
        // daemon listens every line goes to /dev/console, one per retried write once the
        // device is gone. Without it messages go to a system log or nowhere.
        // -u: no UUCP lock file in /var/lock, which a killed ser2net leaves behind.
        ::execlp("ser2net", "ser2net", "-n", "-u", "-c", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0) {
        error_ = "fork failed";
        return false;
    }
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
        if (std::all_of(ports.begin(), ports.end(), ListensOnLoopback)) return true;
        if (WaitChild(pid_, 0)) {
            pid_ = -1;
            error_ = "ser2net exited; see " + log;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill();
    error_ = "ser2net did not listen; see " + log;
    return false;
}

bool Ser2NetProcess::holdsDeviceOpen() const {
    if (pid_ <= 0) return false;
    char device[PATH_MAX];
    if (!::realpath(devices_.front().c_str(), device)) return false;
    const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (std::string(target) == device) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

void Ser2NetProcess::kill() {
    if (pid_ <= 0) return;
    // A healthy ser2net exits at once on SIGTERM; once its device is gone it waits for
    // the port to shut down, which takes seconds, so it gets a short grace only.
    struct stat st {};
    const bool deviceThere = ::stat(devices_.front().c_str(), &st) == 0;
    ::kill(pid_, SIGTERM);
    WaitOrKill(pid_, deviceThere ? 1000 : 100);
    for (const std::string& device : devices_)
        RemoveOwnLockFile(device, pid_);
    pid_ = -1;
}

Ser2NetProcess::~Ser2NetProcess() {
    kill();
    if (dir_.empty()) return;
    ::unlink((dir_ + "/ser2net.yaml").c_str());
    ::unlink((dir_ + "/ser2net.log").c_str());
    ::rmdir(dir_.c_str());
}

} // namespace zt::test
