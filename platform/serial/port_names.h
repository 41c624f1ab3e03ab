// Serial ports as a command line names them, turned into what the Win32 layer opens: a
// short name (ttyUSB0, COM5) or a path. Several ports of one run are opened through one
// device root, so they are planned together, and each is looked at before anything opens:
// a name that is no serial port at all, or two names of one port, are refused with words
// that say so.
#pragma once

#include "platform/win32_api.h"

#include <string>
#include <vector>

namespace platform {

// A short name is a name under /dev; a path is taken as it is.
std::string SerialDevicePath(const std::string& typed);
// "/a/b/dev/ttyB" -> root "/a/b", name "ttyB"; "/dev/ttyS0" -> root "/", name "ttyS0".
// False when the path's folder is not named dev or the name is not a plain file name.
bool SplitDeviceRoot(const std::string& path, std::string& root, std::string& name);

class TPortNames {
public:
    TPortNames() = default;
    ~TPortNames();
    TPortNames(const TPortNames&) = delete;
    TPortNames& operator=(const TPortNames&) = delete;

    // Plans how to open each typed port; false with a reason when that cannot be done.
    bool Prepare(const std::vector<std::string>& typed, std::string& error);
    // The name to hand to CreateFileA, and the device as the user knows it.
    const std::string& OpenName(size_t i) const { return open_[i]; }
    const std::string& Device(size_t i) const { return device_[i]; }
    // Who owns the device and how to get access, after an open that was refused; empty
    // when that was not a matter of permission.
    std::string AccessHint(size_t i, DWORD lastError) const;
    // Once every port is open, whatever was made only to open them goes.
    void Release();

private:
    std::vector<std::string> open_;
    std::vector<std::string> device_;
    std::string linkDir_; // a device root of our own, made when the paths share none
    std::vector<std::string> links_;
};

} // namespace platform
