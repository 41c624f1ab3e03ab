// The window's numbers and texts as Qt strings: counts in unsigned decimal, the core's UTF-8
// texts unchanged.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

inline QString U(uint32_t v) {
    return QString::number(v);
}
inline QString S(const std::string& s) {
    return QString::fromStdString(s);
}
