/*
 * Keeps one process-wide prefix for absolute paths; "/" leaves them unchanged, and an empty root
 * is stored as "/".
 */
#include "platform/serial/device_root_posix.h"

namespace platform {

namespace {
std::string& root() {
    static std::string r = "/";
    return r;
}
} // namespace

void SetDeviceRoot(const std::string& r) {
    root() = r.empty() ? "/" : r;
}

const std::string& DeviceRoot() {
    return root();
}

std::string UnderRoot(const std::string& absolutePath) {
    const std::string& r = root();
    if (r == "/") return absolutePath;
    // Root "/tmp/t/" and "/dev" join as "/tmp/t/dev", without a doubled slash.
    if (!r.empty() && r.back() == '/') return r + absolutePath.substr(1);
    return r + absolutePath;
}

} // namespace platform
