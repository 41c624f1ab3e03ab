// A report file opened before a run and written after it: a path that cannot be created is
// found before any traffic, and a late failure still has the system's reason.
#pragma once

#include <string>

namespace platform {

class TReportFile {
public:
    TReportFile() = default;
    ~TReportFile();
    TReportFile(const TReportFile&) = delete;
    TReportFile& operator=(const TReportFile&) = delete;

    // Opens the file for writing, made when it is missing; what it holds stays until Write.
    // False with the system's reason. Never waits for a reader of a named pipe.
    bool Open(const std::string& path, std::string& why);
    bool IsOpen() const;
    // The same file as another open one, under whatever name.
    bool SameFileAs(const TReportFile& other) const;
    // Replaces the contents with text and closes; false with the system's reason.
    bool Write(const std::string& text, std::string& why);

private:
    std::string path_;
#ifdef _WIN32
    void* file_ = nullptr;
#else
    int fd_ = -1;
    unsigned long long device_ = 0, inode_ = 0;
#endif
};

} // namespace platform
