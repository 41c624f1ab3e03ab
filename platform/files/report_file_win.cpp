#include "platform/files/report_file.h"

#include "platform/win32_api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <io.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// As on POSIX: a wait for a reader looks at the stop in slices, and once asked to stop a
// reader that takes nothing for a second is given up on.
constexpr DWORD kSliceMs = 50;
constexpr auto kGrace = std::chrono::seconds(1);
constexpr DWORD kChunk = 64 * 1024;

constexpr const char* kDevice =
    "it is a device (a serial port, a console or a printer); no report is written into one";

// The name in UTF-8, as the window hands over its file dialog's choice, read into UTF-16:
// the ANSI calls would lose every character outside the code page.
std::wstring Wide(const std::string& path) {
    return std::filesystem::path(
               std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()))
        .wstring();
}

std::string Narrow(const std::wstring& path) {
    const std::u8string s = std::filesystem::path(path).u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::wstring Upper(std::wstring s) {
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

// The device namespace (\\.\COM5, \\.\PhysicalDrive0, \\.\C:) names devices and volumes, never
// a file; of it only a named pipe (\\.\pipe\...) and the null device take a report.
bool InDeviceNamespace(const std::wstring& path) {
    return Upper(path).rfind(L"\\\\.\\", 0) == 0;
}

bool IsPipeName(const std::wstring& path) {
    return Upper(path).rfind(L"\\\\.\\PIPE\\", 0) == 0;
}

// NUL, also as \\.\NUL, in a folder or with an extension, which the system reads as NUL too.
bool IsNulName(const std::wstring& path) {
    std::wstring base = Upper(path);
    const size_t slash = base.find_last_of(L"\\/");
    if (slash != std::wstring::npos) base = base.substr(slash + 1);
    base = base.substr(0, base.find_first_of(L".:"));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    return base == L"NUL";
}

bool FileId(HANDLE h, unsigned long long& device, unsigned long long& inode) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
    device = info.dwVolumeSerialNumber;
    inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool SameAsStandard(DWORD which, unsigned long long device, unsigned long long inode) {
    unsigned long long d = 0, i = 0;
    const HANDLE h = GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE && FileId(h, d, i) && d == device && i == inode;
}

bool WriteAll(HANDLE h, const std::string& text, std::string& why) {
    size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, kChunk));
        if (!WriteFile(h, text.data() + done, chunk, &n, nullptr) || n == 0) {
            why = SysErrorMessage(GetLastError());
            return false;
        }
        done += n;
    }
    return true;
}

// A handle opened for overlapped writes (a named pipe): each write is waited for in slices,
// so that a reader that takes nothing holds the program only until a stop, and then for a
// second.
bool WriteGivingWay(HANDLE h, const std::string& text, const std::atomic<int>* stop, bool& gaveWay,
                    std::string& why) {
    gaveWay = false;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) {
        why = SysErrorMessage(GetLastError());
        return false;
    }
    size_t done = 0;
    auto moved = Clock::now();
    bool stopSeen = false, ok = true;
    while (ok && done < text.size()) {
        ResetEvent(ov.hEvent);
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, kChunk));
        if (!WriteFile(h, text.data() + done, chunk, nullptr, &ov) &&
            GetLastError() != ERROR_IO_PENDING) {
            why = SysErrorMessage(GetLastError());
            ok = false;
            break;
        }
        for (;;) {
            DWORD n = 0;
            if (WaitForSingleObject(ov.hEvent, kSliceMs) == WAIT_OBJECT_0) {
                if (!GetOverlappedResult(h, &ov, &n, FALSE)) {
                    why = SysErrorMessage(GetLastError());
                    ok = false;
                }
                done += n;
                if (n) moved = Clock::now();
                break;
            }
            const int sig = stop ? stop->load() : 0;
            if (!sig) continue;
            const auto now = Clock::now();
            if (!stopSeen) moved = std::max(moved, now);
            stopSeen = true;
            if (now - moved < kGrace) continue;
            CancelIoEx(h, &ov);
            GetOverlappedResult(h, &ov, &n, TRUE);
            gaveWay = true;
            why = "its reader took nothing for a second after signal " + std::to_string(sig);
            ok = false;
            break;
        }
    }
    CloseHandle(ov.hEvent);
    return ok;
}

// The text into a new file beside path, then put in its place: ReplaceFileW keeps what the
// system keeps of the replaced file (its attributes, its access list); MoveFileExW where
// that fails (a file system without it). False (nothing changed at path) when the folder
// takes no new file or the disk no more bytes.
bool ReplaceWhole(const std::wstring& path, const std::string& text, std::string& why) {
    static unsigned counter = 0;
    const std::wstring temp = path + L".partial-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter);
    const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = SysErrorMessage(GetLastError());
        return false;
    }
    bool ok = WriteAll(h, text, why);
    // On disk before the name points at it: a crash leaves the old report or the new one.
    if (ok && !FlushFileBuffers(h)) {
        why = SysErrorMessage(GetLastError());
        ok = false;
    }
    CloseHandle(h);
    if (ok && !ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                            nullptr, nullptr)) {
        const DWORD error = GetLastError();
        if (!MoveFileExW(temp.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            why = SysErrorMessage(error);
            ok = false;
        }
    }
    if (!ok) DeleteFileW(temp.c_str());
    return ok;
}

} // namespace

TReportFile::~TReportFile() {
    if (handle_ && ownsHandle_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool TReportFile::Open(const std::string& path, std::string& why) {
    if (handle_ && ownsHandle_) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    open_ = replaceable_ = pipe_ = null_ = standardOutput_ = standardError_ = false;
    path_ = target_ = path;
    const std::wstring wide = Wide(path);
    // What a report may go into, as on POSIX: a file (replaced whole), a named pipe and the
    // null device. A serial port (the ones of the run among them), a console, a printer, a
    // volume or a disk is refused; the device namespace before anything is opened, the
    // system's reserved names (COM5, CON) once the handle tells what they are.
    const bool pipe = IsPipeName(wide);
    if (InDeviceNamespace(wide) && !pipe && !IsNulName(wide)) {
        why = kDevice;
        return false;
    }
    const HANDLE h = CreateFileW(
        wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, pipe ? OPEN_EXISTING : OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | (pipe ? FILE_FLAG_OVERLAPPED : 0), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = SysErrorMessage(GetLastError());
        return false;
    }
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_CHAR && !IsNulName(wide)) {
        CloseHandle(h);
        why = kDevice;
        return false;
    }
    open_ = true;
    if (type != FILE_TYPE_DISK) {
        // Written in place, through the handle kept: a pipe opened again would be another
        // connection to its server.
        handle_ = h;
        ownsHandle_ = true;
        pipe_ = type == FILE_TYPE_PIPE && pipe;
        null_ = type == FILE_TYPE_CHAR;
        return true;
    }
    FileId(h, device_, inode_);
    standardOutput_ = SameAsStandard(STD_OUTPUT_HANDLE, device_, inode_);
    standardError_ = !standardOutput_ && SameAsStandard(STD_ERROR_HANDLE, device_, inode_);
    if (standardOutput_) {
        CloseHandle(h);
        handle_ = GetStdHandle(STD_OUTPUT_HANDLE);
        ownsHandle_ = false;
        return true;
    }
    // Where the name's links lead: the file there is replaced beside itself, and the links
    // stay. No handle is kept, so that nothing stands in the way of the replacement.
    wchar_t final[32768];
    const DWORD n = GetFinalPathNameByHandleW(h, final, static_cast<DWORD>(std::size(final)),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n > 0 && n < std::size(final)) target_ = Narrow(std::wstring(final, n));
    CloseHandle(h);
    replaceable_ = true;
    return true;
}

bool TReportFile::OpenStandardOutput(std::string& why) {
    if (handle_ && ownsHandle_) CloseHandle(static_cast<HANDLE>(handle_));
    path_ = target_ = "-";
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!h || h == INVALID_HANDLE_VALUE) {
        why = SysErrorMessage(h ? GetLastError() : ERROR_INVALID_HANDLE);
        open_ = false;
        return false;
    }
    std::fflush(stdout);
    handle_ = h;
    ownsHandle_ = false;
    open_ = true;
    replaceable_ = pipe_ = false;
    standardOutput_ = true;
    null_ = false;
    FileId(h, device_, inode_);
    return true;
}

bool TReportFile::IsOpen() const {
    return open_;
}

bool TReportFile::SameFileAs(const TReportFile& other) const {
    return open_ && other.open_ && (device_ || inode_) && device_ == other.device_ &&
           inode_ == other.inode_;
}

bool TReportFile::Write(const std::string& text, std::string& why, const std::atomic<int>* stop) {
    gaveWay_ = false;
    if (!open_) {
        why = SysErrorMessage(ERROR_INVALID_HANDLE);
        return false;
    }
    if (replaceable_) return ReplaceWhole(Wide(target_), text, why);
    const HANDLE h = static_cast<HANDLE>(handle_);
    if (pipe_) return WriteGivingWay(h, text, stop, gaveWay_, why);
    return WriteAll(h, text, why);
}

void TReportFile::Empty() {
    if (!replaceable_) return;
    const HANDLE h = CreateFileW(Wide(target_).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// The console and Windows pipes give no way to wait for room in slices on a handle the
// program did not open itself: the standard streams stay as they are.
TTextStream::TTextStream(int fd, const std::atomic<int>&)
    : file_(fd == 2 ? stderr : stdout), fd_(fd) {}

TTextStream::~TTextStream() = default;

bool TTextStream::Terminal() const {
    return ::_isatty(fd_) != 0;
}

} // namespace platform
