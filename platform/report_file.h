// A report file opened before a run and written during and after it: a path that cannot be
// created is found before any traffic, and a late failure still has the system's reason.
// A regular file is replaced whole at each write, through a temporary file beside it and a
// rename, so a reader (or a run killed mid-write) never sees half of one: it sees the last
// complete report. A file that cannot be replaced so (a named pipe, a terminal, /dev/null)
// takes the text in place, and is meant to be written once.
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
    // False with the system's reason. Never waits for a reader of a named pipe. The path is
    // the bytes the system names the file by on POSIX, and UTF-8 on Windows.
    bool Open(const std::string& path, std::string& why);
    bool IsOpen() const;
    // The same file as another open one, under whatever name.
    bool SameFileAs(const TReportFile& other) const;
    // Each Write replaces what the previous one left, atomically: a regular file.
    bool Replaceable() const;
    // Replaces the contents with text; the file stays open for a later Write. False with the
    // system's reason.
    bool Write(const std::string& text, std::string& why);

private:
    std::string path_;
    bool replaceable_ = false;
#ifdef _WIN32
    bool open_ = false;
#else
    int fd_ = -1;
    unsigned long long device_ = 0, inode_ = 0;
    unsigned mode_ = 0644;
#endif
};

} // namespace platform
