// Reading and writing a serial port from a thread that must never wait on the line.
// Windows' own driver keeps a synchronous write until the line has taken every byte, so
// there the port is opened for overlapped I/O and one write at a time is left to run in
// the background. The POSIX Win32 layer already queues in the background like a buffering
// driver, so there these are its plain synchronous calls.
#pragma once

#include "platform/win32_api.h"

namespace platform {

// The attributes to pass to CreateFileA for a port that these calls drive.
extern const DWORD PortOpenAttributes;

// How a port's bytes reach its reader. The window reads, once a tick, what the port queued
// meanwhile (Queued). A reader that waits on the port itself is woken by the device and has
// the bytes read in its own call, with no thread of the layer between (Direct); the POSIX
// layer then also writes in the writer's call, the synchronous ReadFile and WriteFile refuse
// the port, and ClearCommError hands on what waits to be written. CreateFileA is told of the
// Direct shape by FILE_FLAG_OVERLAPPED; on Windows every port is opened overlapped and so
// already is both.
enum class PortShape { Queued, Direct };
inline DWORD PortOpenAttributesFor(PortShape shape) {
    return shape == PortShape::Direct ? PortOpenAttributes | FILE_FLAG_OVERLAPPED
                                      : PortOpenAttributes;
}

// The smallest queue SetupComm grants, for a caller whose writes must be taken whole
// however small a queue it asks for. None (0) until set; it applies to later SetupComm
// calls. Where these calls hold one write at a time themselves instead of the layer
// queueing it, every write is taken whole anyway and the floor has no effect.
void SetCommQueueFloor(DWORD bytes);

// Hands count bytes to the port; written receives how many it took. A short count or a
// refusal is the caller's to act on: the result is the layer's own, and only the count
// tells whether every byte went. Where one write runs in the background, a write that the
// port's write timeouts cut short has its rest handed to the driver again at the next
// call, and while one runs no other is taken (written 0).
BOOL PortWrite(HANDLE port, const void* buffer, DWORD count, DWORD* written);

// Reads up to count bytes, as ReadFile does; got receives how many came. Where the read
// runs in the background it is cut after boundMs, like a read timeout, and what came by
// then is its result; the POSIX layer serves reads of a Queued port from its own queue under
// the port's timeouts instead, and reads a Direct one as Windows does: what the device has,
// waiting at most boundMs for its first byte.
BOOL PortRead(HANDLE port, void* buffer, DWORD count, DWORD* got, DWORD boundMs);

// Waits until fewer than below bytes wait for the line, or until timeoutMs have passed; TRUE
// when the queue is under the mark. For a sender that keeps the line busy without a clock: it
// wakes as the line takes bytes, not on a tick. FALSE on time-out (WAIT_TIMEOUT) and at once
// for a port that is closed or gone, with the system's error.
BOOL PortWaitWritable(HANDLE port, DWORD below, DWORD timeoutMs);

// Ends whatever input or output is still under way on the port, before its handle closes,
// so that no buffer of the caller's is in use once the handle is gone.
void PortEndIo(HANDLE port);

} // namespace platform
