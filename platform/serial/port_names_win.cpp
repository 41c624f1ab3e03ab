// Windows opens a port by its DOS device name behind "\\?\"; a typed "\\.\COM12" or
// "\\?\COM12" is already such a path.
#include "platform/serial/port_names.h"

namespace platform {

bool TPortNames::Prepare(const std::vector<std::string>& typed, std::string& error) {
    (void)error;
    for (const std::string& t : typed) {
        device_.push_back(t);
        open_.push_back(t.rfind("\\\\", 0) == 0 ? t : "\\\\?\\" + t);
    }
    return true;
}

TPortNames::~TPortNames() = default;

std::string TPortNames::AccessHint(size_t, DWORD) const {
    return {};
}

void TPortNames::Release() {}

} // namespace platform
