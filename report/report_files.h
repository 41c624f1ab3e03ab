// The report files named on the command line, kept trustworthy at every moment: opened (and
// made) before any traffic, each replaced at once by a report that says the run has not
// finished, and replaced whole by the real one at the end. A CI job whose runner is killed,
// or times out, finds a failure, never the PASS of an earlier run. Any report writer takes
// part by giving its render function; the writer itself only has to say what an unfinished
// run (TRunReport::unfinished) looks like in its format.
#pragma once

#include "platform/files/report_file.h"
#include "report/run_report.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TReportFiles {
public:
    using TRender = std::function<std::string(const TRunReport&)>;

    // stop: the signal that asks the program to end; a report written in place gives way to
    // it when its reader takes nothing.
    explicit TReportFiles(const std::atomic<int>* stop = nullptr) : stop_(stop) {}

    // Opens (makes) the file at path ("-": standard output) for the report the option names
    // (what: "JSON", "JUnit"); false with one line saying why. Refused besides what no report
    // goes into (see platform::TReportFile::Open): one file under two names, two reports on
    // standard output under any names, and a report on standard error's file.
    bool Add(const std::string& option, const std::string& what, const std::string& path,
             TRender render, std::string& error);
    // A report goes to standard output, so people's lines belong on standard error.
    bool OnStandardOutput() const;
    // Replaces every file that can be replaced whole with its writer's unfinished report. One
    // that cannot be is left empty, so that no earlier run's result stays in it, and is not
    // written again.
    bool MarkUnfinished(const TRunReport& started, std::string& error);
    // Writes the final report into each file: those replaced whole first, then those written
    // in place, standard output last. A file that cannot be written is told on errors and
    // sets report.exitStatus to 2; a write that gave way to a stop marks the run interrupted.
    // Either changes the report, and every file replaced whole is written again with it, so
    // each carries the status the process ends with.
    void Finish(TRunReport& report, std::FILE* errors);

private:
    struct TEntry {
        std::string option, what, path;
        TRender render;
        std::unique_ptr<platform::TReportFile> file;
        bool failed = false;
        int version = -1; // of the final report it holds
    };
    std::vector<TEntry> entries_;
    const std::atomic<int>* stop_;
};

// A stop that came while the run's output was being written: the run did not do all it was
// asked, and says so as a run stopped earlier does.
void MarkStoppedWhileWriting(TRunReport& report, int signal);
