// What a long-running command-line program sets up before it opens anything: standard
// streams that cannot turn into its devices, and the signals that ask it to end.
#pragma once

#include <atomic>

namespace platform {

// Standard streams found closed at start, as bits: 1 << 0 input, 1 << 1 output, 1 << 2 error.
// Each closed one is opened on the null device, so that the next file the program opens (a
// serial port, say) cannot take its number and receive its lines.
unsigned OpenClosedStandardStreams();

// The requests to end (interrupt, terminate, the terminal hanging up, and a reader of the
// output going away) store the signal's number in stop. A second interrupt, terminate or
// hang-up ends the program at once; a broken pipe never does, the failed write reports it.
void CatchStopSignals(std::atomic<int>& stop);

} // namespace platform
