// A direction's measure turned into the report model: the one place where the runner and the
// window's report take their figures from the meters, so both say the same of the same run.
#pragma once

#include "report/run_report.h"
#include "traffic/direction_measure.h"

// The totals and the verdict at that moment, with the line's and the pacing's ceilings (no
// pacing ceiling when the sender was not paced). Intervals and failures are left to the caller.
TDirectionReport DirectionReportOf(TRunDirection direction, const TDirectionTotals& totals,
                                   TJudgeMoment moment, double lineCeiling,
                                   std::optional<double> paceCeiling);

// The peak as every face gives it: the meter's best second, the mean once it spans a second,
// and the rate of every observed interval of a second or more, whichever is highest, so that
// no interval reads above the peak over a span at least as long as the peak's. 0 without a
// measured rate. Call it once the intervals are in.
void SettlePeak(TDirectionReport& report);
