// What the POSIX Win32 communications layer lets its caller decide beyond the Win32 calls.
#pragma once

#include "platform/win32_api.h"

namespace platform {

// The smallest queue SetupComm grants, for a caller whose writes must be taken whole
// however small a size it is asked for. None (0) until set; it applies to later SetupComm
// calls.
void SetCommQueueFloor(DWORD bytes);

} // namespace platform
