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
