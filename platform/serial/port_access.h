// Turns a serial port that would not open for lack of permission into words a user can act
// on: the system's reason, who owns the device, and how to get access. Nothing here opens
// the device; it is asked after an open has failed.
#pragma once

#include "platform/win32_api.h"

#include <string>

namespace platform {

// What the system says about a device and the process that tried to open it.
struct DeviceAccess {
    bool found = false; // the device could be examined at all
    unsigned mode = 0;  // st_mode: file type and permission bits
    unsigned uid = 0;
    unsigned gid = 0;
    std::string owner;       // user name of uid; empty when it has none
    std::string group;       // group name of gid; empty when it has none
    bool privileged = false; // permission bits do not bind this process
    bool allowed = false;    // the kernel would let this process read and write it
    std::string reason;      // the system's words for why it would not
    std::string user;        // this process's user name; empty when unknown
    bool holdsGroup = false; // the process already runs with the device's group
    // The group database lists the user as a member of the device's group. A login session
    // picks its groups up when it starts, so a member added later holds it only after
    // logging in again.
    bool listedInGroup = false;
};

// The explanation for a failed open of path whose last error was lastError; empty when the
// failure was not a matter of permission (a missing device, a port another program holds).
std::string DeniedOpenText(const std::string& path, DWORD lastError, const DeviceAccess& access);

// The same for a port's short name (ttyUSB0), read from the live system; always
// empty where devices have no permission bits.
std::string PortAccessHint(const std::string& portName, DWORD lastError);

#ifndef _WIN32
DeviceAccess ReadDeviceAccess(const std::string& path);
#endif

} // namespace platform
