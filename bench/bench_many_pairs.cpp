// Many bridges at once at the window's pacing: for 8, 16 and 32 pairs, one ser2net serves a
// plain TCP accepter per pair, each driving its own socat null-modem, and zembrak-tester-cli
// runs every pair both ways for some seconds. The runner's CPU is set against ser2net's for
// the same traffic (each carries every byte once), and every direction has to pass.
//
//   bench_many_pairs [--seconds N] [--pairs A,B,...]   (10 s; 8,16,32 by default)
#include "support/pty_pair.h"
#include "support/ser2net_process.h"

#include "runner_process.h"

#include <cstdio>
#include <cstring>
#include <memory>

using namespace zt::bench;
using zt::test::PtyPair;
using zt::test::Ser2NetProcess;

namespace {

// While ran is false only error means anything, and main prints it in place of the figures. Run
// sets ran last, once every other field is filled.
struct Outcome {
    bool ran = false;
    std::string error;
    double runnerMs = 0;
    double bridgeMs = 0;
    double wall = 0;
    size_t passed = 0; // directions whose verdict is ok
    size_t directions = 0;
    int exitStatus = -1;
};

// Measures one row of the table. An early return leaves ran false; the locals are then torn down
// in reverse order, so the bridge goes before the pty pairs it was given.
Outcome Run(size_t pairs, double seconds) {
    Outcome o;
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::vector<std::string> devices;
    for (size_t i = 0; i < pairs; ++i) {
        ptys.push_back(std::make_unique<PtyPair>());
        if (!ptys.back()->ok()) {
            o.error = ptys.back()->error();
            return o;
        }
        // Index i ties a pair together: ser2net gets end A as device i, and below the runner gets
        // end B with bridge.port(i). Reordering either list would cross the pairs.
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
    for (size_t i = 0; i < pairs; ++i) {
        args.push_back("--pair");
        args.push_back(ptys[i]->pathB() + "=127.0.0.1:" + std::to_string(bridge.port(i)));
    }
    // Read before the runner starts, so that ser2net's own start-up cost drops out of the
    // difference taken after the run.
    const double bridge0 = ProcessCpuMs(bridge.pid());
    RunnerProcess runner(args, dir.file("runner.log"));
    // The limit is the run time plus two minutes for starting and finishing: 10 s gives 130000 ms.
    if (!runner.wait(int(seconds * 1000) + 120000)) {
        o.error = "the runner did not end";
        return o;
    }
    o.bridgeMs = ProcessCpuMs(bridge.pid()) - bridge0;
    o.runnerMs = runner.cpuMs();
    o.wall = runner.wallSeconds();
    o.exitStatus = runner.exitStatus();
    const std::string report = ReadWhole(json);
    // The report is searched as text, not parsed, so the key and the single space after its colon
    // must match what the runner writes.
    o.directions = CountOf(report, "\"verdict\": ");
    o.passed = CountOf(report, "\"verdict\": \"ok\"");
    o.ran = true;
    return o;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    std::vector<size_t> counts = {8, 16, 32};
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--pairs") == 0) {
            counts.clear();
            // strtoul stops at the separator and p steps over it; at the terminator p stays there
            // and the loop ends. "8,16" gives 8 then 16, and a trailing comma adds nothing.
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                counts.push_back(std::strtoul(p, &end, 10));
                p = *end ? end + 1 : end;
            }
        }
    }
    if (seconds <= 0 || counts.empty()) {
        std::fprintf(stderr, "usage: bench_many_pairs [--seconds N] [--pairs A,B,...]\n");
        return 2;
    }
    std::printf("bench_many_pairs: window pacing, both ways, %g s a run; load average %s at "
                "start\n",
                seconds, LoadAverage().c_str());
    std::printf("pairs  runner CPU (%% of a core)  per pair  ser2net CPU  runner/ser2net  "
                "directions passed\n");
    bool allOk = true;
    for (size_t n : counts) {
        const Outcome o = Run(n, seconds);
        if (!o.ran) {
            std::printf("%5zu  failed: %s\n", n, o.error.c_str());
            allOk = false;
            continue;
        }
        // Two directions per pair, so 8 pairs need 16 verdicts, all ok. Checking directions as
        // well catches a report with too few or too many entries.
        const bool ok = o.exitStatus == 0 && o.passed == 2 * n && o.directions == 2 * n;
        allOk = allOk && ok;
        // CPU milliseconds become seconds and are set against wall time: 500 ms over 10 s is 5 %.
        // The ratio prints as 0 when ser2net shows no CPU time.
        std::printf(
            "%5zu  %8.0f ms (%5.1f %%)      %6.1f ms  %8.0f ms  %10.2fx      %zu of %zu%s\n", n,
            o.runnerMs, 100.0 * o.runnerMs / 1e3 / o.wall, o.runnerMs / double(n), o.bridgeMs,
            o.bridgeMs > 0 ? o.runnerMs / o.bridgeMs : 0.0, o.passed, 2 * n, ok ? "" : "  FAILED");
        std::fflush(stdout);
    }
    std::printf("load average %s at end\n", LoadAverage().c_str());
    return allOk ? 0 : 1;
}
