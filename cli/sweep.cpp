/*
 * Runs each rate with each frame through RunPairs and gathers the outcomes as steps of one report.
 * The text in over links the steps: once a signal, a set-up error or a failure under fail-fast
 * fills it, the combinations left are still listed, as NotRun with that text as reason, but
 * RunPairs is no longer called for them. Each row is printed as soon as its step is stored, and
 * ApplySweepCriteria gets the report after the last one.
 */
#include "cli/sweep.h"

#include "report/report_text.h"

#include <chrono>

namespace {

void Show(const TRunOutput& out, const std::string& text) {
    std::fputs(text.c_str(), out.text);
    // Flushed each time, so that a row shows when its step ends even if the output is buffered.
    std::fflush(out.text);
}

// Takes the first pair with an error and cuts its text at the first newline, so that the reason
// stays on one line; without a newline, npos keeps it whole.
std::string FirstLine(const std::vector<TPairReport>& pairs) {
    for (const TPairReport& p : pairs)
        if (!p.error.empty()) return p.error.substr(0, p.error.find('\n'));
    return {};
}

TStepReport Step(uint32_t baud, const TRunFrame& frame, const TRunReport& run) {
    TStepReport step;
    step.baud = baud;
    step.frame = frame;
    step.durationS = run.durationS;
    step.interrupted = run.interrupted;
    step.pairs = run.pairs;
    // The exit status decides only when the set-up succeeded; otherwise the flags below choose the
    // result, and a refusal outranks a fault or a signal.
    if (!run.setupFailed) {
        step.result = run.exitStatus == 0 ? TResult::Pass : TResult::Fail;
        return step;
    }
    // Only a device that answered another value refuses; one that stopped answering, or a
    // signal during the set-up, fails the step.
    step.result = run.settingsRefused                  ? TResult::Refused
                  : run.deviceFault || run.interrupted ? TResult::Fail
                                                       : TResult::Error;
    step.reason = FirstLine(run.pairs);
    return step;
}

} // namespace

TRunReport RunSweep(const TRunOptions& o, const std::atomic<int>& stop, const TRunOutput& out) {
    // The duration comes from the steady clock, because the wall clock used for the start time can
    // be set while the sweep runs.
    const auto t0 = std::chrono::steady_clock::now();
    TRunReport report;
    report.options = o;
    report.startedUtc = FormatUtc(std::chrono::system_clock::now());
    // The step's own interval lines would bury the table; its progress line stays.
    TRunOutput quiet = out;
    quiet.quiet = true;
    Show(out, SweepHeader() + "\n");
    std::string over; // why the steps left were not run
    for (uint32_t baud : o.sweep->rates) {
        for (const TRunFrame& frame : o.sweep->frames) {
            // Catches a signal that came between steps; one during a step comes back in its run's
            // report. The flag keeps this to one time.
            if (stop && !report.interrupted) {
                report.interrupted = true;
                report.signal = stop;
                over = "interrupted by signal " + std::to_string(report.signal);
            }
            if (!over.empty()) {
                TStepReport skipped;
                skipped.baud = baud;
                skipped.frame = frame;
                skipped.result = TResult::NotRun;
                skipped.reason = over;
                report.steps.push_back(skipped);
                Show(out, SweepRows(report.steps.size(), skipped));
                continue;
            }
            TRunOptions stepOptions = o;
            stepOptions.sweep.reset();
            stepOptions.baud = baud;
            stepOptions.frame = frame;
            const TRunReport run = RunPairs(stepOptions, stop, quiet);
            TStepReport step = Step(baud, frame, run);
            if (run.interrupted) {
                report.interrupted = true;
                report.signal = run.signal;
                if (step.result != TResult::Pass && step.result != TResult::Refused)
                    step.result = TResult::Fail;
                over = "interrupted by signal " + std::to_string(report.signal);
            }
            report.steps.push_back(step);
            // Taken after the push, so steps are numbered from 1, as in the rows of skipped ones.
            const size_t index = report.steps.size();
            Show(out, SweepRows(index, step));
            // A rig that cannot be set up at one step will not be at the next either; its
            // error goes where a run's set-up error goes.
            if (step.result == TResult::Error) {
                report.pairs = run.pairs;
                over = "step " + std::to_string(index) + " could not be set up";
            }
            // A signal's reason, already in over, is kept. A refused step does not stop the sweep,
            // even with fail-fast.
            if (step.result == TResult::Fail && o.sweep->failFast && over.empty())
                over = "--fail-fast stopped the sweep at step " + std::to_string(index);
        }
    }
    report.durationS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ApplySweepCriteria(report);
    return report;
}
