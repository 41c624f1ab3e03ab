#include "app/discovery.h"

#include "platform/errors.h"
#include "platform/win32_api.h"

namespace {

// A query that answers 0 without setting an error code is not supposed to happen; repeating
// it for ever would hang the window, so it is tried a few times and then reported.
constexpr int MaxSilentRepeats = 3;

// No real device list comes near this; a query that keeps asking for more is broken.
constexpr DWORD MaxQuerySize = 64u * 1024u * 1024u;

// Growing by 1024 characters, the size would need 65,000 "too small" answers (and hours of
// buffer filling) to reach MaxQuerySize, and a count that does not grow the buffer would be
// answered for ever. 1024 answers reach a list of a megabyte, far beyond any real one.
constexpr int MaxTooSmallAnswers = 1024;

std::string QueryAllDosDevices() {
    DWORD size = 5120;
    int silentRepeats = 0;
    int tooSmallAnswers = 0;
    std::string buffer;
    DWORD count = 0;
    do {
        buffer.assign(size, '\0');
        SetLastError(ERROR_SUCCESS);
        count = QueryDosDeviceA(nullptr, buffer.data(), size);
        const DWORD code = GetLastError();
        if (count != 0 && code == ERROR_INSUFFICIENT_BUFFER) {
            size = count;
            count = 0;
        }
        if (count == 0 && code == ERROR_INSUFFICIENT_BUFFER) size += 1024;
        if (code != ERROR_SUCCESS && code != ERROR_INSUFFICIENT_BUFFER)
            throw EOSError(SysErrorMessage(code), code);
        if (count == 0 && code == ERROR_SUCCESS && ++silentRepeats >= MaxSilentRepeats)
            throw EOSError("The system's device query returned no device list", 0);
        if (size > MaxQuerySize ||
            (code == ERROR_INSUFFICIENT_BUFFER && ++tooSmallAnswers >= MaxTooSmallAnswers))
            throw EOSError(SysErrorMessage(ERROR_INSUFFICIENT_BUFFER), ERROR_INSUFFICIENT_BUFFER);
    } while (count == 0);
    buffer.resize(count < size ? count : size);
    return buffer;
}

class UpdateGuard {
public:
    explicit UpdateGuard(TStrings& list) : list_(list) { list_.BeginUpdate(); }
    ~UpdateGuard() { list_.EndUpdate(); }
    UpdateGuard(const UpdateGuard&) = delete;
    UpdateGuard& operator=(const UpdateGuard&) = delete;

private:
    TStrings& list_;
};

} // namespace

void NextDeviceName(const std::string& text, int32_t& aStartPos, std::string& name) {
    if (aStartPos < 1) throw ERangeError("aStartPos должен быть больше 0");
    const size_t start = static_cast<size_t>(aStartPos) - 1;
    if (text.size() < static_cast<size_t>(aStartPos)) {
        name.clear();
        return;
    }
    const size_t nul = text.find('\0', start);
    if (nul == std::string::npos) {
        // No terminator: the name is empty, and the position moves to 1 as an end of 0 would.
        name.clear();
        aStartPos = 1;
        return;
    }
    name = text.substr(start, nul - start);
    aStartPos = static_cast<int32_t>(nul) + 2;
}

void GetDosDeviceList(TStrings& list, const std::string& prefix) {
    const std::string devices = QueryAllDosDevices();
    int32_t pos = 1;
    std::string name;
    NextDeviceName(devices, pos, name);
    UpdateGuard guard(list);
    list.Clear();
    while (!name.empty()) {
        if (name.compare(0, prefix.size(), prefix) == 0) list.Add(name);
        NextDeviceName(devices, pos, name);
    }
}
