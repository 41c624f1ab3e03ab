// The one rule by which numbers typed into the settings dialog are read.
#pragma once

#include <cstdint>
#include <string>

// Leading blanks, an optional sign, then decimal digits within the signed 32-bit range, or
// up to 8 hexadecimal digits after "$", "x", "X", "0x" or "0X" taken as a 32-bit pattern.
// Throws EConvertError "'<text>' is not a valid integer value" for anything else.
int32_t StrToInt(const std::string& text);
