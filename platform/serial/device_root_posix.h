// Where the POSIX layer looks for /dev and /sys: the real root on a live system, a
// temporary tree in tests. A seam in code, not an environment variable, so that nothing
// outside the program can redirect which device it opens.
#pragma once

#include <string>

namespace platform {

void SetDeviceRoot(const std::string& root);
const std::string& DeviceRoot();

// DeviceRoot() joined with a path that starts with '/'.
std::string UnderRoot(const std::string& absolutePath);

} // namespace platform
