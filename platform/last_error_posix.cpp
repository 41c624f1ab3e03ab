/*
 * Holds the last-error code per thread; each thread starts at ERROR_SUCCESS.
 */
#include "platform/win32_api.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD code) {
    lastError = code;
}
