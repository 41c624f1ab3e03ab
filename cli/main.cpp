// zembrak-tester-cli: the tester without a window, for scripts and CI.
#include "cli/cli_options.h"
#include "cli/runner.h"
#include "cli/sweep.h"
#include "net/resolve.h"
#include "platform/process/host_system.h"
#include "platform/process/process_guard.h"
#include "report/report_files.h"
#include "report/report_html.h"
#include "report/report_json.h"
#include "report/report_junit.h"
#include "report/report_text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

namespace {

std::atomic<int> gStop{0};

// Flushes a stream and says why it could not take everything it was given.
bool Flushed(std::FILE* f, std::string& why) {
    errno = 0;
    if (std::fflush(f) == 0 && !std::ferror(f)) return true;
    why = std::generic_category().message(errno ? errno : EIO);
    return false;
}

std::string WithoutHelp(const std::string& line) {
    const std::string hint = " (see --help)";
    return line.size() > hint.size() &&
                   line.compare(line.size() - hint.size(), hint.size(), hint) == 0
               ? line.substr(0, line.size() - hint.size())
               : line;
}

TReportFiles::TRender RenderFor(const std::string& option) {
    if (option == "--html") return [](const TRunReport& r) { return ReportHtml(r); };
    if (option == "--junit") return ReportJunit;
    return ReportJson;
}

const char* WhatFor(const std::string& option) {
    return option == "--html" ? "HTML" : option == "--junit" ? "JUnit" : "JSON";
}

// Opens every report the line names, also past one that cannot be, so that each that can be
// opened takes the error; the first reason found, or empty.
std::string OpenReports(TReportFiles& files, const std::vector<TCliReportPath>& reports) {
    std::string first, why;
    for (const TCliReportPath& r : reports)
        if (!files.Add(r.option, WhatFor(r.option), r.path, RenderFor(r.option), why) &&
            first.empty())
            first = why;
    return first;
}

// A run refused before any traffic: its line on standard error, and an error report that
// says it in every report file that could be opened, so that none keeps an earlier run's
// result.
int Refuse(TReportFiles& files, const TRunOptions& o, const std::string& line, std::FILE* errors) {
    std::fputs(ErrorLines(line).c_str(), errors);
    std::fflush(errors);
    TRunReport report = StartedReport(o, FormatUtc(std::chrono::system_clock::now()));
    // Every report has a pair to carry the error, even when the line named none.
    if (report.pairs.empty()) report.pairs.emplace_back();
    report.setupFailed = true;
    report.pairs[0].error = WithoutHelp(line);
    ApplyCriteria(report);
    files.Finish(report, errors);
    return 2;
}

// Two pairs whose hosts name one address reach one bridge, which would drop the first
// connection for the second. Hosts that do not resolve are left to the connect to report.
std::string SameBridgeTwice(const TRunOptions& o) {
    std::vector<std::vector<platform::TSocketAddress>> addresses(o.pairs.size());
    for (size_t i = 0; i < o.pairs.size(); ++i) {
        if (!o.pairs[i].HasTcp()) continue;
        std::string unused;
        zt_net::ResolveEndpoint(o.pairs[i].host, o.pairs[i].port, addresses[i], unused);
        for (size_t j = 0; j < i; ++j)
            for (const auto& a : addresses[i])
                for (const auto& b : addresses[j])
                    if (platform::SameSocketAddress(a, b))
                        return o.pairs[j].host + ":" + std::to_string(o.pairs[j].port) + " and " +
                               o.pairs[i].host + ":" + std::to_string(o.pairs[i].port) +
                               " are the same bridge";
    }
    return {};
}

} // namespace

int main(int argc, char* argv[]) {
    // Before anything is opened: a closed standard stream would otherwise become the serial
    // port, and the lines meant for people would go into the device under test.
    const unsigned closedStreams = platform::OpenClosedStandardStreams();
    const bool stdoutClosed = closedStreams & 2u;

    const TCliParse parse = ParseCliOptions(argc, argv);
    switch (parse.action) {
    case TCliParse::Help:
        std::fputs(CliUsage().c_str(), stdout);
        return 0;
    case TCliParse::Version:
        std::printf("zembrak-tester-cli %s\n", ZT_VERSION);
        return 0;
    case TCliParse::Usage: {
        TReportFiles files;
        OpenReports(files, parse.reports);
        return Refuse(files, parse.options, parse.error + " (see --help)", stderr);
    }
    case TCliParse::Run:
        break;
    }
    const TRunOptions& o = parse.options;

    platform::CatchStopSignals(gStop);
    // The pacing's ticks and the serial ports' rests are a few milliseconds long.
    platform::KeepFineTimers();
    // Every line from here on, like every report, gives way to a stop when nobody reads it.
    platform::TTextStream errors(2, gStop);

    // Report files that cannot be made are found now, not after the whole run; from now on
    // until the end each says the run has not finished, so that one a killed run leaves
    // behind never passes for an earlier run's result. The page and JUnit first and JSON
    // last, as the files are written in that order.
    std::vector<TCliReportPath> reports;
    if (!o.htmlPath.empty()) reports.push_back({"--html", o.htmlPath});
    if (!o.junitPath.empty()) reports.push_back({"--junit", o.junitPath});
    const bool jsonToClosed = o.jsonPath == "-" && stdoutClosed;
    if (!o.jsonPath.empty() && !jsonToClosed) reports.push_back({"--json", o.jsonPath});
    TReportFiles files(&gStop);
    std::string refused = OpenReports(files, reports);
    if (refused.empty() && jsonToClosed)
        refused = "the JSON report is to go to standard output, which is closed";
    if (refused.empty()) {
        const std::string same = SameBridgeTwice(o);
        if (!same.empty()) refused = same + " (see --help)";
    }
    if (!refused.empty()) return Refuse(files, o, refused, errors.file());
    std::string why;
    const TRunReport started = StartedReport(o, FormatUtc(std::chrono::system_clock::now()));
    if (!files.MarkUnfinished(started, why)) return Refuse(files, o, why, errors.file());

    // A report on standard output leaves people's lines to standard error.
    platform::TTextStream standardOutput(1, gStop);
    const bool textOnErrors = files.OnStandardOutput();
    TRunOutput out;
    out.text = textOnErrors ? errors.file() : standardOutput.file();
    out.terminal = (textOnErrors ? errors : standardOutput).Terminal();

    TRunReport report = o.sweep ? RunSweep(o, gStop, out) : RunPairs(o, gStop, out);
    if (report.setupFailed) {
        for (const TPairReport& p : report.pairs)
            if (!p.error.empty()) std::fputs(ErrorLines(p.error).c_str(), errors.file());
    } else {
        std::fputs(SummaryText(report).c_str(), out.text);
    }
    // People's lines that went nowhere (a full disk, a reader that went away) are a failure
    // of the run as a whole, said where it can still be read; a reader that took nothing
    // until a stop came makes the run one that was stopped.
    if (!Flushed(out.text, why)) {
        const platform::TTextStream& text = textOnErrors ? errors : standardOutput;
        if (text.GaveWay()) {
            if (!textOnErrors)
                std::fprintf(errors.file(),
                             "zembrak-tester-cli: the text on standard output is cut short: its "
                             "reader took nothing for a second after signal %d\n",
                             gStop.load());
            MarkStoppedWhileWriting(report, gStop.load());
        } else {
            if (text.Error()) why = std::generic_category().message(text.Error());
            if (!textOnErrors)
                std::fputs(ErrorLines("cannot write to standard output: " + why).c_str(),
                           errors.file());
            report.exitStatus = 2;
        }
    }
    files.Finish(report, errors.file());
    std::fflush(errors.file());
    return report.exitStatus;
}
