// The ClearCommError flags for the line errors seen since the last report.
#pragma once

#include "platform/win32_api.h"

#include <cstddef>

namespace platform {

// Which of a driver's error counters (TIOCGICOUNT) grew since the last report (non-zero:
// grew).
struct LineErrorCounts {
    int overrun = 0;
    int parity = 0;
    int frame = 0;
    int brk = 0;
    int bufOverrun = 0;
};

// counted: the counters' growth, or null where the driver keeps none (a pty, most USB
// adapters). marked: bytes the line discipline marked (MarkedInput) since the last report.
// parityBit: the line carries a parity bit.
//
// A mark does not say which error it was: a parity error, a framing error and a break all
// look alike in the stream (a break as a marked 0x00). The driver's counters tell them
// apart where it has them. Without them a mark counts as a parity error on a line with a
// parity bit, the error parity checking is there to find, and as a framing error on a line
// without one, where no parity error can happen.
DWORD LineErrorFlags(const LineErrorCounts* counted, size_t marked, bool parityBit);

} // namespace platform
