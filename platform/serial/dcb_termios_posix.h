// The DCB <-> termios translation, as pure functions over a termios record: no device,
// so that every field and every refusal can be tested from a table.
#pragma once

#include "platform/serial/termios2_posix.h"
#include "platform/win32_api.h"

namespace platform {

// Modem-control lines to raise (set) and drop (clear) with TIOCMBIS/TIOCMBIC.
struct ModemLines {
    int set = 0;
    int clear = 0;
};

// Raw mode: no line discipline processing, non-blocking reads (VMIN = VTIME = 0),
// receiver on, modem status lines ignored, 8N1, no flow control. The rate is kept.
void MakeRawLine(LineTermios& t);

// Applies every DCB field to t, which holds the port's raw settings. On success returns
// ERROR_SUCCESS; otherwise the Win32 error of the refusal, and t and lines are untouched.
DWORD DcbToLine(const DCB& dcb, LineTermios& t, ModemLines& lines);

// True when the device's read-back settings are what was asked for, as far as a DCB can
// express them (a driver may round the rate to its divisor: within 2 %).
bool LineMatches(const LineTermios& wanted, const LineTermios& got);

// The DCB that a termios record describes, for GetCommState before any SetCommState.
// The RTS/DTR fields cannot be read from termios; they say ENABLE, the state a tty
// driver leaves the lines in after open.
DCB LineToDcb(const LineTermios& t);

} // namespace platform
