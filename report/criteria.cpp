/*
 * Judges a run: it turns measurements into lists of failures, an exit status and a one-word
 * result. A report is created from the options, filled with measurements, and then held against
 * the limits in the options it carries. A sweep is judged from the results its steps already hold
 * instead. Either way the judging leaves its outcome in the report, and the result is read from
 * there, so it must be asked for last.
 */
#include "report/report_text.h"
#include "report/run_report.h"
#include "traffic/units.h"

std::string LineErrorsText(const TPairReport::TLineErrors& e) {
    return std::to_string(e.overrun) + " overrun, " + std::to_string(e.parity) + " parity, " +
           std::to_string(e.framing) + " framing, " + std::to_string(e.breaks) + " break";
}

// Creates one pair report for each configured pair, in the same order. The options are copied into
// the report, so ApplyCriteria later needs nothing else.
TRunReport StartedReport(const TRunOptions& options, const std::string& startedUtc) {
    TRunReport r;
    r.options = options;
    r.startedUtc = startedUtc;
    for (const TRunPair& p : options.pairs) {
        r.pairs.push_back({p.serial, p.host, p.port, {}, {}});
        // The mode decides how title() names the pair.
        r.pairs.back().mode = p.mode;
    }
    return r;
}

// Call this once the measurements, the pair errors and the interruption fields are filled in. The
// failure lists are rebuilt from nothing, so a second call does not double them.
void ApplyCriteria(TRunReport& report) {
    const TRunOptions& o = report.options;
    bool anyFailed = false, setupLost = false;
    for (TPairReport& pair : report.pairs) {
        // Noted for the pair as well as for its directions, so a pair that ended before it had a
        // direction still fails the run.
        if (!pair.error.empty()) anyFailed = true;
        if (pair.setupLost) setupLost = true;
        // The bridge's UART receives what leaves this side's serial port (or, on a plug's
        // device, what comes in over TCP); a pair measured only the other way still fails.
        bool uartInbound = false;
        // With SerialToTcp and the opposite direction both measured, line errors count against
        // SerialToTcp alone. With only the opposite one measured, this stays false and that
        // direction takes the blame.
        for (const TDirectionReport& d : pair.directions)
            uartInbound = uartInbound || d.direction == TRunDirection::SerialToTcp ||
                          d.direction == TRunDirection::TcpRoundTrip;
        for (TDirectionReport& d : pair.directions) {
            d.failures.clear();
            if (!pair.error.empty()) d.failures.push_back("ended early: " + pair.error);
            if (report.interrupted)
                d.failures.push_back("interrupted by signal " + std::to_string(report.signal) +
                                     " after " + SecondsText(report.durationS));
            const bool crossesUart = d.direction == TRunDirection::SerialToTcp ||
                                     d.direction == TRunDirection::TcpRoundTrip || !uartInbound;
            if (pair.lineErrors.total() && crossesUart)
                d.failures.push_back("the bridge reported line errors: " +
                                     LineErrorsText(pair.lineErrors));
            // The verdict is the window's rule; the limits below are the user's.
            if (d.verdict == TVerdictKind::NoPattern || d.verdict == TVerdictKind::NothingArrives ||
                d.verdict == TVerdictKind::PortLost)
                d.failures.push_back(VerdictWord(d.verdict));
            // Checked before the comparison, so that a mean rate from too short a run is not held
            // against the limit.
            if (o.minRate && !d.rateMeasured)
                d.failures.push_back("no rate: the run measured for " + SecondsText(d.measuringS) +
                                     ", too short for a rate (at least 1 s)");
            else if (o.minRate && d.meanRate < *o.minRate)
                d.failures.push_back("mean rate " + RateText(d.meanRate) + " is below " +
                                     RateText(*o.minRate));
            // However many faults are allowed, a direction that lost most of its stream failed.
            if (d.verdict == TVerdictKind::Bad && d.inOrder * 2 < d.sent)
                d.failures.push_back(
                    "most of the stream did not arrive: " + std::to_string(d.inOrder) + " of " +
                    std::to_string(d.sent) + " B sent arrived in order");
            // Nor did one whose stream stopped while it was still being sent: for longer than
            // the verdict lets bytes wait, or for most of the sending time.
            if (d.stoppedS > 0 &&
                (d.stoppedS * 1e9 >= double(OverdueNanos) || d.stoppedS * 2 > d.sendingS))
                d.failures.push_back("the stream stopped: nothing arrived in the last " +
                                     SecondsText(d.stoppedS) + " of " + SecondsText(d.sendingS) +
                                     " of sending");
            // The limit itself still passes: with 3 allowed, 3 faults are accepted and 4 are not.
            if (d.faults > o.maxFaults)
                d.failures.push_back(std::to_string(d.faults) +
                                     (d.faults == 1 ? " fault" : " faults") + ", more than " +
                                     std::to_string(o.maxFaults) + " allowed");
            // A limit that could not be checked counts as a failure. The highest latency is what
            // is compared, not an average.
            if (o.maxLatencyMs) {
                if (!d.latency)
                    d.failures.push_back("no latency measured");
                else if (d.latency->maxMs > *o.maxLatencyMs)
                    d.failures.push_back("latency up to " + LatencyText(d.latency->maxMs) +
                                         ", more than " + LatencyText(*o.maxLatencyMs));
            }
            // Counts even when no limit on added latency is set.
            if (d.probe && !d.probe->failure.empty())
                d.failures.push_back("probe: " + d.probe->failure);
            if (o.maxAddedLatencyMs) {
                // Unlike the limit above, this one is held against the 99th percentile, so a few
                // outliers do not fail the direction.
                if (!d.probe || d.probe->Empty())
                    d.failures.push_back("no added latency measured (the probe did not run)");
                else if (d.probe->addedP99Ms > *o.maxAddedLatencyMs)
                    d.failures.push_back("the bridge adds " + LatencyText(d.probe->addedP99Ms) +
                                         " at p99, more than " + LatencyText(*o.maxAddedLatencyMs));
            }
            if (!d.failures.empty()) anyFailed = true;
        }
    }
    // Kept in the report because RunResult needs it to tell an error from a failure.
    report.setupLost = setupLost;
    // A setup problem outranks a failed criterion: if one pair lost its setup and another was too
    // slow, the status is 2, not 1.
    report.exitStatus = report.setupFailed || setupLost ? 2 : anyFailed ? 1 : 0;
}

// Without a default case, compilers can warn when a new result has no word. The empty text after
// the switch is for values outside the enumeration.
const char* ResultWord(TResult result) {
    switch (result) {
    case TResult::Pass:
        return "pass";
    case TResult::Fail:
        return "fail";
    case TResult::Refused:
        return "refused";
    case TResult::Error:
        return "error";
    case TResult::NotRun:
        return "not run";
    case TResult::Incomplete:
        return "incomplete";
    }
    return "";
}

// Needs the exit status from ApplyCriteria or ApplySweepCriteria. The order matters: an unfinished
// run is incomplete whatever its status says, and a setup problem is an error before it is a
// failure.
TResult RunResult(const TRunReport& report) {
    if (report.unfinished) return TResult::Incomplete;
    if (report.setupFailed || report.setupLost) return TResult::Error;
    return report.exitStatus == 0 ? TResult::Pass : TResult::Fail;
}

// The steps must have their results already. Refused and not-run steps neither fail the sweep nor
// count as run: one pass and one refusal give 0, but refusals alone give 1, since nothing was
// tested. An interrupted sweep fails even if its steps passed.
void ApplySweepCriteria(TRunReport& report) {
    bool failed = report.interrupted, error = false, ran = false;
    for (const TStepReport& step : report.steps) {
        if (step.result == TResult::Error) error = true;
        if (step.result == TResult::Fail) failed = true;
        if (step.result == TResult::Pass || step.result == TResult::Fail) ran = true;
    }
    // Lets RunResult answer Error for the whole sweep when a single step had an error.
    report.setupFailed = error;
    report.exitStatus = error ? 2 : failed || !ran ? 1 : 0;
}

// True for a sweep or for any pair outside Bridge mode. Only the options are read, so the answer
// does not depend on how far the run has got.
bool NeedsSchema3(const TRunReport& report) {
    if (report.options.sweep) return true;
    for (const TRunPair& p : report.options.pairs)
        if (p.mode != TRunMode::Bridge) return true;
    return false;
}

// A loopback pair has one real end, so only that one is named. Other modes name both, as in "COM3
// <-> bridge:4000".
std::string TPairReport::title() const {
    switch (mode) {
    case TRunMode::LoopbackTcp:
        return host + ":" + std::to_string(port) + " <-> loopback plug";
    case TRunMode::LoopbackSerial:
        return serial + " <-> loopback plug";
    default:
        return serial + " <-> " + host + ":" + std::to_string(port);
    }
}
