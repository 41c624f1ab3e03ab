// zembrak-tester-cli: the tester without a window, for scripts and CI.
#include "cli/cli_options.h"
#include "cli/report_files.h"
#include "cli/report_html.h"
#include "cli/report_json.h"
#include "cli/report_junit.h"
#include "cli/report_text.h"
#include "cli/runner.h"
#include "cli/sweep.h"
#include "net/resolve.h"
#include "platform/host_system.h"
#include "platform/process_guard.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

std::atomic<int> gStop{0};

void Say(const std::string& message) {
    std::fputs(ErrorLines(message).c_str(), stderr);
}

int Fail(const std::string& line) {
    Say(line);
    return 2;
}

// Flushes a stream and says why it could not take everything it was given.
bool Flushed(std::FILE* f, std::string& why) {
    errno = 0;
    if (std::fflush(f) == 0 && !std::ferror(f)) return true;
    why = std::generic_category().message(errno ? errno : EIO);
    return false;
}

bool WriteStandardOutput(const std::string& text, std::string& why) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return Flushed(stdout, why);
}

// Two pairs whose hosts name one address reach one bridge, which would drop the first
// connection for the second. Hosts that do not resolve are left to the connect to report.
std::string SameBridgeTwice(const TCliOptions& o) {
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
        std::printf("zembrak-tester-cli %s\n", ZT_CLI_VERSION);
        return 0;
    case TCliParse::Usage:
        return Fail(parse.error + " (see --help)");
    case TCliParse::Run:
        break;
    }
    const TCliOptions& o = parse.options;

    platform::CatchStopSignals(gStop);
    // The pacing's ticks and the serial ports' rests are a few milliseconds long.
    platform::KeepFineTimers();

    if (o.jsonPath == "-" && stdoutClosed)
        return Fail("the JSON report is to go to standard output, which is closed");
    const std::string same = SameBridgeTwice(o);
    if (!same.empty()) return Fail(same + " (see --help)");

    // Report files that cannot be made are found now, not after the whole run; from now on
    // until the end each says the run has not finished, so that one a killed run leaves
    // behind never passes for an earlier run's result. The page and JUnit first and JSON
    // last, so that the JSON carries the status the process ends with.
    TReportFiles files;
    std::string why;
    if (!o.htmlPath.empty() &&
        !files.Add(
            "--html", "HTML", o.htmlPath, [](const TRunReport& r) { return ReportHtml(r); }, why))
        return Fail(why);
    if (!o.junitPath.empty() && !files.Add("--junit", "JUnit", o.junitPath, ReportJunit, why))
        return Fail(why);
    if (!o.jsonPath.empty() && o.jsonPath != "-" &&
        !files.Add("--json", "JSON", o.jsonPath, ReportJson, why))
        return Fail(why);
    const TRunReport started = StartedReport(o, FormatUtc(std::chrono::system_clock::now()));
    if (!files.MarkUnfinished(started, why)) return Fail(why);

    // The JSON report on standard output leaves people's lines to standard error.
    TRunOutput out;
    out.text = o.jsonPath == "-" ? stderr : stdout;
    out.terminal = ::isatty(::fileno(out.text)) != 0;

    TRunReport report = o.sweep ? RunSweep(o, gStop, out) : RunBridges(o, gStop, out);
    int status = report.exitStatus;
    if (report.setupFailed) {
        for (const TPairReport& p : report.pairs)
            if (!p.error.empty()) Say(p.error);
    } else {
        std::fputs(SummaryText(report).c_str(), out.text);
    }
    // People's lines that went nowhere (a full disk, a reader that went away) are a failure
    // of the run as a whole, said where it can still be read.
    if (!Flushed(out.text, why)) {
        if (out.text != stderr) Say("cannot write to standard output: " + why);
        status = 2;
    }
    report.exitStatus = status;
    files.Finish(report, stderr);
    status = report.exitStatus;
    if (o.jsonPath == "-" && !WriteStandardOutput(ReportJson(report), why)) {
        Say("cannot write the JSON report to -: " + why);
        status = 2;
    }
    return status;
}
