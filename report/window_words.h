// What the summary says of a direction's window: how it came to its size, and what set the
// pace while it held the sender back.
#pragma once

#include "report/run_report.h"

#include <string>

// ", grown during the run to keep the line full" and the like; empty for a window as given.
std::string WindowSizingWords(TWindowSizing sizing);

// ": the line set the pace" once the window held the sender back half the time or more and
// the rate is at the line (or at the pacing, where that is lower), ": the window set the pace"
// when it is clearly below; empty when the window hardly held the sender, or with no rate or
// no line to judge by.
std::string PaceWords(const TDirectionReport& d);

// The rate is at the line from this share of its ceiling.
constexpr double AtLineShare = 0.95;
