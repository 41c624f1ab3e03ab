// The tester's start-up line settings: 1000000 8N1, CTS output flow, RTS on, DTR off.
#pragma once

#include "platform/win32_api.h"

inline DCB StartupDcb() {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = 1000000;
    d.fBinary = 1;
    d.fOutxCtsFlow = 1;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.fDtrControl = DTR_CONTROL_DISABLE;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    return d;
}
