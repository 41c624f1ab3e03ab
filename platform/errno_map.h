// The one place where POSIX errno values become the Win32 error codes that callers see
// through GetLastError().
#pragma once

#include "platform/win32_api.h"

namespace platform {

DWORD Win32ErrorFromErrno(int err);

// Records the Win32 form of errno as the thread's last error.
void SetLastErrorFromErrno(int err);

} // namespace platform
