// Many bridges at once at the window's pacing: for 8, 16 and 32 pairs, one ser2net serves a
// plain TCP accepter per pair, each driving its own socat null-modem, and zembrak-tester-cli
// runs every pair both ways for some seconds. The runner's CPU is set against ser2net's for
// the same traffic (each carries every byte once), and every direction has to pass. The CPU
// per pair is set against that of the fewest pairs, which it should match as pairs grow. Then
// the most pairs run again at --pace max, where every byte still has to be checked in order.
//
// A pty carries any rate at once, so through socat's ptys the window's pacing moves hundreds of
// kilobytes a second a pair, most of them TCP to serial, where the runner reads the pty and
// ser2net only writes it. With --line timed each null-modem keeps UART time at the rate both
// ends set (1000000 baud 8N1, ser2net's and the runner's default), as a device server's ports
// do: each direction then carries what the line takes, and both programs read a pty. Both
// rigs run by default, one table each. "after rest" counts the pieces whose end came while a
// serial port was left unread, each timed late by at most the rest: on a line that keeps time
// it should stay near 0, and a pty, which keeps none, is soon not left to rest at all.
//
//   bench_many_pairs [--seconds N] [--pairs A,B,...] [--max-pairs M] [--line pty|timed|both]
//                    (10 s; 8,16,32 by default; M is the largest of them, 0 for none; both)
#include "support/pty_pair.h"
#include "support/ser2net_process.h"
#include "support/timed_line.h"

#include "runner_process.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace zt::bench;
using zt::test::PtyPair;
using zt::test::Ser2NetProcess;
using zt::test::TimedLine;

namespace {

struct Outcome {
    bool ran = false;
    std::string error;
    double runnerMs = 0;
    double bridgeMs = 0;
    double wall = 0;
    size_t passed = 0; // directions whose verdict is ok
    size_t directions = 0;
    uint64_t afterRest = 0; // latency samples timed at the read after a serial port's rest
    int exitStatus = -1;
};

// The sum of every "key": N in the report.
uint64_t SumOf(const std::string& report, const std::string& key) {
    uint64_t sum = 0;
    const std::string what = "\"" + key + "\": ";
    for (size_t at = report.find(what); at != std::string::npos; at = report.find(what, at + 1))
        sum += std::strtoull(report.c_str() + at + what.size(), nullptr, 10);
    return sum;
}

template <class Line> Outcome Run(size_t pairs, double seconds, bool maxPace) {
    Outcome o;
    std::vector<std::unique_ptr<Line>> ptys;
    std::vector<std::string> devices;
    for (size_t i = 0; i < pairs; ++i) {
        ptys.push_back(std::make_unique<Line>());
        if (!ptys.back()->ok()) {
            o.error = ptys.back()->error();
            return o;
        }
        devices.push_back(ptys.back()->pathA());
    }
    Ser2NetProcess bridge(devices);
    TempFolder dir;
    if (!bridge.ok() || !dir.ok()) {
        o.error = bridge.ok() ? "no temporary folder" : bridge.error();
        return o;
    }
    char secs[32];
    std::snprintf(secs, sizeof secs, "%g", seconds);
    const std::string json = dir.file("report.json");
    std::vector<std::string> args = {"--seconds", secs, "--json", json};
    if (maxPace) {
        args.push_back("--pace");
        args.push_back("max");
    }
    for (size_t i = 0; i < pairs; ++i) {
        args.push_back("--pair");
        args.push_back(ptys[i]->pathB() + "=127.0.0.1:" + std::to_string(bridge.port(i)));
    }
    const double bridge0 = ProcessCpuMs(bridge.pid());
    RunnerProcess runner(args, dir.file("runner.log"));
    if (!runner.wait(int(seconds * 1000) + 120000)) {
        o.error = "the runner did not end";
        return o;
    }
    o.bridgeMs = ProcessCpuMs(bridge.pid()) - bridge0;
    o.runnerMs = runner.cpuMs();
    o.wall = runner.wallSeconds();
    o.exitStatus = runner.exitStatus();
    const std::string report = ReadWhole(json);
    o.directions = CountOf(report, "\"verdict\": ");
    o.passed = CountOf(report, "\"verdict\": \"ok\"");
    o.afterRest = SumOf(report, "latency_samples_after_rest");
    o.ran = true;
    return o;
}

void Print(size_t n, const Outcome& o, double firstPerPair, bool& allOk) {
    if (!o.ran) {
        std::printf("%5zu  failed: %s\n", n, o.error.c_str());
        allOk = false;
        return;
    }
    const bool ok = o.exitStatus == 0 && o.passed == 2 * n && o.directions == 2 * n;
    allOk = allOk && ok;
    const double perPair = o.runnerMs / double(n);
    std::printf("%5zu  %8.0f ms (%5.1f %%)      %6.1f ms (%4.2fx)  %8.0f ms  %10.2fx      %zu of "
                "%zu%10llu%s\n",
                n, o.runnerMs, 100.0 * o.runnerMs / 1e3 / o.wall, perPair,
                firstPerPair > 0 ? perPair / firstPerPair : 1.0, o.bridgeMs,
                o.bridgeMs > 0 ? o.runnerMs / o.bridgeMs : 0.0, o.passed, 2 * n,
                static_cast<unsigned long long>(o.afterRest), ok ? "" : "  FAILED");
    std::fflush(stdout);
}

const char* const kHeader = "pairs  runner CPU (%% of a core)  per pair (/ fewest)  ser2net CPU  "
                            "runner/ser2net  directions passed  after rest\n";

} // namespace

using TRun = Outcome (*)(size_t pairs, double seconds, bool maxPace);

// One rig's table: each count at window pacing, then the most pairs at --pace max.
void Table(TRun run, const char* through, const std::vector<size_t>& counts, long maxPairs,
           double seconds, bool& allOk) {
    std::printf("window pacing, both ways, %g s a run, through %s; load average %s at start\n",
                seconds, through, LoadAverage().c_str());
    std::printf(kHeader);
    double firstPerPair = 0;
    for (size_t n : counts) {
        const Outcome o = run(n, seconds, false);
        Print(n, o, firstPerPair, allOk);
        if (o.ran && firstPerPair == 0) firstPerPair = o.runnerMs / double(n);
    }
    if (maxPairs > 0) {
        std::printf("--pace max, both ways, %g s; load average %s\n", seconds,
                    LoadAverage().c_str());
        std::printf(kHeader);
        Print(size_t(maxPairs), run(size_t(maxPairs), seconds, true), 0, allOk);
    }
}

int main(int argc, char** argv) {
    double seconds = 10;
    std::vector<size_t> counts = {8, 16, 32};
    long maxPairs = -1;
    std::string line = "both";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--line") == 0) {
            line = argv[++i];
        } else if (std::strcmp(argv[i], "--max-pairs") == 0) {
            maxPairs = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--pairs") == 0) {
            counts.clear();
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                counts.push_back(std::strtoul(p, &end, 10));
                p = *end ? end + 1 : end;
            }
        }
    }
    if (seconds <= 0 || counts.empty() || (line != "pty" && line != "timed" && line != "both")) {
        std::fprintf(stderr, "usage: bench_many_pairs [--seconds N] [--pairs A,B,...] "
                             "[--max-pairs M] [--line pty|timed|both]\n");
        return 2;
    }
    if (maxPairs < 0) maxPairs = long(*std::max_element(counts.begin(), counts.end()));
    bool allOk = true;
    if (line != "timed") Table(Run<PtyPair>, "socat's ptys", counts, maxPairs, seconds, allOk);
    if (line != "pty")
        Table(Run<TimedLine>, "lines that keep UART time at 1000000 baud", counts, maxPairs,
              seconds, allOk);
    std::printf("load average %s at end\n", LoadAverage().c_str());
    return allOk ? 0 : 1;
}
