/*
 * Clears the shared DCB and timeouts before seeding, so no earlier test's values remain; SameDcb
 * compares raw bytes.
 */
#include "startup_settings.h"

#include "serial/ComPort.h"
#include "traffic/startup_settings.h"

#include <cstring>

void SetStartupSettings() {
    ComDCB = DCB{};
    ComTimeouts = COMMTIMEOUTS{};
    SeedComSettings();
    ComInQueueSize = 65536;
    ComOutQueueSize = 65536;
}

bool SameDcb(const DCB& a, const DCB& b) {
    return std::memcmp(&a, &b, sizeof(DCB)) == 0;
}
