#include "platform/process/host_system.h"

#include "platform/win32_api.h"

#include <mmsystem.h>

namespace platform {

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void KeepFineTimers() {
    // Held for the process's life: Windows gives the resolution back when the process ends.
    timeBeginPeriod(1);
}

} // namespace platform
