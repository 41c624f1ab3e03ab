// The program's one set of serial line settings and the state of its one serial port,
// with the routines that open, configure, write, read and close that port.
#pragma once

#include "platform/win32_api.h"

#include <cstdint>
#include <string>

extern std::string ComName;
extern int32_t DefaultBaudRate;
extern bool ComOpened;
extern HANDLE ComHandle;
extern int32_t ComInQueueSize;
extern int32_t ComOutQueueSize;
extern COMMTIMEOUTS ComTimeouts;
extern DCB ComDCB;

bool ComOpen(const std::string& name);
void ComClose();
bool ComSetState();
bool ComSetTimeouts();
// written, when given, receives the count of bytes the port took, so that a caller can
// count what really went out after a short write.
bool ComWrite(const void* buffer, int32_t count, DWORD* written = nullptr);
// Reads into buffer up to count bytes, as ReadFile on ComHandle does; got receives how many
// came. The serial timer asks for no more than the input queue holds, so it never waits.
bool ComRead(void* buffer, DWORD count, DWORD* got);
