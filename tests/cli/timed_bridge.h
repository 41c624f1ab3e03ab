// A bridge of known timing for the runner's suites: ser2net on one end of the timed
// null-modem, which keeps UART time, the runner on the other. Both are ended with it.
#pragma once

#include "cli_process.h"
#include "support/ser2net_process.h"
#include "support/timed_line.h"

#include <doctest/doctest.h>

#include <map>
#include <string>

namespace zt::test {

struct TimedBridge {
    explicit TimedBridge(const std::string& line, const std::string& accepter = "tcp",
                         TimedLineOptions o = {})
        : wire(o), bridge(wire.pathA(), accepter, line) {}
    TimedLine wire;
    Ser2NetProcess bridge;
    bool ok() const { return wire.ok() && bridge.ok(); }
    std::string error() const { return wire.ok() ? bridge.error() : wire.error(); }
};

// The JSON report of a run, read back as its consumers would, checked against the schema.
inline std::map<std::string, std::string> ReadJson(const CliProcess& cli) {
    const ReaderResult r = ReadJsonReport(cli.file("report.json"));
    INFO(r.errors);
    CHECK(r.status == 0);
    return r.fields;
}

} // namespace zt::test
