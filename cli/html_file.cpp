#include "cli/html_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A path as the system names it: the bytes as given on POSIX, UTF-8 (as a window hands over
// its file dialog's choice) read into UTF-16 on Windows.
fs::path Native(const std::string& path) {
#ifdef _WIN32
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
#else
    return fs::path(path);
#endif
}

// The whole text into the file, made or emptied first; false with the system's reason.
bool WriteAll(const fs::path& path, const std::string& text, std::string& why) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (out) out.flush();
    const int error = errno;
    if (out) {
        out.close();
        if (out) return true;
    }
    why = std::generic_category().message(error ? error : EIO);
    return false;
}

} // namespace

bool THtmlFile::Open(const std::string& path, std::string& why) {
    std::error_code ec;
    const fs::file_status st = fs::status(Native(path), ec);
    if (fs::is_directory(st)) {
        why = std::make_error_code(std::errc::is_a_directory).message();
        return false;
    }
    inPlace_ = fs::exists(st) && !fs::is_regular_file(st);
    path_ = path;
    return true;
}

bool THtmlFile::Write(const std::string& text, std::string& why) {
    const fs::path target = Native(path_);
    if (inPlace_) return WriteAll(target, text, why);
    // Beside the page, so that the rename stays within one file system.
    fs::path temporary = target;
    temporary += ".part";
    std::error_code ec;
    if (!WriteAll(temporary, text, why)) {
        fs::remove(temporary, ec);
        return false;
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        why = ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}
