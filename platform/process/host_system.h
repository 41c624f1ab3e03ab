// Which system the program really runs on, where it must act on the difference.
#pragma once

namespace platform {

// True in a Windows build run by Wine (its ntdll exports wine_get_version; Windows' does not);
// false on Windows and on every POSIX system.
bool RunningUnderWine();

// Timed waits of this process end within a millisecond of their time. Windows ends them on its
// clock's tick, 15.6 ms unless a process asks for finer: a 10 ms pacing tick or a serial port's
// rest of a few milliseconds would overshoot by most of a tick. Elsewhere they already do.
void KeepFineTimers();

} // namespace platform
