/*
 * Holds one descriptor from Open to Write. Open creates the file without truncating it and records
 * its device and inode, which SameFileAs compares. Write empties a regular file, sends the text
 * and closes. Once Write has closed the descriptor, fd_ is -1, so IsOpen turns false and the
 * destructor has nothing left to close.
 */
#include "platform/report_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

std::string Reason(int error) {
    return std::generic_category().message(error);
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
    }
    return true;
}

bool TReportFile::IsOpen() const {
    return fd_ >= 0;
}

bool TReportFile::SameFileAs(const TReportFile& other) const {
    return fd_ >= 0 && other.fd_ >= 0 && device_ == other.device_ && inode_ == other.inode_;
}

bool TReportFile::Write(const std::string& text, std::string& why) {
    if (fd_ < 0) {
        why = Reason(EBADF);
        return false;
    }
    struct stat st {};
    // Only a regular file is emptied: a pipe or terminal has no old contents to drop, and
    // ftruncate would fail on it.
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_, 0) != 0) {
        why = Reason(errno);
        return false;
    }
    size_t done = 0;
    // One write may take only a part: if 4 of 10 bytes go, done is 4 and the next call sends the
    // other 6.
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = Reason(n < 0 ? errno : EIO);
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // close can report an error that no write did, so its result counts too.
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        why = Reason(errno);
        return false;
    }
    return true;
}

} // namespace platform
