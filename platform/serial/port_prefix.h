// How the system names its serial ports, for listing them among its devices.
#pragma once

namespace platform {

// Serial ports are the devices whose names start with this: COM5 on Windows, ttyUSB0
// on Linux.
#ifdef _WIN32
inline constexpr const char* PortPrefix = "COM";
#else
inline constexpr const char* PortPrefix = "tty";
#endif

} // namespace platform
