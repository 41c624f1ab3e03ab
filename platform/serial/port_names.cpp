#include "platform/serial/port_names.h"

namespace platform {

std::string SerialDevicePath(const std::string& typed) {
    if (typed.find('/') != std::string::npos) return typed;
    return "/dev/" + typed;
}

bool SplitDeviceRoot(const std::string& path, std::string& root, std::string& name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) return false;
    name = path.substr(slash + 1);
    if (name == "." || name == "..") return false;
    const std::string folder = path.substr(0, slash);
    if (folder.size() < 4 || folder.compare(folder.size() - 4, 4, "/dev") != 0) return false;
    // A folder of "/dev" alone is the real root; GCC 12 warns wrongly (-Wrestrict) when a
    // literal is assigned here, so the root is built from the folder instead.
    root = folder.size() == 4 ? folder.substr(0, 1) : folder.substr(0, folder.size() - 4);
    return root[0] == '/';
}

} // namespace platform
