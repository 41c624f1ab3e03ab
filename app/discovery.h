// Listing the machine's serial ports by their DOS device names. Knows nothing of the
// window: it fills any list of texts.
#pragma once

#include "platform/serial/port_prefix.h"

#include <cstdint>
#include <string>

// The prefix discovery lists ports by; which one is the system's matter.
using platform::PortPrefix;

// The few list operations discovery needs; the window adapts its port list to it.
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual void Clear() = 0;
    virtual void Add(const std::string& s) = 0;
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
};

// Refills the list with the device names that begin with the prefix, in the order the
// system reports them. Raises EOSError, leaving the list untouched, when the query fails.
void GetDosDeviceList(TStrings& list, const std::string& prefix);

// Takes the NUL-terminated name that starts at aStartPos (1-based) and moves aStartPos
// past its NUL. Raises ERangeError for a position below 1.
void NextDeviceName(const std::string& text, int32_t& aStartPos, std::string& name);
