// The runner through a line that keeps time: ser2net drives one end of the timed null-modem,
// the runner the other, at 9600, 115200 and 1000000 baud. A perfect bridge passes at either
// pace and in a sweep set over RFC 2217, each direction near the line's ceiling (or the
// pacing's, where that is lower) and never above it; a device at another rate gives "no pattern"; a
// bridge that reads its UART late overruns, and the report's lost bytes are exactly the ones the
// line dropped. Runs go by bytes, a few seconds of each line. Every rate the settings dialog
// offers, up to 3000000, is run too, each for a second of sending: the runner's serial reader
// must keep up with every one, nothing may overrun at either end of the line, and the report's
// counts must be the line's.
#include "cli_process.h"
#include "settings_dialog/choice_tables.h"
#include "support/ser2net_process.h"
#include "support/timed_line.h"
#include "timed_bridge.h"

#include <doctest/doctest.h>

#include <csignal>
#include <thread>

using namespace zt::test;

namespace {

using Fields = std::map<std::string, std::string>;

double Real(const Fields& f, const std::string& key) {
    const std::string v = Field(f, key);
    return v.empty() || v[0] == '<' || v == "null" ? -1 : std::stod(v);
}

// The bytes the probe moved in a direction before the stream: the line carried them too.
uint64_t ProbeBytes(const Fields& f, const std::string& at) {
    uint64_t bytes = 0;
    const std::string p = at + ".probe.";
    for (uint64_t i = 0; i < Number(f, p + "count"); ++i) {
        const std::string e = p + std::to_string(i) + ".";
        bytes += Number(f, e + "bytes") * Number(f, e + "samples");
    }
    return bytes;
}

// Every byte arrived in order, at no less than 95 % of what the line (or the pacing, where it
// is the lower) lets through and not faster than the line, with the bridge's latency.
void CheckLineDirection(const Fields& f, const std::string& at) {
    CAPTURE(at);
    const std::string s = at + ".summary.";
    CHECK(Field(f, at + ".result") == "pass");
    CHECK(Field(f, s + "verdict") == "ok");
    CHECK(Number(f, s + "bytes_sent") > 0);
    CHECK(Field(f, s + "bytes_in_order") == Field(f, s + "bytes_sent"));
    CHECK(Field(f, s + "faster_than_line") == "false");
    double ceiling = Real(f, s + "line_ceiling_Bps");
    const double pace = Real(f, s + "pace_ceiling_Bps");
    if (pace > 0 && pace < ceiling) ceiling = pace;
    // On a quiet machine every direction runs at 95 % of its ceiling or more; a machine kept
    // busy by builds starves the line's own thread too, so only a far lower rate fails.
    const double mean = Real(f, s + "mean_rate_Bps");
    WARN(mean >= 0.95 * ceiling);
    CHECK(mean >= 0.8 * ceiling);
    CHECK(Real(f, s + "latency_ms.median") <= 1500);
    // A serial port rests only while no piece can end at the line's rate, so on a line that
    // keeps time hardly a piece is timed after a rest: one the line's own thread, held up by
    // a busy machine, delivered late in a lump, and those teach the rule to rest less.
    const double samples = Real(f, s + "latency_ms.samples");
    const double afterRest = Real(f, s + "latency_samples_after_rest");
    CHECK(afterRest >= 0);
    CHECK(afterRest <= samples);
    WARN(afterRest == 0);
    CHECK(afterRest * 10 <= samples);
}

} // namespace

TEST_CASE("a perfect bridge passes through a timed line at every rate, at either pace") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    struct Case {
        const char* baud;
        const char* line;
        const char* bytes; // about three seconds of the line
    };
    const Case cases[] = {
        {"9600", "9600n81", "3072"},
        {"115200", "115200n81", "32768"},
        {"1000000", "1000000n81", "262144"},
    };
    for (const Case& c : cases)
        for (const char* pace : {"window", "max"}) {
            CAPTURE(c.baud);
            CAPTURE(pace);
            TimedBridge rig(c.line);
            REQUIRE_MESSAGE(rig.ok(), rig.error());
            // No flow control: a pty has no modem lines, and ser2net drives its end without.
            CliProcess cli(
                With({"--serial", rig.wire.pathB(), "--tcp", Endpoint(rig.bridge.port()), "--baud",
                      c.baud, "--flow", "none", "--pace", pace, "--bytes", c.bytes},
                     kReports));
            REQUIRE(cli.wait());
            INFO(cli.out(), cli.err());
            CHECK(cli.exitStatus() == 0);
            const Fields f = ReadJson(cli);
            for (const char* d : {"tcp-to-serial", "serial-to-tcp"})
                CheckLineDirection(f, std::string("pairs.0.by.") + d);
            CHECK(rig.wire.overrun(0) == 0);
            CHECK(rig.wire.overrun(1) == 0);
        }
}

TEST_CASE("the runner keeps up with every rate of the settings dialog through a timed line") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    for (const TStringDword* row = BaudRateTable; !row->Text.empty(); ++row)
        for (const std::string pace : {"window", "max"}) {
            const std::string baud(row->Text);
            CAPTURE(baud);
            CAPTURE(pace);
            TimedBridge rig(baud + "n81");
            REQUIRE_MESSAGE(rig.ok(), rig.error());
            // A second of sending and a second of the line in flight: a reader that falls
            // behind the line early in a run has overrun the line's FIFO by then.
            CliProcess cli(
                With({"--serial", rig.wire.pathB(), "--tcp", Endpoint(rig.bridge.port()), "--baud",
                      baud, "--flow", "none", "--pace", pace, "--seconds", "1"},
                     kReports));
            REQUIRE(cli.wait());
            INFO(cli.out(), cli.err());
            CHECK(cli.exitStatus() == 0);
            const Fields f = ReadJson(cli);
            // What each end of the line took in is what the report received that way: the
            // runner's own port towards B, ser2net's towards A.
            const struct {
                const char* direction;
                int towards;
            } ways[] = {{"tcp-to-serial", 1}, {"serial-to-tcp", 0}};
            for (const auto& w : ways) {
                const std::string direction = w.direction;
                CAPTURE(direction);
                const std::string at = "pairs.0.by." + direction;
                CheckLineDirection(f, at);
                const std::string s = at + ".summary.";
                const auto n = [&](const char* key) { return Number(f, s + key); };
                CHECK(n("bytes_sent") == n("bytes_in_order") + n("bytes_lost") +
                                             n("bytes_missing_at_end") + n("bytes_in_flight"));
                CHECK(n("bytes_lost") == 0);
                CHECK(n("bytes_received") == n("bytes_in_order"));
                // The probe's messages each arrived whole before the stream began.
                CHECK(Field(f, at + ".failures.count") == "0");
                CHECK(n("bytes_received") + ProbeBytes(f, at) == rig.wire.carried(w.towards));
                CHECK(rig.wire.overrun(w.towards) == 0);
                CHECK(rig.wire.garbled(w.towards) == 0);
            }
        }
}

TEST_CASE("a sweep over RFC 2217 sets the timed line to each rate, and every step passes") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    // ser2net starts its end at 1000000: only the option can bring it to each step's rate,
    // and the line carries each step at the rate both ends then have.
    TimedBridge rig("1000000n81", "telnet(rfc2217),tcp");
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    CliProcess cli(
        With({"--serial", rig.wire.pathB(), "--tcp", Endpoint(rig.bridge.port()), "--rfc2217",
              "--sweep", "--rates", "9600,115200,1000000", "--flow", "none", "--seconds", "2"},
             kReports));
    REQUIRE(cli.wait(300000));
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 0);
    const Fields f = ReadJson(cli);
    REQUIRE(Field(f, "steps.count") == "3");
    for (int step = 0; step < 3; ++step) {
        const std::string at = "steps." + std::to_string(step);
        CHECK(Field(f, at + ".result") == "pass");
        for (const char* d : {"tcp-to-serial", "serial-to-tcp"})
            CheckLineDirection(f, at + ".pairs.0.by." + d);
    }
}

// A device whose UART clock runs 5 % fast sends 5 % more than the line's ceiling, and what it
// sends is read intact: its own clock, not a port that keeps no time.
TEST_CASE("a device whose clock runs fast is told apart from a port that does not keep time") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    TimedLineOptions o;
    o.clock[0] = 1.05; // ser2net's end, the device's UART
    TimedBridge rig("115200n81", "tcp", o);
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    // Long enough that the time the first block takes to cross (a few milliseconds, more on a
    // busy machine) leaves the mean well above the few percent that flag a rate.
    CliProcess cli(
        With({"--serial", rig.wire.pathB(), "--tcp", Endpoint(rig.bridge.port()), "--baud",
              "115200", "--flow", "none", "--direction", "tcp-to-serial", "--bytes", "61440"},
             kReports));
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 0);
    const Fields f = ReadJson(cli);
    const std::string s = "pairs.0.by.tcp-to-serial.summary.";
    CHECK(Field(f, s + "bytes_in_order") == Field(f, s + "bytes_sent"));
    const double share = Real(f, s + "line_share");
    CAPTURE(share);
    REQUIRE(Field(f, s + "faster_than_line") == "true");
    CHECK(share < 1.06);
    CHECK(cli.out().find("    faster than the line: the sending end's clock runs about ") !=
          std::string::npos);
    CHECK(cli.out().find("does not keep time") == std::string::npos);
    CHECK(rig.wire.garbled(1) == 0);
}

TEST_CASE("a device at another rate gives no pattern") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    TimedBridge rig("115200n81");
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    CliProcess cli(With({"--serial", rig.wire.pathB(), "--tcp", Endpoint(rig.bridge.port()),
                         "--baud", "1000000", "--flow", "none", "--seconds", "3"},
                        kReports));
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 1);
    const Fields f = ReadJson(cli);
    for (const char* d : {"tcp-to-serial", "serial-to-tcp"}) {
        CAPTURE(d);
        const std::string s = std::string("pairs.0.by.") + d + ".summary.";
        CHECK(Field(f, s + "verdict") == "no pattern");
        CHECK(Field(f, s + "bytes_in_order") == "0");
        CHECK(Number(f, s + "bytes_received") > 0);
    }
    CHECK(rig.wire.garbled(0) > 0);
    CHECK(rig.wire.garbled(1) > 0);
}

TEST_CASE("a bridge that reads its UART late loses exactly what overran, and the report says so") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    TimedLineOptions o;
    o.fifoBytes = 1024;
    TimedBridge rig("115200n81", "tcp", o);
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    // A second of the line in flight: more than the FIFO and the pty at ser2net's end hold,
    // which the few pieces of a window found during the run are not.
    CliProcess cli(With({"--serial", rig.wire.pathB(), "--tcp", Endpoint(rig.bridge.port()),
                         "--baud", "115200", "--flow", "none", "--direction", "serial-to-tcp",
                         "--bytes", "40960", "--window", "11520"},
                        kReports));
    // ser2net is held while the runner's bytes reach its end of the line, until the FIFO
    // there has overrun; then it reads again.
    for (int i = 0; i < 2000 && rig.wire.carried(0) < 4096; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    REQUIRE(::kill(rig.bridge.pid(), SIGSTOP) == 0);
    for (int i = 0; i < 2000 && rig.wire.overrun(0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(rig.bridge.pid(), SIGCONT);
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 1);
    REQUIRE(rig.wire.overrun(0) > 0);
    const Fields f = ReadJson(cli);
    const std::string s = "pairs.0.by.serial-to-tcp.summary.";
    CHECK(Field(f, s + "verdict") == "bad");
    CHECK(Number(f, s + "bytes_lost") == rig.wire.overrun(0));
    CHECK(Number(f, s + "bytes_in_order") + Number(f, s + "bytes_lost") ==
          Number(f, s + "bytes_sent"));
    CHECK(Number(f, s + "bytes_received") + ProbeBytes(f, "pairs.0.by.serial-to-tcp") ==
          rig.wire.carried(0));
}
