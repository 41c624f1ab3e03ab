// A sweep: the whole run once per rate and frame, each step a run of its own that opens the
// ports, sets both ends (the device over RFC 2217, unless it follows by itself) and closes
// them again, so that nothing of one step is left in the next. A row per step is printed as
// the step ends.
#pragma once

#include "cli/runner.h"
#include "report/run_report.h"

#include <atomic>

TRunReport RunSweep(const TRunOptions& options, const std::atomic<int>& stop,
                    const TRunOutput& out);
