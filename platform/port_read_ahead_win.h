// What a completion port needs of a Windows port to say when it has bytes: a read kept in
// flight between PortRead calls, whose completion is the port's readiness. For the readiness
// loop only (ready_loop_win.cpp); the window reads its ports as before.
#pragma once

#include "platform/win32_api.h"

namespace platform {

// From here on the port keeps a read in flight, started without the quiet tag so that its end
// posts a packet to the completion port the handle belongs to. PortRead waits for it at most
// boundMs, hands over what it brought and, once all is taken, starts the next. The port's
// read timeouts are the read ahead's (wait for the first bytes, then end with what came)
// until PortReadAheadStop puts the caller's back. A port that fails has its read report it.
// One thread at a time per port: the loop runs these and the reader's PortRead in turn.
BOOL PortReadAheadStart(HANDLE port);
// Whether a read is in flight, so that a packet will come; when none is (bytes not yet
// handed over, a read that could not start) the port is to be read again without waiting.
bool PortReadAheadRunning(HANDLE port);
// Ends the read in flight and waits until it has; what it brought waits for the next
// PortRead. Its packet may still reach the completion port afterwards.
void PortReadAheadStop(HANDLE port);

} // namespace platform
