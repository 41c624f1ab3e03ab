/*
 * Builds the report entry for one direction in two steps. DirectionReportOf judges the totals at
 * the given moment and copies the figures of both the totals and the verdict into the model.
 * SettlePeak comes later, because it reads the intervals and rateMeasured, which the first step
 * does not fill in.
 */
#include "report/direction_report.h"

#include "traffic/line_ceiling.h"
#include "traffic/measure_text.h"

#include <algorithm>

TDirectionReport DirectionReportOf(TRunDirection direction, const TDirectionTotals& t,
                                   TJudgeMoment moment, double lineCeiling,
                                   std::optional<double> paceCeiling) {
    const TVerdict v = JudgeDirection(t.state, moment);
    TDirectionReport dr;
    dr.direction = direction;
    dr.sent = t.sent;
    dr.received = t.received;
    dr.meanRate = t.mean;
    // Under a second of traffic has no one-second peak: the mean stands for it.
    dr.peakRate = t.peak > 0 ? t.peak : t.mean;
    dr.lineCeiling = lineCeiling;
    dr.fasterThanLine = FasterThanLine(dr.meanRate, lineCeiling);
    dr.paceCeiling = paceCeiling;
    dr.verdict = v.kind;
    dr.inOrder = v.inOrder;
    dr.lost = v.lost;
    dr.corrupted = v.corrupted;
    dr.repeated = v.repeated;
    dr.stray = v.stray;
    dr.foreign = v.foreign;
    dr.missingAtEnd = v.missing;
    dr.inFlight = v.inFlight;
    dr.faultyBytes = v.faultyBytes;
    dr.faults = v.faultEvents;
    dr.restarts = t.state.counts.restarts;
    // The totals and the verdict together yield the first fault; when its kind is None, firstFault
    // stays empty.
    const TStreamFirstFault first = FirstFaultOf(t, v);
    if (first.kind != TStreamFault::None)
        dr.firstFault = TDirectionReport::TFirstFault{first.offset, first.bytes, first.kind};
    if (t.bridgeLatency.Count()) dr.bridgeLatency = LatencySummaryOf(t.bridgeLatency);
    if (t.latency.Count()) {
        dr.latency = LatencySummaryOf(t.latency);
        dr.latencyHistogram = t.latency.Histogram();
    }
    return dr;
}

void SettlePeak(TDirectionReport& d) {
    if (!d.rateMeasured) {
        d.peakRate = 0;
        return;
    }
    // With a meter peak of 1000, a mean of 900 and a long enough interval at 1100, the peak
    // becomes 1100. An interval shorter than ShortestRateSpanNanos does not count, however high
    // its rate.
    double peak = std::max(d.peakRate, d.meanRate);
    for (const TIntervalReport& iv : d.intervals)
        if (iv.observed && iv.endS - iv.startS >= double(ShortestRateSpanNanos) / 1e9)
            peak = std::max(peak, iv.rate);
    d.peakRate = peak;
}
