/*
 * Judges a run's measurements against the user's limits. ApplyCriteria writes the reasons into
 * each direction and the exit status into the report; ResultText turns that status into a word, so
 * it must come second.
 */
#include "cli/report_text.h"
#include "cli/run_report.h"

// Old failures are cleared first, so a repeated call does not list a reason twice.
void ApplyCriteria(TRunReport& report) {
    const TCliOptions& o = report.options;
    bool anyFailed = false;
    for (TPairReport& pair : report.pairs) {
        if (!pair.error.empty()) anyFailed = true;
        for (TDirectionReport& d : pair.directions) {
            d.failures.clear();
            if (!pair.error.empty()) d.failures.push_back("ended early: " + pair.error);
            if (report.interrupted)
                d.failures.push_back("interrupted by signal " + std::to_string(report.signal) +
                                     " after " + FormatSeconds(report.durationS));
            // The verdict is the window's rule; the limits below are the user's.
            if (d.verdict == "no pattern" || d.verdict == "nothing arrives")
                d.failures.push_back(d.verdict);
            // A mean rate equal to the limit passes.
            if (o.minRate && d.meanRate < *o.minRate)
                d.failures.push_back("mean rate " + FormatRate(d.meanRate) + " is below " +
                                     FormatRate(*o.minRate));
            // Unlike the optional limits, this one always applies: with 0 allowed, a single fault
            // fails.
            if (d.faults > o.maxFaults)
                d.failures.push_back(std::to_string(d.faults) + " faults, more than " +
                                     std::to_string(o.maxFaults) + " allowed");
            // Once a limit is set, a direction without a measurement fails too.
            if (o.maxLatencyMs) {
                if (!d.latency)
                    d.failures.push_back("no latency measured");
                else if (d.latency->maxMs > *o.maxLatencyMs)
                    d.failures.push_back("latency up to " + FormatMs(d.latency->maxMs) +
                                         ", more than " + FormatMs(*o.maxLatencyMs));
            }
            // A pair's own error was counted before this loop, so it fails the run even without
            // directions.
            if (!d.failures.empty()) anyFailed = true;
        }
    }
    // A failed setup outranks failed directions: with both, the status is 2.
    report.exitStatus = report.setupFailed ? 2 : anyFailed ? 1 : 0;
}

const char* ResultText(const TRunReport& report) {
    if (report.setupFailed) return "error";
    return report.exitStatus == 0 ? "pass" : "fail";
}
