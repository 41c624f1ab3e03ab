// The serial line settings the tester starts with: 8N1 at the given rate, binary mode,
// output held while CTS is off, RTS on, DTR off, and read and write timeouts of 10, 1, 10,
// 1, 0 ms. Only the fields the start-up sets change; the rest of the records keep theirs.
#pragma once

#include "platform/win32_api.h"

#include <cstdint>

void WriteStartupSettings(DCB& dcb, COMMTIMEOUTS& timeouts, int32_t baudRate);

// The same into the serial module's ComDCB and ComTimeouts, at DefaultBaudRate.
void SeedComSettings();

enum class TFlowControl { RtsCts, XonXoff, None };

// The start-up settings at a rate with another frame and flow control laid over them, as a
// person names them: data bits 5 to 8, parity 'N', 'E', 'O', 'M' or 'S', stop bits in halves
// (2, 3 or 4). What the runner asks of a port.
DCB LineSettings(uint32_t baud, int dataBits, char parity, int stopHalves, TFlowControl flow);
