#include "platform/report_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

std::string Reason(int error) {
    return std::generic_category().message(error);
}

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
// path) when the folder takes no new file; why says so.
bool ReplaceByRename(const std::string& path, unsigned mode, const std::string& text,
                     std::string& why) {
    std::string temp = path + ".partial-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        why = Reason(errno);
        return false;
    }
    // mkostemp makes the file 0600; a report keeps the mode its name had, as far as it can.
    (void)::fchmod(fd, static_cast<mode_t>(mode));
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

} // namespace

TReportFile::~TReportFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool TReportFile::Open(const std::string& path, std::string& why) {
    path_ = path;
    // O_NONBLOCK: a named pipe nobody reads fails at once instead of holding the run.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) {
        why = Reason(errno);
        return false;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
        mode_ = st.st_mode & 07777;
        replaceable_ = S_ISREG(st.st_mode);
    }
    return true;
}

bool TReportFile::IsOpen() const {
    return fd_ >= 0;
}

bool TReportFile::Replaceable() const {
    return replaceable_;
}

bool TReportFile::SameFileAs(const TReportFile& other) const {
    return fd_ >= 0 && other.fd_ >= 0 && device_ == other.device_ && inode_ == other.inode_;
}

bool TReportFile::Write(const std::string& text, std::string& why) {
    if (fd_ < 0) {
        why = Reason(EBADF);
        return false;
    }
    if (replaceable_ && ReplaceByRename(path_, mode_, text, why)) return true;
    // A folder that takes no new file, or no regular file: the text goes in place.
    if (replaceable_) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            why = Reason(errno);
            return false;
        }
        const bool ok = WriteAll(fd, text, why);
        if (::close(fd) != 0 && ok) {
            why = Reason(errno);
            return false;
        }
        return ok;
    }
    return WriteAll(fd_, text, why);
}

} // namespace platform
