// The report files named on the command line, kept trustworthy at every moment: opened (and
// made) before any traffic, each replaced at once by a report that says the run has not
// finished, and replaced whole by the real one at the end. A CI job whose runner is killed,
// or times out, finds a failure, never the PASS of an earlier run. Any report writer takes
// part by giving its render function; the writer itself only has to say what an unfinished
// run (TRunReport::unfinished) looks like in its format.
#pragma once

#include "cli/run_report.h"
#include "platform/report_file.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TReportFiles {
public:
    using TRender = std::function<std::string(const TRunReport&)>;

    // Opens (makes) the file at path for the report the option names (what: "JSON",
    // "JUnit"); false with one line saying why. One file under two names is refused.
    bool Add(const std::string& option, const std::string& what, const std::string& path,
             TRender render, std::string& error);
    // Replaces every file that can be replaced whole with its writer's unfinished report.
    bool MarkUnfinished(const TRunReport& started, std::string& error);
    // Writes the final report into each file in the order they were added. A file that
    // cannot be written is told on errors and sets report.exitStatus to 2 before the next
    // one is written, so a report written later carries the status the process ends with.
    void Finish(TRunReport& report, std::FILE* errors);

private:
    struct TEntry {
        std::string option, what, path;
        TRender render;
        std::unique_ptr<platform::TReportFile> file;
    };
    std::vector<TEntry> entries_;
};
