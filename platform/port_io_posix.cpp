// The POSIX Win32 layer queues writes and reads in the background itself, so a caller that
// heeds the queue counts never waits on the line with the plain synchronous calls. The wait
// for room needs the layer's own queue and lives with it, in comm_posix.cpp.
#include "platform/port_io.h"

namespace platform {

const DWORD PortOpenAttributes = FILE_ATTRIBUTE_NORMAL;

BOOL PortWrite(HANDLE port, const void* buffer, DWORD count, DWORD* written) {
    return WriteFile(port, buffer, count, written, nullptr);
}

BOOL PortRead(HANDLE port, void* buffer, DWORD count, DWORD* got, DWORD) {
    return ReadFile(port, buffer, count, got, nullptr);
}

void PortEndIo(HANDLE) {}

} // namespace platform
