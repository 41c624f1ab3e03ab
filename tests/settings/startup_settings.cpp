#include "startup_settings.h"

#include "serial/ComPort.h"

#include <cstring>

void SetStartupSettings() {
    ComDCB = DCB{};
    ComDCB.DCBlength = 28;
    ComDCB.BaudRate = 1000000;
    SetDcbFlagWord(ComDCB, 0x1005);
    ComDCB.ByteSize = 8;
    ComDCB.Parity = 0;
    ComDCB.StopBits = 0;
    ComTimeouts = COMMTIMEOUTS{10, 1, 10, 1, 0};
    ComInQueueSize = 65536;
    ComOutQueueSize = 65536;
}

bool SameDcb(const DCB& a, const DCB& b) {
    return std::memcmp(&a, &b, sizeof(DCB)) == 0;
}
