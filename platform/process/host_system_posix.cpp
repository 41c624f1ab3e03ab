/*
 * The POSIX side needs no system call: a constant and an empty body.
 */
#include "platform/process/host_system.h"

namespace platform {

bool RunningUnderWine() {
    return false;
}

void KeepFineTimers() {}

} // namespace platform
