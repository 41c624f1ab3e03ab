#include "cli/html_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The whole text into the file at path, made or emptied first; false with the system's reason.
bool WriteAll(const std::string& path, const std::string& text, std::string& why) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        why = std::generic_category().message(errno ? errno : EIO);
        return false;
    }
    const bool written =
        std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    const int error = errno;
    if (std::fclose(f) != 0 || !written) {
        why = std::generic_category().message(error ? error : EIO);
        return false;
    }
    return true;
}

} // namespace

bool THtmlFile::Open(const std::string& path, std::string& why) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (fs::is_directory(st)) {
        why = std::make_error_code(std::errc::is_a_directory).message();
        return false;
    }
    inPlace_ = fs::exists(st) && !fs::is_regular_file(st);
    path_ = path;
    return true;
}

bool THtmlFile::Write(const std::string& text, std::string& why) {
    if (inPlace_) return WriteAll(path_, text, why);
    // Beside the page, so that the rename stays within one file system.
    const std::string temporary = path_ + ".part";
    std::error_code ec;
    if (!WriteAll(temporary, text, why)) {
        fs::remove(temporary, ec);
        return false;
    }
    fs::rename(temporary, path_, ec);
    if (ec) {
        why = ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}
