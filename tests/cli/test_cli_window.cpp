// The window a sender keeps in flight, through a line that keeps time (ser2net drives one end
// of the timed null-modem, the runner the other). By default each direction's window is found
// during the run: the least that keeps the line full, so that latency measures the bridge and
// not a queue of the tester's own in front of the line. With a second of the line in flight,
// as the window once was, every piece waited about a second; with the window found, TCP to
// serial still fills the line, and each piece waits a small share of that second. A bridge
// that holds what it reads has the window grow until the line is full again; a window fixed
// too small for the line is named as what set the pace.
#include "cli_process.h"
#include "support/fault_proxy.h"
#include "support/ser2net_process.h"
#include "support/timed_line.h"
#include "timed_bridge.h"

#include <doctest/doctest.h>

using namespace zt::test;

namespace {

using Fields = std::map<std::string, std::string>;

double Real(const Fields& f, const std::string& key) {
    const std::string v = Field(f, key);
    return v.empty() || v[0] == '<' || v == "null" ? -1 : std::stod(v);
}

// The bytes a second of the line is, never less than 1024: the window every run once had.
double OldWindowSeconds(double ceiling) {
    return std::max(1024.0, ceiling) / ceiling;
}

} // namespace

TEST_CASE("the window found during the run keeps the line full with a small share of the wait") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    struct Case {
        const char* baud;
        const char* line;
        const char* pace;
    };
    const Case cases[] = {
        {"9600", "9600n81", "window"},       {"9600", "9600n81", "max"},
        {"115200", "115200n81", "window"},   {"115200", "115200n81", "max"},
        {"1000000", "1000000n81", "window"}, {"1000000", "1000000n81", "max"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.baud);
        CAPTURE(c.pace);
        TimedBridge rig(c.line);
        REQUIRE_MESSAGE(rig.ok(), rig.error());
        CliProcess cli(
            With({"--serial", rig.wire.pathB(), "--tcp", Endpoint(rig.bridge.port()), "--baud",
                  c.baud, "--flow", "none", "--pace", c.pace, "--seconds", "4", "--no-probe"},
                 kReports));
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(cli.exitStatus() == 0);
        const Fields f = ReadJson(cli);
        for (const char* d : {"tcp-to-serial", "serial-to-tcp"}) {
            CAPTURE(d);
            const std::string s = std::string("pairs.0.by.") + d + ".summary.";
            CHECK(Field(f, s + "verdict") == "ok");
            const double ceiling = Real(f, s + "line_ceiling_Bps");
            REQUIRE(ceiling > 0);
            // The wait a piece had behind a second of the line; the window found now is a
            // few pieces of the line, so even a busy machine's lateness stays far below it.
            const double median = Real(f, s + "latency_ms.median");
            CHECK(median >= 0);
            CHECK(median < 0.4 * 1000 * OldWindowSeconds(ceiling));
            CHECK(Number(f, s + "window_bytes") <= uint64_t(std::max(1024.0, ceiling)));
        }
        // Each direction's window line says how its window was found.
        const std::string out = cli.out();
        size_t found = 0;
        for (const char* how : {" in flight, found", " in flight, grown"})
            for (size_t at = out.find(how); at != out.npos; at = out.find(how, at + 1))
                ++found;
        CHECK(found == 2);
        // The TCP side's sender fills the line whatever the pacing: a window too small for the
        // line shows here first. A machine kept busy by builds starves the line's own thread
        // too, so only a clearly lower rate fails.
        const std::string s = "pairs.0.by.tcp-to-serial.summary.";
        const double share = Real(f, s + "mean_rate_Bps") / Real(f, s + "line_ceiling_Bps");
        CAPTURE(share);
        WARN(share >= 0.95);
        CHECK(share >= 0.9);
        CHECK(Field(f, s + "faster_than_line") == "false");
        CHECK(rig.wire.overrun(0) == 0);
        CHECK(rig.wire.overrun(1) == 0);
    }
}

// A bridge that holds each chunk 200 ms before its UART sends it needs a fifth of a second of
// the line in flight besides the queue: the few pieces the window starts with would carry a
// quarter of the line.
TEST_CASE("a bridge that holds what it reads has the window grow until the line is full") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    TimedBridge rig("1000000n81");
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    FaultProxy proxy(rig.bridge.port(), {.holdMs = 200});
    REQUIRE_MESSAGE(proxy.ok(), proxy.error());
    CliProcess cli(With({"--serial", rig.wire.pathB(), "--tcp", Endpoint(proxy.port()), "--baud",
                         "1000000", "--flow", "none", "--pace", "max", "--direction",
                         "tcp-to-serial", "--seconds", "8", "--no-probe"},
                        kReports));
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 0);
    const Fields f = ReadJson(cli);
    const std::string at = "pairs.0.by.tcp-to-serial.";
    const std::string s = at + "summary.";
    CHECK(Field(f, s + "verdict") == "ok");
    const double ceiling = Real(f, s + "line_ceiling_Bps");
    REQUIRE(ceiling > 0);
    // At least the line's bytes over the hold, and short of the second of the line it may grow
    // to at most.
    const uint64_t window = Number(f, s + "window_bytes");
    CHECK(window >= uint64_t(0.2 * ceiling));
    CHECK(window < uint64_t(ceiling));
    CHECK(cli.out().find("in flight, grown during the run to keep the line full") !=
          std::string::npos);
    // Once grown, the line is full: the best of the later intervals is at the line.
    const uint64_t intervals = Number(f, at + "intervals.count");
    REQUIRE(intervals >= 6);
    double best = 0;
    for (uint64_t i = intervals / 2; i < intervals; ++i)
        best = std::max(best, Real(f, at + "intervals." + std::to_string(i) + ".rate_Bps"));
    CAPTURE(best);
    CHECK(best >= 0.9 * ceiling);
    // The hold and the window's own share of the line, far below the hold and a second.
    CHECK(Real(f, s + "latency_ms.median") < 200 + 0.4 * 1000);
}

TEST_CASE("a window fixed too small for the line is named as what set the pace") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    TimedBridge rig("1000000n81");
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    // At the window's pace a tick hands the line more than 1024 bytes could keep in flight.
    CliProcess cli(
        With({"--serial", rig.wire.pathB(), "--tcp", Endpoint(rig.bridge.port()), "--baud",
              "1000000", "--flow", "none", "--window", "1024", "--seconds", "3", "--no-probe"},
             kReports));
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 0);
    const Fields f = ReadJson(cli);
    for (const char* d : {"tcp-to-serial", "serial-to-tcp"}) {
        CAPTURE(d);
        const std::string s = std::string("pairs.0.by.") + d + ".summary.";
        CHECK(Number(f, s + "window_bytes") == 1024);
        CHECK(Real(f, s + "window_held_share") >= 0.5);
        CHECK(Real(f, s + "line_share") < 0.95);
    }
    const std::string out = cli.out();
    size_t said = 0;
    for (size_t at = out.find("window 1.02 kB in flight; it held the sender "); at != out.npos;
         at = out.find("window 1.02 kB in flight; it held the sender ", at + 1)) {
        const std::string line = out.substr(at, out.find('\n', at) - at);
        CAPTURE(line);
        CHECK(line.find(": the window set the pace") != std::string::npos);
        ++said;
    }
    CHECK(said == 2);
    CHECK(out.find("the line set the pace") == std::string::npos);
}
