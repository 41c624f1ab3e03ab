/*
 * Runs the bridges once for every baud rate and frame, rates in the outer loop, and gathers the
 * outcomes in one report. Each run's report is boiled down by Step to a result word, which decides
 * whether the loops go on: "pass" and "refused" do, "error" ends the sweep, "fail" ends it only
 * with failFast. The shared stop flag is checked before each step and also handed to the run
 * itself.
 */
#include "cli/sweep.h"

#include "cli/report_text.h"

#include <chrono>

namespace {

void Show(const TRunOutput& out, const std::string& text) {
    std::fputs(text.c_str(), out.text);
    std::fflush(out.text);
}

TStepReport Step(uint32_t baud, const TCliFrame& frame, const TRunReport& run) {
    TStepReport step;
    step.baud = baud;
    step.frame = frame;
    step.durationS = run.durationS;
    step.interrupted = run.interrupted;
    step.pairs = run.pairs;
    // exitStatus is judged only once set-up has succeeded; otherwise the result is "refused" or
    // "error", never "fail".
    if (!run.setupFailed) {
        step.result = run.exitStatus == 0 ? "pass" : "fail";
        return step;
    }
    step.result = run.settingsRefused ? "refused" : "error";
    for (const TPairReport& p : run.pairs)
        if (!p.error.empty()) {
            // Only the first line is kept; without a newline find gives npos and substr takes the
            // whole text.
            step.reason = p.error.substr(0, p.error.find('\n'));
            break;
        }
    return step;
}

} // namespace

TRunReport RunSweep(const TCliOptions& o, const std::atomic<int>& stop, const TRunOutput& out) {
    const auto t0 = std::chrono::steady_clock::now();
    TRunReport report;
    report.options = o;
    report.startedUtc = FormatUtc(std::chrono::system_clock::now());
    // The step's own interval lines would bury the table; its progress line stays.
    TRunOutput quiet = out;
    quiet.quiet = true;
    Show(out, SweepHeader() + "\n");
    bool over = false;
    for (uint32_t baud : o.sweep->rates) {
        for (const TCliFrame& frame : o.sweep->frames) {
            if (stop) {
                report.interrupted = true;
                report.signal = stop;
            }
            // Leaves the frame loop only; the remaining rates are still entered, but each breaks
            // here at its first frame.
            if (report.interrupted) break;
            TCliOptions stepOptions = o;
            stepOptions.sweep.reset();
            stepOptions.baud = baud;
            stepOptions.frame = frame;
            const TRunReport run = RunBridges(stepOptions, stop, quiet);
            TStepReport step = Step(baud, frame, run);
            if (run.interrupted) {
                report.interrupted = true;
                report.signal = run.signal;
                // An interrupted "error" becomes "fail", so it skips the set-up branch below and
                // report.pairs stays empty.
                if (step.result != "pass" && step.result != "refused") step.result = "fail";
            }
            report.steps.push_back(step);
            // Taken after push_back, so the first step is number 1.
            Show(out, SweepRows(report.steps.size(), step));
            // A rig that cannot be set up at one step will not be at the next either; its
            // error goes where a run's set-up error goes.
            if (step.result == "error") {
                report.pairs = run.pairs;
                over = true;
                break;
            }
            if (step.result == "fail" && o.sweep->failFast) {
                over = true;
                break;
            }
        }
        if (over) break;
    }
    report.durationS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ApplySweepCriteria(report);
    return report;
}
