// The tester's start-up line settings as a DCB of its own, for tests that drive a port
// without the serial module's ComDCB.
#pragma once

#include "traffic/startup_settings.h"

inline DCB StartupDcb() {
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    WriteStartupSettings(dcb, timeouts, 1000000);
    return dcb;
}
