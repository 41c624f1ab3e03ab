// What a completion port needs of a Windows port to say when it has bytes: a read kept in
// flight between PortRead calls, whose completion is the port's readiness. For the readiness
// loop only (ready_loop_win.cpp); the window reads its ports as before.
#pragma once

#include "platform/win32_api.h"

namespace platform {

// From here on the port keeps a read in flight, started without the quiet tag so that its end
// posts a packet to the completion port the handle belongs to. PortRead waits for it at most
// boundMs and hands over what it brought; the loop starts the next (PortReadAheadNext) once
// the reader has run, or leaves it unstarted while the reader rests. A PortRead that finds no
// read in flight reads what the driver has queued by then, at once, after anything a read
// brought. The port's read timeouts are the read ahead's (wait for the first bytes, then end
// with what came) until PortReadAheadStop puts the caller's back. A port that fails has its
// read report it. One thread at a time per port: the loop runs these and the reader's PortRead
// in turn.
BOOL PortReadAheadStart(HANDLE port);
// Whether a read is in flight, so that a packet will come; when none is (bytes not yet
// handed over, a read that could not start) the port is to be read again without waiting.
bool PortReadAheadRunning(HANDLE port);
// Starts the next read unless one is in flight; true when a packet will come, false when the
// port is to be read again without waiting (bytes not yet handed over, a failure to report, a
// read that could not start).
bool PortReadAheadNext(HANDLE port);
// Whether the port may be left with no read in flight and nothing to wait on: no read is out,
// everything brought was handed over, no failure waits to be reported, and the last PortRead
// did not fill its buffer (bytes may be queued behind it).
bool PortReadAheadMayHold(HANDLE port);
// Ends the read in flight and waits until it has; what it brought waits for the next
// PortRead. Its packet may still reach the completion port afterwards.
void PortReadAheadStop(HANDLE port);

} // namespace platform
