#include "serial/ComPort.h"
#include "serial/ComPort_io.h"

std::string ComName = "COM1";
int32_t DefaultBaudRate = 1000000;
bool ComOpened = false;
HANDLE ComHandle = INVALID_HANDLE_VALUE;
int32_t ComInQueueSize = 65536;
int32_t ComOutQueueSize = 65536;
COMMTIMEOUTS ComTimeouts = {};
DCB ComDCB = {};

bool ComOpen(const std::string& name) {
    // Also releases a handle that an earlier open left behind when the driver refused
    // the settings.
    if (ComHandle != INVALID_HANDLE_VALUE) ComClose();

    const std::string path = "\\\\?\\" + name;
    ComHandle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            ComOpenAttributes, nullptr);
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
        ComEndIo(h);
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
