// The runner's --rfc2217 against ser2net's telnet(rfc2217) accepter: the bridge's UART is
// set to the runner's rate while the pattern, whose words hold 0xFF bytes, crosses both ways
// escaped on the wire and whole at each end; a bridge that does not speak Telnet is a set-up
// error in one line.
#include "cli_process.h"
#include "support/pty_pair.h"
#include "support/ser2net_process.h"

#include <doctest/doctest.h>

using namespace zt::test;

namespace {

// ser2net opens its device at 9600 baud, so 115200 is a change only the option can make.
struct TelnetBridge {
    PtyPair pair;
    Ser2NetProcess bridge;
    explicit TelnetBridge(const std::string& accepter)
        : bridge(pair.pathA(), accepter, "9600n81") {}
    bool ok() const { return pair.ok() && bridge.ok(); }
    std::string error() const { return pair.ok() ? bridge.error() : pair.error(); }
};

} // namespace

TEST_CASE("--rfc2217 sets the bridge's UART and carries the pattern both ways unharmed") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    // The window's pacing, and full pace where each send waits only for the socket.
    for (const char* pace : {"window", "max"}) {
        CAPTURE(pace);
        TelnetBridge rig("telnet(rfc2217),tcp");
        REQUIRE_MESSAGE(rig.ok(), rig.error());
        // Untouched until a client connects: the pty's own default, not the rate asked for.
        REQUIRE(DeviceBaud(rig.pair.pathA()) != 115200);
        CliProcess cli({"--serial", rig.pair.pathB(), "--tcp", Endpoint(rig.bridge.port()),
                        "--rfc2217", "--baud", "115200", "--seconds", "3", "--interval", "0.5",
                        "--pace", pace, "--json", "@DIR@/report.json"});
        // Counting begins only after the set-up, so the device has its settings by now.
        REQUIRE(WaitForInterval(cli));
        CHECK(DeviceBaud(rig.pair.pathA()) == 115200);
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(cli.exitStatus() == 0);
        CHECK(cli.out().find("Result: PASS") != std::string::npos);
        CHECK(cli.out().find("RFC 2217 notices: ") != std::string::npos);

        const ReaderResult r = ReadJsonReport(cli.file("report.json"));
        INFO(r.errors);
        REQUIRE(r.status == 0);
        const auto& f = r.fields;
        CHECK(Field(f, "settings.rfc2217") == "true");
        CHECK(Field(f, "result") == "pass");
        CHECK(Field(f, "pairs.0.error") == "null");
        // Counted apart from the data, so present as counts even when the bridge sent none.
        for (const char* k : {"pairs.0.line_state_notices", "pairs.0.modem_state_notices"}) {
            CAPTURE(k);
            const std::string n = Field(f, k);
            CHECK(!n.empty());
            CHECK(n.find_first_not_of("0123456789") == std::string::npos);
        }
        CHECK(cli.out().find("RFC 2217 notices: " + Field(f, "pairs.0.line_state_notices") +
                             " line state, " + Field(f, "pairs.0.modem_state_notices") +
                             " modem state\n") != std::string::npos);
        for (const std::string d : {"tcp-to-serial", "serial-to-tcp"}) {
            CAPTURE(d);
            const std::string s = "pairs.0.by." + d + ".summary.";
            CHECK(Number(f, s + "bytes_sent") > 0);
            CHECK(Field(f, s + "bytes_received") == Field(f, s + "bytes_sent"));
            CHECK(Field(f, s + "bytes_in_order") == Field(f, s + "bytes_sent"));
            CHECK(Field(f, s + "faults") == "0");
            CHECK(Field(f, s + "bytes_faulty") == "0");
            CHECK(Field(f, s + "verdict") == "ok");
        }
    }
}

TEST_CASE("--rfc2217 against a bridge that does not speak Telnet is a set-up error") {
    TelnetBridge rig("tcp");
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    CliProcess cli({"--serial", rig.pair.pathB(), "--tcp", Endpoint(rig.bridge.port()), "--rfc2217",
                    "--baud", "115200", "--seconds", "1"});
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 2);
    CHECK(cli.out() == "");
    CHECK(cli.err() == "zembrak-tester-cli: " + Endpoint(rig.bridge.port()) +
                           ": RFC 2217: asked WILL BINARY, no answer within 3000 ms "
                           "(nothing received)\n");
}
