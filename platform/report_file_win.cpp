/*
 * Keeps a C stream from Open to Write. Open appends, so the old contents survive, and Write
 * reopens the stored path truncated, writes the text and closes. A null file_ means nothing is
 * open.
 */
#include "platform/report_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace platform {

namespace {

std::string Reason(int error) {
    return std::generic_category().message(error);
}

std::FILE* File(void* f) {
    return static_cast<std::FILE*>(f);
}

} // namespace

TReportFile::~TReportFile() {
    if (file_) std::fclose(File(file_));
}

bool TReportFile::Open(const std::string& path, std::string& why) {
    path_ = path;
    // Appending leaves what the file holds until the report replaces it.
    file_ = std::fopen(path.c_str(), "ab");
    if (!file_) why = Reason(errno);
    return file_ != nullptr;
}

bool TReportFile::IsOpen() const {
    return file_ != nullptr;
}

bool TReportFile::SameFileAs(const TReportFile&) const {
    return false;
}

bool TReportFile::Write(const std::string& text, std::string& why) {
    // freopen closes the old stream even when it fails, so file_ is dropped either way.
    std::FILE* f = file_ ? std::freopen(path_.c_str(), "wb", File(file_)) : nullptr;
    file_ = nullptr;
    if (!f) {
        why = Reason(errno);
        return false;
    }
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int error = errno;
    if (std::fclose(f) != 0 || !written) {
        // A failed write outranks a failed close. Its errno was saved before fclose could change
        // it; if it is 0, EIO stands in.
        why = Reason(written ? errno : error ? error : EIO);
        return false;
    }
    return true;
}

} // namespace platform
