// The line a run's pairs are set to, worked out once from the command line's rate, frame and
// flow control (once per sweep step, each step being a run of its own) and handed to
// whatever needs the line: the ports and the device over RFC 2217 take its settings, the
// senders keep within its window, the serial readers rest by its ceiling, and the runner
// expects rates and bounds the drain by it.
#pragma once

#include "platform/win32_api.h"
#include "terms/run_terms.h"

#include <cstdint>
#include <string>

// The line settings the runner asks for: the window's start-up settings with the command
// line's rate, frame and flow control.
DCB RunnerDcb(const TRunOptions& options);

// A window found during the run may always grow to this, and never past kWindowCap.
constexpr uint64_t kWindowFloor = 1024;
constexpr uint64_t kWindowCap = 1 << 20;

struct TLineSetup {
    DCB dcb{};
    // The most bytes per second the line carries (LineCeiling); 0 for a frame of no known
    // rate.
    double ceiling = 0;
    // The bytes in flight a sender keeps at most as --window fixes it; 0 when each
    // direction's window is found during the run (window_growth.h).
    uint64_t window = 0;
    // The most a window grows to: --window, or about a second at the line's ceiling, at
    // least kWindowFloor.
    uint64_t windowMost = 0;
    // Why the test pattern cannot cross the line (PatternBarrier); empty when it can.
    std::string barrier;
};

TLineSetup LineSetupOf(const TRunOptions& options);
