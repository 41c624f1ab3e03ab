// The most bytes per second a serial line can carry with the frame a DCB describes.
#pragma once

#include "platform/win32_api.h"

#include <string>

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
// Up to this share above the ceiling the sending end's UART clock runs fast (a crystal or a baud
// divisor a few percent off): a receiver that samples each bit in its middle reads 8 data bits
// from a clock up to about 5 % fast, and a measure over a short time adds a timer's few percent.
// Beyond it no UART could have read the bytes: the port does not keep time.
constexpr double FastClockBound = 1.10;
// What a user is told when a rate is faster than the line: "faster than the line: the sending
// end's clock runs about 5 % fast", and beyond FastClockBound that the port does not keep time.
std::string FasterThanLineText(double bytesPerSecond, double ceiling);
