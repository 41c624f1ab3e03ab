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
