#include "platform/report_file.h"

#include "platform/win32_api.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

std::string Reason(int error) {
    return std::generic_category().message(error);
}

// The name in UTF-8, as the window hands over its file dialog's choice, read into UTF-16:
// the ANSI calls would lose every character outside the code page.
std::wstring Wide(const std::string& path) {
    return std::filesystem::path(
               std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()))
        .wstring();
}

bool PutFile(const std::wstring& path, const std::string& text, std::string& why) {
    std::FILE* f = ::_wfopen(path.c_str(), L"wb");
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
    std::FILE* f = ::_wfopen(Wide(path).c_str(), L"ab");
    if (!f) {
        why = Reason(errno);
        return false;
    }
    std::fclose(f);
    open_ = true;
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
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
    const std::wstring path = Wide(path_);
    if (replaceable_) {
        const std::wstring temp = path + L".partial";
        if (PutFile(temp, text, why) &&
            MoveFileExW(temp.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        DeleteFileW(temp.c_str());
    }
    // A folder that takes no new file, or a device: the text goes in place.
    return PutFile(path, text, why);
}

} // namespace platform
