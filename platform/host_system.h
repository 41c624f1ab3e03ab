// Which system the program really runs on, where it must act on the difference.
#pragma once

namespace platform {

// True in a Windows build run by Wine (its ntdll exports wine_get_version; Windows' does not);
// false on Windows and on every POSIX system.
bool RunningUnderWine();

} // namespace platform
