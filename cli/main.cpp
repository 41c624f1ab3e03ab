// zembrak-tester-cli: the tester without a window, for scripts and CI.
#include "cli/cli_options.h"
#include "cli/report_json.h"
#include "cli/report_junit.h"
#include "cli/report_text.h"
#include "cli/runner.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::atomic<int> gStop{0};

extern "C" void OnStopSignal(int sig) {
    // A second signal ends the program at once, the way it would without a handler.
    if (gStop.load()) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    gStop.store(sig);
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::FILE* f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f == stdout) return std::fflush(f) == 0 && ok;
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char* argv[]) {
    const TCliParse parse = ParseCliOptions(argc, argv);
    switch (parse.action) {
    case TCliParse::Help:
        std::fputs(CliUsage().c_str(), stdout);
        return 0;
    case TCliParse::Version:
        std::printf("zembrak-tester-cli %s\n", ZT_CLI_VERSION);
        return 0;
    case TCliParse::Usage:
        std::fprintf(stderr, "zembrak-tester-cli: %s (see --help)\n", parse.error.c_str());
        return 2;
    case TCliParse::Run:
        break;
    }
    const TCliOptions& o = parse.options;

    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    // The JSON report on standard output leaves people's lines to standard error.
    TRunOutput out;
    out.text = o.jsonPath == "-" ? stderr : stdout;
    out.terminal = ::isatty(::fileno(out.text)) != 0;

    const TRunReport report = RunBridges(o, gStop, out);
    if (report.setupFailed) {
        for (const TPairReport& p : report.pairs)
            if (!p.error.empty()) {
                const size_t nl = p.error.find('\n');
                std::fprintf(stderr, "zembrak-tester-cli: %s\n", p.error.substr(0, nl).c_str());
                if (nl != std::string::npos)
                    std::fprintf(stderr, "%s\n", p.error.substr(nl + 1).c_str());
            }
    } else {
        std::fputs(SummaryText(report).c_str(), out.text);
        std::fflush(out.text);
    }
    int status = report.exitStatus;
    if (!o.jsonPath.empty() && !WriteFile(o.jsonPath, ReportJson(report))) {
        std::fprintf(stderr, "zembrak-tester-cli: cannot write the JSON report to %s\n",
                     o.jsonPath.c_str());
        status = 2;
    }
    if (!o.junitPath.empty() && !WriteFile(o.junitPath, ReportJunit(report))) {
        std::fprintf(stderr, "zembrak-tester-cli: cannot write the JUnit report to %s\n",
                     o.junitPath.c_str());
        status = 2;
    }
    return status;
}
