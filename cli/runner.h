// A whole run: sets every pair up, counts for the time or bytes asked, reports intervals and
// progress as it goes, drains, and hands back the report.
#pragma once

#include "report/run_report.h"

#include <atomic>
#include <cstdio>

struct TRunOutput {
    std::FILE* text = stdout; // people's lines
    bool terminal = false;    // progress line redrawn in place
    bool quiet = false;       // no interval or error lines: a sweep prints a row per step
};

// stop is set (to the signal's number) when the run should end early.
TRunReport RunPairs(const TRunOptions& options, const std::atomic<int>& stop,
                    const TRunOutput& out);
