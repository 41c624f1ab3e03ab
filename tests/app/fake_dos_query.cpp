#include "fake_dos_query.h"

#include <algorithm>
#include <cstring>

std::vector<FakeQueryAnswer> FakeQueryScript;
std::vector<FakeQueryCall> FakeQueryCalls;

namespace {
DWORD lastError = 0;
}

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD code) {
    lastError = code;
}

std::string SysErrorMessage(DWORD code) {
    return "message for " + std::to_string(code);
}

DWORD QueryDosDeviceA(LPCSTR name, LPSTR buffer, DWORD size) {
    FakeQueryCalls.push_back({name == nullptr, size});
    const size_t i = std::min(FakeQueryCalls.size() - 1, FakeQueryScript.size() - 1);
    const FakeQueryAnswer& a = FakeQueryScript.at(i);
    // The script's list carries its own NULs, each name's and the list's, as the system
    // writes them; a list longer than the buffer is cut at its end, never written past it.
    if (a.writeList)
        std::memcpy(buffer, a.list.data(), // NOLINT(bugprone-not-null-terminated-result)
                    std::min<size_t>(a.list.size(), size));
    if (a.code != ERROR_SUCCESS) lastError = a.code;
    return a.count;
}
