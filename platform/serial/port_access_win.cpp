#include "platform/serial/port_access.h"

namespace platform {

// A COM port has no owner or group to join: access denied there means another program
// holds it.
std::string PortAccessHint(const std::string&, DWORD) {
    return {};
}

} // namespace platform
