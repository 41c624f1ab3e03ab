// The most bytes per second a serial line can carry with the frame a DCB describes.
#pragma once

#include "platform/win32_api.h"

// Bits on the line per character: the start bit, the data bits, a parity bit whenever Parity
// is not NOPARITY (fParity only switches the check on receive), and 1, 1.5 or 2 stop bits.
// 0 when the DCB names no valid frame (data bits outside 5 to 8, unknown parity or stop bits).
double LineBitsPerCharacter(const DCB& dcb);

// Baud rate divided by the bits per character; 0 when the frame is not valid.
double LineCeiling(const DCB& dcb);

// rate / ceiling, 0 when there is no ceiling.
double LineShare(double bytesPerSecond, double ceiling);

// A measured rate more than this share above the line's ceiling cannot have crossed a line
// that keeps time: the few percent leave room for the clocks of a real UART and of a timer.
constexpr double FasterThanLineMargin = 1.03;
bool FasterThanLine(double bytesPerSecond, double ceiling);
// What a user is told when it is.
constexpr const char* FasterThanLineText =
    "faster than the line: this port does not keep time at this rate (a virtual or USB port, "
    "or the setting was not applied)";
