// Over the project's own Win32 layer, which queues writes like a buffering driver, the
// synchronous calls never wait on the line when the caller heeds the queue counts.
#include "platform/comm_posix.h"
#include "serial/ComPort.h"
#include "serial/ComPort_io.h"

const DWORD ComOpenAttributes = FILE_ATTRIBUTE_NORMAL;

namespace {

// ComWrite's caller writes 8192-byte blocks while fewer than 4096 bytes wait for the line,
// so a transmit queue must hold 4095 + 8192 bytes for a write never to wait, whatever
// queue sizes the settings ask for. Set before any port can be opened.
constexpr DWORD kQueueFloor = 16384;
[[maybe_unused]] const bool QueueFloorSet = (platform::SetCommQueueFloor(kQueueFloor), true);

} // namespace

void ComEndIo(HANDLE) {}

bool ComWrite(const void* buffer, int32_t count, DWORD* written) {
    DWORD local = 0;
    DWORD& n = written ? *written : local;
    n = 0;
    if (ComHandle == INVALID_HANDLE_VALUE || buffer == nullptr || count == 0) return false;
    WriteFile(ComHandle, buffer, static_cast<DWORD>(count), &n, nullptr);
    if (n == static_cast<DWORD>(count)) return true;
    DWORD errors = 0;
    ClearCommError(ComHandle, &errors, nullptr);
    return false;
}

bool ComRead(void* buffer, DWORD count, DWORD* got) {
    return ReadFile(ComHandle, buffer, count, got, nullptr) != FALSE;
}
