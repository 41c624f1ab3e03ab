/*
 * Gives tests serial ports made of pseudo-terminals, reached by links in a temporary device root.
 * One kind runs socat as a child process and waits for its links to appear; the other opens a pty
 * pair inside the test process. Each owns its root, which goes after the child or descriptors are
 * dealt with. WriteAll and ReadAll move whole buffers over descriptors that may be non-blocking.
 */
#include "support/pty_pair.h"

#include "support/child_output.h"
#include "support/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace zt::test {

TempDeviceRoot::TempDeviceRoot() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the directory would be made at the top of the
    // file system.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zt-dev-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return;
    if (::mkdir((tmpl + "/dev").c_str(), 0700) != 0) {
        ::rmdir(tmpl.c_str());
        return;
    }
    // Set only once both directories exist, since ok() and the destructor go by it.
    root_ = tmpl;
}

// FTW_DEPTH visits the contents before their directory, as remove() cannot delete a directory that
// still holds something.
TempDeviceRoot::~TempDeviceRoot() {
    if (root_.empty()) return;
    // FTW_PHYS: remove the links, never follow them.
    ::nftw(
        root_.c_str(),
        [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

bool TempDeviceRoot::link(const std::string& target, const std::string& name) const {
    return ok() && ::symlink(target.c_str(), devPath(name).c_str()) == 0;
}

PtyPair::PtyPair(TFarEnd far, const std::string& device) {
    if (!dir_.ok()) {
        error_ = "no temporary directory";
        return;
    }
    const bool noB = far != TFarEnd::Pty;
    const std::string a = "pty,raw,echo=0,link=" + pathA();
    const std::string b = far == TFarEnd::Echo     ? std::string("exec:cat")
                          : far == TFarEnd::Device ? "gopen:" + device + ",raw,echo=0"
                                                   : "pty,raw,echo=0,link=" + pathB();
    // The log lies in the temporary root, so the path named in error() is good only while this
    // object lives.
    const std::string log = dir_.root() + "/socat.log";
    pid_ = ::fork();
    if (pid_ == 0) {
        RedirectChildOutput(log);
        ::execlp("socat", "socat", "-d", "-d", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0) {
        error_ = "fork failed";
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    struct stat st {};
    while (std::chrono::steady_clock::now() < until) {
        // stat follows the link, so a link counts only when the pty behind it exists as well.
        if (::stat(pathA().c_str(), &st) == 0 && (noB || ::stat(pathB().c_str(), &st) == 0)) {
            ready_ = true;
            return;
        }
        if (WaitChild(pid_, 0)) {
            // With no pid left, kill() returns early and cannot signal a number the system may
            // have reused.
            pid_ = -1;
            error_ = "socat exited; see " + log;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // socat may still be running here; pid_ is kept so that the destructor ends it, while ready_
    // keeps ok() false.
    error_ = "socat links did not appear";
}

void PtyPair::kill() {
    // A pid of 0 or -1 would make ::kill signal a whole group of processes.
    if (pid_ <= 0) return;
    // socat ends at once on SIGTERM; one that does not is not left behind.
    ::kill(pid_, SIGTERM);
    WaitOrKill(pid_, 5000);
    pid_ = -1;
}

PtyPair::~PtyPair() {
    kill();
}

OpenPty::OpenPty(bool nonBlockingMaster) {
    termios raw{};
    ::cfmakeraw(&raw);
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    slavePath_ = name;
    // The flags are read first so that the others stay as they were.
    if (nonBlockingMaster) ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

void OpenPty::closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void OpenPty::closeSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

OpenPty::~OpenPty() {
    closeMaster();
    closeSlave();
}

size_t WriteAll(int fd, const void* buf, size_t n, int timeoutMs) {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w > 0) {
            done += size_t(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) break;
        // Reached when the descriptor is full or a signal broke in. The time-out covers this one
        // wait, so a slow reader can stretch the whole call far past timeoutMs.
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, timeoutMs) <= 0) break;
    }
    return done;
}

size_t ReadAll(int fd, void* buf, size_t n, int timeoutMs) {
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, p + done, n - done);
        if (r > 0) {
            done += size_t(r);
            continue;
        }
        // End of file and real errors stop the read, and the caller sees a count below n.
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) <= 0) break;
    }
    return done;
}

} // namespace zt::test
