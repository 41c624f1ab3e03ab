// A report file opened before a run and written during and after it: a path that cannot be
// created is found before any traffic, and a late failure still has the system's reason.
//
// A regular file is replaced whole at each write, through a temporary file beside it and a
// rename, so a reader (or a run killed mid-write) never sees half of one: it sees the last
// complete report. When that cannot be done (a full disk, a folder that takes no new file)
// the write fails and the file keeps the last complete report: it is never rewritten in
// place, where a failure would leave the head of a new report. A name that is a symbolic
// link is followed, and the file at its end is replaced beside itself, so the report is where
// the link leads and the link stays.
//
// A file that cannot be replaced so (a named pipe, standard output, /dev/null) takes the
// text in place, and is meant to be written once. Such a write waits for a reader that takes
// nothing only until the program is asked to stop.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

namespace platform {

class TReportFile {
public:
    TReportFile() = default;
    ~TReportFile();
    TReportFile(const TReportFile&) = delete;
    TReportFile& operator=(const TReportFile&) = delete;

    // Opens the file for writing, made when it is missing; what it holds stays until Write.
    // False with the reason (the system's, or which kind of file no report goes into). Never
    // waits for a reader of a named pipe. The path is the bytes the system names the file by
    // on POSIX, and UTF-8 on Windows.
    bool Open(const std::string& path, std::string& why);
    // The program's standard output, as it was handed over.
    bool OpenStandardOutput(std::string& why);
    bool IsOpen() const;
    // The same file as another open one, under whatever name.
    bool SameFileAs(const TReportFile& other) const;
    // Standard output itself, named "-" or by any other name of its file (/dev/stdout, the
    // file it was redirected to): what else is printed there would mix with the report.
    bool IsStandardOutput() const { return standardOutput_; }
    // Standard error's file, where the program's own messages go; not standard output's.
    bool IsStandardError() const { return standardError_; }
    // The null device keeps nothing, so nothing written there can mix.
    bool IsNullDevice() const { return null_; }
    // Each Write replaces what the previous one left, atomically: a regular file.
    bool Replaceable() const { return replaceable_; }
    // Replaces the contents with text; the file stays open for a later Write. False with the
    // reason. With stop, a write in place that waits for its reader goes on only while the
    // reader takes something once stop is set (to a signal's number), and gives way after a
    // second without progress: see GaveWay.
    bool Write(const std::string& text, std::string& why, const std::atomic<int>* stop = nullptr);
    // The last Write failed because it gave way to a stop.
    bool GaveWay() const { return gaveWay_; }
    // Leaves a regular file empty: what is left when its first report cannot be written, so
    // that an earlier run's result does not stay in it.
    void Empty();

private:
    std::string path_;   // as given
    std::string target_; // the file replaced: path_, or where its symbolic links lead
    bool replaceable_ = false;
    bool standardOutput_ = false;
    bool standardError_ = false;
    bool null_ = false;
    bool gaveWay_ = false;
    unsigned long long device_ = 0, inode_ = 0;
#ifdef _WIN32
    bool open_ = false;
    bool pipe_ = false;      // a named pipe, written overlapped
    void* handle_ = nullptr; // kept for what is written in place
    bool ownsHandle_ = false;
#else
    int fd_ = -1;
    bool ownsFd_ = true;
    unsigned mode_ = 0644;
    long long owner_ = -1, group_ = -1;
#endif
};

// People's lines on standard output or error (fd 1 or 2), written as a report in place is: a
// reader that takes nothing holds the program only until it is asked to stop, and from then
// on for a second. Where the platform has no such stream, the standard stream itself.
class TTextStream {
public:
    TTextStream(int fd, const std::atomic<int>& stop);
    ~TTextStream();
    TTextStream(const TTextStream&) = delete;
    TTextStream& operator=(const TTextStream&) = delete;
    std::FILE* file() const { return file_; }
    bool Terminal() const;
    // A write gave way to a stop; what was written after it was lost.
    bool GaveWay() const { return gaveWay_; }
    // The system's error of the first write that failed, 0 when none did (or unknown).
    int Error() const { return error_; }

private:
    std::FILE* file_ = nullptr;
    int fd_;
    bool own_ = false;
    bool gaveWay_ = false;
    int error_ = 0;
};

} // namespace platform
