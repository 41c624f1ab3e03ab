// The tester's start-up line settings for tests: into the serial module's shared settings as
// the main window seeds them, or as a DCB of its own for a test that drives a port without the
// serial module's ComDCB.
#pragma once

#include "serial/ComPort.h"
#include "traffic/startup_settings.h"

#include <cstring>

inline DCB StartupDcb() {
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    WriteStartupSettings(dcb, timeouts, 1000000);
    return dcb;
}

inline void SetStartupSettings() {
    ComDCB = DCB{};
    ComTimeouts = COMMTIMEOUTS{};
    SeedComSettings();
    ComInQueueSize = 65536;
    ComOutQueueSize = 65536;
}

inline bool SameDcb(const DCB& a, const DCB& b) {
    return std::memcmp(&a, &b, sizeof(DCB)) == 0;
}
