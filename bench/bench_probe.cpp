// The probe's own error, against a proxy of known delay: the timed line at 115200 baud with
// ser2net on its far end, and the fault proxy in front of ser2net holding each chunk the
// network sends for a known time. The runner probes TCP to serial alone (--probe-only), once
// with no hold, then with each hold; what it finds the bridge adds, less what it found with no
// hold, is set against the hold. Then ser2net's packing timer (chardelay, 20 ms) serial to TCP.
//
//   bench_probe [--count N]   (20 messages of each size by default)
#include "support/fault_proxy.h"
#include "support/ser2net_process.h"
#include "support/timed_line.h"

#include "runner_process.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace zt::bench;

namespace {

const uint32_t kSizes[] = {1, 16, 64};
constexpr const char* kBaud = "115200";

struct Added {
    bool ok = false;
    double median[3] = {0, 0, 0};
    double p99[3] = {0, 0, 0};
};

// The added figures of each size of the one direction probed.
Added Probe(int holdMs, int charDelayUs, const char* direction, int count) {
    Added a;
    zt::test::TimedLine wire;
    zt::test::Ser2NetProcess bridge(wire.pathA(), "tcp", std::string(kBaud) + "n81", charDelayUs);
    if (!wire.ok() || !bridge.ok()) {
        std::fprintf(stderr, "rig: %s\n",
                     wire.ok() ? bridge.error().c_str() : wire.error().c_str());
        return a;
    }
    std::unique_ptr<zt::test::FaultProxy> proxy;
    if (holdMs > 0) {
        zt::test::ProxyFaults faults;
        faults.holdMs = holdMs;
        proxy = std::make_unique<zt::test::FaultProxy>(bridge.port(), faults);
    }
    const int port = proxy ? proxy->port() : bridge.port();
    TempFolder dir;
    const std::string json = dir.file("report.json");
    RunnerProcess runner({"--serial", wire.pathB(), "--tcp", "127.0.0.1:" + std::to_string(port),
                          "--baud", kBaud, "--flow", "none", "--direction", direction,
                          "--probe-only", "--probe-sizes", "1,16,64", "--probe-count",
                          std::to_string(count), "--json", json},
                         dir.file("log"));
    if (!runner.wait(120000)) return a;
    const std::string text = ReadWhole(json);
    size_t at = text.find("\"probe\": [");
    for (int i = 0; i < 3; ++i) {
        at = text.find("\"added_ms\": ", at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) return a;
        a.median[i] = JsonNumber(text, "median", at);
        a.p99[i] = JsonNumber(text, "p99", at);
    }
    a.ok = true;
    return a;
}

} // namespace

int main(int argc, char** argv) {
    int count = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--count") == 0) count = std::max(1, std::atoi(argv[i + 1]));
    std::printf("bench_probe: %s baud, timed line, ser2net; load %s\n", kBaud,
                LoadAverage().c_str());
    std::printf("the probe's error against a proxy holding each TCP to serial chunk:\n");
    std::printf("%-9s %-6s %-16s %-16s %-12s\n", "hold ms", "bytes", "added median ms",
                "added p99 ms", "error ms");
    const Added base = Probe(0, 0, "tcp-to-serial", count);
    if (!base.ok) return 1;
    for (int hold : {0, 10, 20, 50, 100}) {
        const Added a = hold ? Probe(hold, 0, "tcp-to-serial", count) : base;
        if (!a.ok) return 1;
        for (int i = 0; i < 3; ++i)
            std::printf("%-9d %-6u %-16.3f %-16.3f %+.3f\n", hold, kSizes[i], a.median[i], a.p99[i],
                        a.median[i] - base.median[i] - hold);
    }
    std::printf("ser2net's packing timer (chardelay, chardelay-min 20000 us), serial to TCP:\n");
    const Added plain = Probe(0, 0, "serial-to-tcp", count);
    const Added timer = Probe(0, 20000, "serial-to-tcp", count);
    if (!plain.ok || !timer.ok) return 1;
    for (int i = 0; i < 3; ++i)
        std::printf("%-6u without %.3f ms, with %.3f ms median added: +%.3f ms\n", kSizes[i],
                    plain.median[i], timer.median[i], timer.median[i] - plain.median[i]);
    return 0;
}
