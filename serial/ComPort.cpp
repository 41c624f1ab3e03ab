#include "serial/ComPort.h"

#include "platform/port_io.h"

std::string ComName = "COM1";
int32_t DefaultBaudRate = 1000000;
bool ComOpened = false;
HANDLE ComHandle = INVALID_HANDLE_VALUE;
int32_t ComInQueueSize = 65536;
int32_t ComOutQueueSize = 65536;
COMMTIMEOUTS ComTimeouts = {};
DCB ComDCB = {};

namespace {

// ComWrite's caller writes 8192-byte blocks while fewer than 4096 bytes wait for the line,
// so a transmit queue must hold 4095 + 8192 bytes for a write never to wait, whatever
// queue sizes the settings ask for. Set before any port can be opened.
constexpr DWORD kQueueFloor = 16384;
[[maybe_unused]] const bool QueueFloorSet = (platform::SetCommQueueFloor(kQueueFloor), true);

// A read asks for no more than the input queue holds and so is done at once; the bound only
// guards against a driver whose count runs ahead of what it can hand over.
constexpr DWORD kReadBoundMs = 20;

} // namespace

bool ComOpen(const std::string& name) {
    // Also releases a handle that an earlier open left behind when the driver refused
    // the settings.
    if (ComHandle != INVALID_HANDLE_VALUE) ComClose();

    const std::string path = "\\\\?\\" + name;
    ComHandle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            platform::PortOpenAttributes, nullptr);
    if (ComHandle == INVALID_HANDLE_VALUE) return false;

    // Queue sizes are only a recommendation to the driver; a refusal does not fail the open.
    SetupComm(ComHandle, static_cast<DWORD>(ComInQueueSize), static_cast<DWORD>(ComOutQueueSize));

    if (!ComSetState()) return false;
    ComOpened = true;
    return true;
}

void ComClose() {
    if (ComHandle != INVALID_HANDLE_VALUE) {
        HANDLE h = ComHandle;
        ComHandle = INVALID_HANDLE_VALUE;
        platform::PortEndIo(h);
        CloseHandle(h);
    }
    ComOpened = false;
}

bool ComSetState() {
    if (ComHandle == INVALID_HANDLE_VALUE) return false;
    return SetCommState(ComHandle, &ComDCB) != FALSE;
}

bool ComSetTimeouts() {
    if (ComHandle == INVALID_HANDLE_VALUE) return false;
    return SetCommTimeouts(ComHandle, &ComTimeouts) != FALSE;
}

// A short or refused write leaves the port's error state set; it is cleared here, so that
// the next write is not refused for it. Only the count decides, not the call's result.
bool ComWrite(const void* buffer, int32_t count, DWORD* written) {
    DWORD local = 0;
    DWORD& n = written ? *written : local;
    n = 0;
    if (ComHandle == INVALID_HANDLE_VALUE || buffer == nullptr || count == 0) return false;
    platform::PortWrite(ComHandle, buffer, static_cast<DWORD>(count), &n);
    if (n == static_cast<DWORD>(count)) return true;
    DWORD errors = 0;
    ClearCommError(ComHandle, &errors, nullptr);
    return false;
}

bool ComRead(void* buffer, DWORD count, DWORD* got) {
    return platform::PortRead(ComHandle, buffer, count, got, kReadBoundMs) != FALSE;
}
