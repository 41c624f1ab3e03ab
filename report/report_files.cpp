/*
 * Keeps the set of report files through a run: Add opens each and refuses clashes, MarkUnfinished
 * puts stubs in those that can be replaced, and Finish writes the final report. Finish may change
 * the report it is writing, since a failed write alters the exit status or the interrupted mark.
 * The entries therefore record which version they hold, and stale ones are rewritten.
 */
#include "report/report_files.h"

#include "report/report_text.h"

#include <algorithm>

void MarkStoppedWhileWriting(TRunReport& report, int signal) {
    if (!report.interrupted) {
        report.interrupted = true;
        report.signal = signal;
    }
    // Applying the criteria again can set the status anew, so the earlier one serves as a floor: a
    // 2 left by a failed write does not drop to 1.
    const int before = report.exitStatus;
    if (report.options.sweep)
        ApplySweepCriteria(report);
    else
        ApplyCriteria(report);
    report.exitStatus = std::max(before, report.exitStatus);
}

bool TReportFiles::Add(const std::string& option, const std::string& what, const std::string& path,
                       TRender render, std::string& error) {
    auto file = std::make_unique<platform::TReportFile>();
    std::string why;
    if (!(path == "-" ? file->OpenStandardOutput(why) : file->Open(path, why))) {
        error = "cannot write the " + what + " report to " + path + ": " + why;
        return false;
    }
    const std::string named = option + " " + path;
    if (file->IsStandardError()) {
        error = named + " is standard error, where the runner's own messages go; give the report a "
                        "file of its own (see --help)";
        return false;
    }
    for (const TEntry& e : entries_) {
        if (e.file->IsStandardOutput() && file->IsStandardOutput()) {
            error = e.option + " " + e.path + " and " + named +
                    " are both standard output; give each its own file (see --help)";
            return false;
        }
        // The null device is exempt, so several reports may be discarded there at once.
        if (e.file->SameFileAs(*file) && !file->IsNullDevice()) {
            error = e.option + " " + e.path + " and " + named +
                    " are the same file; give each its own (see --help)";
            return false;
        }
    }
    entries_.push_back({option, what, path, std::move(render), std::move(file)});
    return true;
}

bool TReportFiles::OnStandardOutput() const {
    for (const TEntry& e : entries_)
        if (e.file->IsStandardOutput()) return true;
    return false;
}

bool TReportFiles::MarkUnfinished(const TRunReport& started, std::string& error) {
    TRunReport stub = started;
    stub.unfinished = true;
    for (TEntry& e : entries_) {
        std::string why;
        // Files written in place are passed over, as a stub could not be taken back from them. The
        // first failure ends the loop, and the failed flag keeps Finish away from that entry.
        if (e.file->Replaceable() && !e.file->Write(e.render(stub), why, stop_)) {
            e.file->Empty();
            e.failed = true;
            error = "cannot write the " + e.what + " report to " + e.path + ": " + why +
                    "; it is left empty, so that no earlier result stays in it";
            return false;
        }
    }
    return true;
}

void TReportFiles::Finish(TRunReport& report, std::FILE* errors) {
    // These pointers into entries_ hold only while nothing is added to it.
    std::vector<TEntry*> order;
    for (int pass = 0; pass < 3; ++pass)
        for (TEntry& e : entries_)
            if ((pass == 0 && e.file->Replaceable()) ||
                (pass == 1 && !e.file->Replaceable() && !e.file->IsStandardOutput()) ||
                (pass == 2 && e.file->IsStandardOutput()))
                order.push_back(&e);
    // Each change raises the status or marks the run interrupted, so this ends.
    int version = 0;
    // Suppose a JSON file is written at version 0 and standard output then fails: the status
    // becomes 2, the version 1, and the pass starts over. The JSON file is stale and is written
    // again, the failed entry is skipped, and nothing changes, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (TEntry* e : order) {
            if (e->failed || e->version == version) continue;
            if (!e->file->Replaceable() && e->version >= 0) continue; // in place: once
            e->version = version;
            std::string why;
            if (e->file->Write(e->render(report), why, stop_)) continue;
            e->failed = true;
            const int before = report.exitStatus;
            const bool wasInterrupted = report.interrupted;
            if (e->file->GaveWay()) {
                std::fputs(
                    ErrorLines("the " + e->what + " report to " + e->path + " is cut short: " + why)
                        .c_str(),
                    errors);
                MarkStoppedWhileWriting(report, stop_ ? stop_->load() : 0);
            } else {
                std::fputs(
                    ErrorLines("cannot write the " + e->what + " report to " + e->path + ": " + why)
                        .c_str(),
                    errors);
                report.exitStatus = 2;
            }
            if (report.exitStatus != before || report.interrupted != wasInterrupted) {
                ++version;
                changed = true;
                break;
            }
        }
    }
}
