/*
 * Holds open report files in a list and writes rendered text into them at two points of a run. Add
 * fills the list, MarkUnfinished overwrites what it can with a stub, and Finish renders the final
 * report. The first two stop at the first failure; Finish goes on to the next file.
 */
#include "cli/report_files.h"

#include "cli/report_text.h"

bool TReportFiles::Add(const std::string& option, const std::string& what, const std::string& path,
                       TRender render, std::string& error) {
    auto file = std::make_unique<platform::TReportFile>();
    std::string why;
    if (!file->Open(path, why)) {
        error = "cannot write the " + what + " report to " + path + ": " + why;
        return false;
    }
    // Compared once open, so two spellings of one path can be caught; on a match entries_ stays
    // unchanged.
    for (const TEntry& e : entries_)
        if (e.file->SameFileAs(*file)) {
            error = e.option + " " + e.path + " and " + option + " " + path +
                    " are the same file; give each its own (see --help)";
            return false;
        }
    entries_.push_back({option, what, path, std::move(render), std::move(file)});
    return true;
}

bool TReportFiles::MarkUnfinished(const TRunReport& started, std::string& error) {
    TRunReport stub = started;
    stub.unfinished = true;
    for (TEntry& e : entries_) {
        std::string why;
        // A file that isn't replaceable is passed over without an error.
        if (e.file->Replaceable() && !e.file->Write(e.render(stub), why)) {
            error = "cannot write the " + e.what + " report to " + e.path + ": " + why;
            return false;
        }
    }
    return true;
}

void TReportFiles::Finish(TRunReport& report, std::FILE* errors) {
    for (TEntry& e : entries_) {
        std::string why;
        if (!e.file->Write(e.render(report), why)) {
            std::fputs(
                ErrorLines("cannot write the " + e.what + " report to " + e.path + ": " + why)
                    .c_str(),
                errors);
            report.exitStatus = 2;
        }
    }
}
