// Over the project's own Win32 layer, which queues writes like a buffering driver, the
// synchronous calls never wait on the line when the caller heeds the queue counts.
#include "serial/ComPort.h"
#include "serial/ComPort_io.h"

const DWORD ComOpenAttributes = FILE_ATTRIBUTE_NORMAL;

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
