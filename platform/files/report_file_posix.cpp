#include "platform/files/report_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A wait for a reader looks at the stop in slices this short, as the run's other waits do.
constexpr int kSliceMs = 50;
// Asked to stop, a reader that takes nothing for this long is given up on, as an interrupted
// run's drain gives up on bytes still on their way.
constexpr auto kGrace = std::chrono::seconds(1);

std::string Reason(int error) {
    return std::generic_category().message(error);
}

bool Refuse(const std::string& reason, std::string& why) {
    why = reason;
    return false;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameAsDescriptor(const struct stat& st, int fd) {
    struct stat other {};
    return ::fstat(fd, &other) == 0 && SameFile(st, other);
}

bool IsNull(const struct stat& st) {
    struct stat null {};
    return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// Whether a character device is a terminal, told without opening it: opening a serial port
// raises its modem lines, and the device on the far side sees that. Linux files every
// terminal but the pseudo-terminals under the tty class; those are told once opened.
bool TerminalClass(const struct stat& st) {
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major(st.st_rdev),
                  minor(st.st_rdev));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string s(target, static_cast<size_t>(n));
    return s.size() >= 4 && s.compare(s.size() - 4, 4, "/tty") == 0;
}

constexpr const char* kTerminal =
    "it is a terminal (a serial port, a console or a pseudo-terminal); no report is written "
    "into one";

bool WriteAll(int fd, const std::string& text, std::string& why) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = Reason(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The text into a new file beside path, then renamed over it. False (nothing changed at
// path) when the folder takes no new file or the disk no more bytes; why says so.
bool ReplaceByRename(const std::string& path, unsigned mode, long long owner, long long group,
                     const std::string& text, std::string& why) {
    std::string temp = path + ".partial-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        why = Reason(errno);
        return false;
    }
    // mkostemp makes the file 0600 and the runner's own; a report keeps the mode and owner
    // its name had, as far as it can.
    (void)::fchmod(fd, static_cast<mode_t>(mode));
    if (owner >= 0 && (owner != ::geteuid() || group != ::getegid()))
        (void)::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
    bool ok = WriteAll(fd, text, why);
    // On disk before the name points at it: a crash leaves the old report or the new one.
    if (ok && ::fsync(fd) != 0) {
        why = Reason(errno);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        why = Reason(errno);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        why = Reason(errno);
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// A descriptor of the program's own for standard output or error (fd), where that is a pipe
// or a device: opened again, it can be made non-blocking without changing the one shared with
// whoever started the program. -1 where it cannot be (a socket, a regular file: a file never
// makes a writer wait, and its place and O_APPEND belong to the shared descriptor).
int OwnDescriptor(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (own >= 0 && !SameAsDescriptor(st, own)) {
        ::close(own);
        return -1;
    }
    return own;
}

// Writes to fd, which may be a pipe whose reader has stopped reading: until stop is set it
// waits for the reader as long as that takes; from then on only while the reader takes
// something, and gives way (false, gaveWay) after kGrace without progress. A blocking fd
// (a standard stream that could not be opened again) is written PIPE_BUF bytes at a time
// once poll finds room, which a pipe takes whole without waiting.
bool WriteGivingWay(int fd, const char* data, size_t size, const std::atomic<int>* stop,
                    bool& gaveWay, std::string& why) {
    gaveWay = false;
    const int flags = ::fcntl(fd, F_GETFL);
    const bool blocking = flags < 0 || !(flags & O_NONBLOCK);
    size_t done = 0;
    auto moved = Clock::now();
    bool stopSeen = false;
    while (done < size) {
        bool room = !blocking;
        if (blocking) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, kSliceMs);
            if (ready < 0 && errno != EINTR) {
                why = Reason(errno);
                return false;
            }
            // Also on POLLERR or POLLHUP: the write tells the reason.
            room = ready > 0;
        }
        if (room) {
            const ssize_t n =
                ::write(fd, data + done, std::min<size_t>(size - done, blocking ? PIPE_BUF : size));
            if (n > 0) {
                done += static_cast<size_t>(n);
                moved = Clock::now();
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                why = Reason(n < 0 ? errno : EIO);
                return false;
            }
            if (!blocking) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, kSliceMs) < 0 && errno != EINTR) {
                    why = Reason(errno);
                    return false;
                }
            }
        }
        const int sig = stop ? stop->load() : 0;
        if (sig) {
            const auto now = Clock::now();
            if (!stopSeen) moved = std::max(moved, now);
            stopSeen = true;
            if (now - moved >= kGrace) {
                gaveWay = true;
                why = "its reader took nothing for a second after signal " + std::to_string(sig);
                return false;
            }
        }
    }
    return true;
}

} // namespace

TReportFile::~TReportFile() {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
}

bool TReportFile::Open(const std::string& path, std::string& why) {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
    fd_ = -1;
    path_ = target_ = path;
    // What a report may go into. A regular file (replaced whole), a named pipe (how a report
    // is handed to another program while it runs) and a character device that is no terminal
    // (/dev/null; /dev/full, which a test uses to fill a disk) take it. Refused:
    // - a terminal: every serial port is one, the ports of the run among them, and so are
    //   consoles and pseudo-terminals; the report would go to a device or to a screen as
    //   input. Standard output is the one terminal that takes it, since "-" writes there too.
    //   Every port of a run is a terminal (one that is none is refused when the run opens
    //   it), so a report never goes into one.
    // - a block device: a disk, whose contents the report would overwrite.
    // - a socket: nothing to replace, and no reader that asked for a file.
    // Decided before the open where it can be, so that nothing of a device is touched.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !SameAsDescriptor(st, 1)) {
        if (S_ISBLK(st.st_mode)) return Refuse("it is a block device (a disk), not a file", why);
        if (S_ISSOCK(st.st_mode)) return Refuse("it is a socket, not a file", why);
        if (S_ISCHR(st.st_mode) && TerminalClass(st)) return Refuse(kTerminal, why);
    }
    // O_NONBLOCK: a named pipe nobody reads fails at once instead of holding the run, and a
    // write to one whose reader stops reading can give way to a stop. A regular file ignores it.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        why = Reason(errno);
        return false;
    }
    if (::fstat(fd, &st) != 0) {
        why = Reason(errno);
        ::close(fd);
        return false;
    }
    const bool standardOutput = SameAsDescriptor(st, 1);
    if ((S_ISCHR(st.st_mode) && ::isatty(fd) && !standardOutput) || S_ISSOCK(st.st_mode)) {
        ::close(fd);
        return Refuse(S_ISSOCK(st.st_mode) ? "it is a socket, not a file" : kTerminal, why);
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
    null_ = IsNull(st);
    standardOutput_ = standardOutput && !null_;
    standardError_ = !standardOutput_ && !null_ && SameAsDescriptor(st, 2);
    if (standardOutput_) {
        // A file through the shared descriptor: its place in the file (or its O_APPEND) is
        // where the report belongs, as it is for "-". A pipe or a terminal through this
        // descriptor of its own, which can wait without blocking.
        if (S_ISREG(st.st_mode)) {
            ::close(fd);
            fd_ = 1;
            ownsFd_ = false;
        } else {
            fd_ = fd;
            ownsFd_ = true;
        }
        replaceable_ = false;
        return true;
    }
    fd_ = fd;
    ownsFd_ = true;
    replaceable_ = S_ISREG(st.st_mode);
    struct stat named {};
    if (replaceable_ && ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
        // Renamed over, the link would become a file and the file it leads to would keep
        // the earlier report, where the user looks for the new one.
        char* real = ::realpath(path.c_str(), nullptr);
        struct stat found {};
        if (!real || ::stat(real, &found) != 0 || !SameFile(found, st)) {
            why = real ? "the file the link leads to changed while it was opened" : Reason(errno);
            std::free(real);
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        target_ = real;
        std::free(real);
    }
    return true;
}

bool TReportFile::OpenStandardOutput(std::string& why) {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
    path_ = target_ = "-";
    struct stat st {};
    if (::fstat(1, &st) != 0) {
        fd_ = -1;
        why = Reason(errno);
        return false;
    }
    fd_ = OwnDescriptor(1);
    ownsFd_ = fd_ >= 0;
    if (fd_ < 0) fd_ = 1;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    null_ = IsNull(st);
    standardOutput_ = true;
    replaceable_ = false;
    return true;
}

bool TReportFile::IsOpen() const {
    return fd_ >= 0;
}

bool TReportFile::SameFileAs(const TReportFile& other) const {
    return fd_ >= 0 && other.fd_ >= 0 && device_ == other.device_ && inode_ == other.inode_;
}

bool TReportFile::Write(const std::string& text, std::string& why, const std::atomic<int>* stop) {
    gaveWay_ = false;
    if (fd_ < 0) {
        why = Reason(EBADF);
        return false;
    }
    if (replaceable_) return ReplaceByRename(target_, mode_, owner_, group_, text, why);
    return WriteGivingWay(fd_, text.data(), text.size(), stop, gaveWay_, why);
}

void TReportFile::Empty() {
    if (replaceable_ && fd_ >= 0) (void)::ftruncate(fd_, 0);
}

// ---- people's lines

namespace {

struct TCookie {
    int fd;
    bool ownsFd;
    const std::atomic<int>* stop;
    bool* gaveWay;
    int* error;
};

ssize_t CookieWrite(void* cookie, const char* data, size_t size) {
    TCookie& c = *static_cast<TCookie*>(cookie);
    if (*c.gaveWay) {
        errno = EINTR;
        return -1;
    }
    std::string why;
    bool gaveWay = false;
    const int before = errno;
    errno = 0;
    if (WriteGivingWay(c.fd, data, size, c.stop, gaveWay, why)) {
        errno = before;
        return static_cast<ssize_t>(size);
    }
    // stdio keeps only that the stream failed; the stream keeps why, and whether it gave way.
    if (gaveWay) {
        *c.gaveWay = true;
        errno = EINTR;
    }
    if (!*c.error) *c.error = errno ? errno : EIO;
    return -1;
}

int CookieClose(void* cookie) {
    auto* c = static_cast<TCookie*>(cookie);
    if (c->ownsFd) ::close(c->fd);
    delete c;
    return 0;
}

} // namespace

TTextStream::TTextStream(int fd, const std::atomic<int>& stop) : fd_(fd) {
    cookie_io_functions_t io{};
    io.write = CookieWrite;
    io.close = CookieClose;
    const int own = OwnDescriptor(fd);
    auto* cookie = new TCookie{own >= 0 ? own : fd, own >= 0, &stop, &gaveWay_, &error_};
    file_ = ::fopencookie(cookie, "w", io);
    if (!file_) {
        CookieClose(cookie);
        file_ = fd == 2 ? stderr : stdout;
        own_ = false;
        return;
    }
    // A line at a time, as the standard streams go to a terminal: what a person reads, and
    // the messages between them, come in the order written.
    std::setvbuf(file_, nullptr, _IOLBF, BUFSIZ);
    own_ = true;
}

TTextStream::~TTextStream() {
    if (own_) std::fclose(file_);
}

bool TTextStream::Terminal() const {
    return ::isatty(fd_) != 0;
}

} // namespace platform
