#include "support/com_pair_win.h"

#include "serial/ComPort.h"
#include "traffic/startup_settings.h"

#include <algorithm>

namespace {

// Bounded waits only guard against a hang; a healthy run never comes near them.
constexpr DWORD kPatienceMs = 2000;

} // namespace

void UseStartupSettings() {
    // Cleared first, so that a field the seeding leaves alone keeps nothing from an earlier test.
    ComDCB = DCB{};
    SeedComSettings();
}

TFarEnd::TFarEnd() {
    handle_ = CreateFileA(kFarEndPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return;
    DCB dcb = LineSettings(1000000, 8, 'N', 2, TFlowControl::None);
    SetCommState(handle_, &dcb);
    // MAXDWORD, MAXDWORD, n: return at once with whatever has come, or wait up to n ms for
    // the first byte.
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, kPatienceMs, 0, kPatienceMs};
    SetCommTimeouts(handle_, &timeouts);
    Flush();
}

void TFarEnd::ReturnAtOnce(bool atOnce) {
    // MAXDWORD followed by two zeros makes ReadFile return immediately, even with an empty queue.
    COMMTIMEOUTS timeouts{MAXDWORD, atOnce ? 0 : MAXDWORD, atOnce ? 0 : kPatienceMs, 0,
                          kPatienceMs};
    SetCommTimeouts(handle_, &timeouts);
}

void TFarEnd::Flush() {
    // Saved and put back at the end, so a flush does not undo an earlier ReturnAtOnce.
    COMMTIMEOUTS saved{};
    GetCommTimeouts(handle_, &saved);
    COMMTIMEOUTS quiet{MAXDWORD, MAXDWORD, 50, 0, kPatienceMs};
    SetCommTimeouts(handle_, &quiet);
    char buf[65536];
    DWORD n = 0;
    // Bounded by the pty and socat buffers, a few tens of KB.
    for (int i = 0; i < 1000 && ReadFile(handle_, buf, sizeof buf, &n, nullptr) && n > 0; ++i) {
    }
    PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    SetCommTimeouts(handle_, &saved);
}

TFarEnd::~TFarEnd() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

std::string TFarEnd::Read(size_t count) {
    std::string got;
    char buf[65536];
    while (got.size() < count) {
        // Asks for no more than is still missing, so bytes beyond count stay queued for the next
        // Read.
        DWORD want = static_cast<DWORD>(std::min(sizeof buf, count - got.size()));
        DWORD n = 0;
        if (!ReadFile(handle_, buf, want, &n, nullptr) || n == 0) break;
        got.append(buf, n);
    }
    return got;
}

bool TFarEnd::Write(const std::string& bytes) {
    DWORD n = 0;
    return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
           n == bytes.size();
}

std::string Pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // With seed 0 the bytes run 0, 31, 62, and i = 9 gives 279 % 251 = 28. As 251 is prime, the
    // sequence repeats after 251 bytes, out of step with power-of-two buffers.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed) % 251);
    return bytes;
}

// A result below count means time ran out, or 0 that the port query failed. ClearCommError also
// resets the port's error flags, which are discarded here.
DWORD WaitForInput(HANDLE port, DWORD count) {
    COMSTAT stat{};
    DWORD errors = 0;
    for (DWORD waited = 0; waited < kPatienceMs; waited += 5) {
        if (!ClearCommError(port, &errors, &stat)) return 0;
        if (stat.cbInQue >= count) break;
        Sleep(5);
    }
    return stat.cbInQue;
}
