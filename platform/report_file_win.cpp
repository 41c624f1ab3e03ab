#include "platform/report_file.h"

#include "platform/win32_api.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace platform {

namespace {

std::string Reason(int error) {
    return std::generic_category().message(error);
}

bool PutFile(const std::string& path, const std::string& text, std::string& why) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        why = Reason(errno);
        return false;
    }
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int error = errno;
    const bool flushed = std::fflush(f) == 0;
    if (std::fclose(f) != 0 || !written || !flushed) {
        why = Reason(written ? errno : error ? error : EIO);
        return false;
    }
    return true;
}

} // namespace

TReportFile::~TReportFile() = default;

bool TReportFile::Open(const std::string& path, std::string& why) {
    path_ = path;
    // Appending leaves what the file holds until the report replaces it; no handle is kept,
    // since a file held open cannot be replaced.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) {
        why = Reason(errno);
        return false;
    }
    std::fclose(f);
    open_ = true;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    replaceable_ = attributes != INVALID_FILE_ATTRIBUTES &&
                   !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    return true;
}

bool TReportFile::IsOpen() const {
    return open_;
}

bool TReportFile::Replaceable() const {
    return replaceable_;
}

bool TReportFile::SameFileAs(const TReportFile&) const {
    return false;
}

bool TReportFile::Write(const std::string& text, std::string& why) {
    if (!open_) {
        why = Reason(EBADF);
        return false;
    }
    if (replaceable_) {
        const std::string temp = path_ + ".partial";
        if (PutFile(temp, text, why) &&
            MoveFileExA(temp.c_str(), path_.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        DeleteFileA(temp.c_str());
    }
    // A folder that takes no new file, or a device: the text goes in place.
    return PutFile(path_, text, why);
}

} // namespace platform
