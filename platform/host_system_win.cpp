/*
 * Detects Wine by looking up an ntdll export.
 */
#include "platform/host_system.h"

#include "platform/win32_api.h"

namespace platform {

bool RunningUnderWine() {
    // Takes no reference, so nothing is freed.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace platform
