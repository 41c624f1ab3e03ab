// Loopback plugs through real parts: a plug on the device's UART is a socat pty whose far end
// is cat, driven by ser2net (--loopback tcp); a plug on the tester's own port is such a pty
// opened directly (--loopback serial). A fault proxy in front of the bridge spoils the stream
// on its way to the plug; a null-modem end that nobody reads is a plug that echoes nothing.
#include "cli_process.h"
#include "support/fault_proxy.h"
#include "support/pty_pair.h"
#include "support/ser2net_process.h"

#include <doctest/doctest.h>

#include <memory>

using namespace zt::test;

namespace {

using Fields = std::map<std::string, std::string>;

// ser2net serving 127.0.0.1 and driving a pty whose bytes come straight back.
struct PluggedBridge {
    // The plug must be declared before the bridge. Members are built in this order, so the
    // bridge's initialiser can use plug.pathA(), and destroyed in reverse, so the ser2net object
    // goes before the pty it drives.
    PtyPair plug{PtyPair::TFarEnd::Echo};
    Ser2NetProcess bridge{plug.pathA()};
    bool ok() const { return plug.ok() && bridge.ok(); }
    // The plug's error comes first, since a bridge on a pty that failed could report no more than
    // the consequence. Ask for it after ok() has returned false: with both parts up, the text is
    // whatever the bridge holds.
    std::string error() const { return plug.ok() ? bridge.error() : plug.error(); }
};

// CHECK rather than REQUIRE: an invalid report is recorded with the reader's errors, and the
// caller still goes on to its own checks on whatever fields could be read.
Fields ReadJson(const CliProcess& cli) {
    const ReaderResult r = ReadJsonReport(cli.file("report.json"));
    INFO(r.errors);
    CHECK(r.status == 0);
    CHECK(Field(r.fields, "schema_version") == "3");
    return r.fields;
}

} // namespace

TEST_CASE("clean loopback plugs pass, over TCP and on the port, several at once and beside a "
          "bridge") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    PluggedBridge one, two;
    PtyPair portPlug(PtyPair::TFarEnd::Echo);
    PtyPair nullModem;
    Ser2NetProcess bridge(nullModem.pathA());
    REQUIRE_MESSAGE(one.ok(), one.error());
    REQUIRE_MESSAGE(two.ok(), two.error());
    REQUIRE_MESSAGE(portPlug.ok(), portPlug.error());
    REQUIRE_MESSAGE(nullModem.ok(), nullModem.error());
    REQUIRE_MESSAGE(bridge.ok(), bridge.error());

    // where: the serial side's path, the TCP side's "host:port", or both as "path=host:port".
    struct Entry {
        std::string mode, direction, where;
    };
    const std::string tcpOne = Endpoint(one.bridge.port()), tcpTwo = Endpoint(two.bridge.port());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<Entry> entries;
    };
    // The four cases run one after another over the same plugs and bridges, so each also needs the
    // runner before it to have let go of its port and connection. The entries stand in
    // command-line order, which is the order the pairs are looked up in below.
    const Case cases[] = {
        {"a plug behind the bridge",
         {"--loopback", "tcp", tcpOne},
         {{"loopback-tcp", "tcp-round-trip", tcpOne}}},
        {"a plug on the port",
         {"--loopback", "serial", portPlug.pathA()},
         {{"loopback-serial", "serial-round-trip", portPlug.pathA()}}},
        {"two plugs behind two bridges and one on the port",
         {"--loopback", "tcp", tcpOne, "--loopback", "tcp", tcpTwo, "--loopback", "serial",
          portPlug.pathA()},
         {{"loopback-tcp", "tcp-round-trip", tcpOne},
          {"loopback-tcp", "tcp-round-trip", tcpTwo},
          {"loopback-serial", "serial-round-trip", portPlug.pathA()}}},
        {"a bridge beside a plug",
         {"--serial", nullModem.pathB(), "--tcp", Endpoint(bridge.port()), "--direction",
          "tcp-to-serial", "--loopback", "serial", portPlug.pathA()},
         {{"bridge", "tcp-to-serial", nullModem.pathB() + "=" + Endpoint(bridge.port())},
          {"loopback-serial", "serial-round-trip", portPlug.pathA()}}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        CliProcess cli(With(With(c.args, {"--seconds", "1.5", "--interval", "0.5"}), kReports));
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(cli.exitStatus() == 0);
        CHECK(cli.out().find("Result: PASS") != std::string::npos);
        const Fields f = ReadJson(cli);
        CHECK(Field(f, "result") == "pass");
        // REQUIRE, because the loop below looks up pairs.0 to pairs.N-1 by index; with another
        // count every later check would fail for a reason that hides this one.
        REQUIRE(Number(f, "pairs.count") == c.entries.size());
        const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
        INFO(j.errors);
        CHECK(Number(j.fields, "tests") == c.entries.size());
        CHECK(Field(j.fields, "failures") == "0");
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const Entry& e = c.entries[i];
            const std::string at = "pairs." + std::to_string(i);
            CAPTURE(at);
            CHECK(Field(f, at + ".mode") == e.mode);
            CHECK(Field(f, at + ".error") == "null");
            // A plug has one side: the other is null.
            if (e.mode == "loopback-tcp") CHECK(Field(f, at + ".serial") == "null");
            if (e.mode == "loopback-serial") CHECK(Field(f, at + ".host") == "null");
            // For the first case this gives "pairs.0.by.tcp-round-trip.summary.", to which each
            // check adds a figure's name. The direction is part of the key, so a report under
            // another direction finds no figures here.
            const std::string s = at + ".by." + e.direction + ".summary.";
            CHECK(Number(f, s + "bytes_sent") > 0);
            // The counts are compared as text, which is enough for equality between whole numbers.
            // The check above that something was sent keeps 0 == 0 from passing for a run that
            // moved no byte.
            CHECK(Field(f, s + "bytes_in_order") == Field(f, s + "bytes_sent"));
            CHECK(Field(f, s + "bytes_received") == Field(f, s + "bytes_sent"));
            CHECK(Field(f, s + "faults") == "0");
            CHECK(Field(f, s + "verdict") == "ok");
            CHECK(Number(f, s + "latency_ms.samples") > 0);
            // A class a viewer shows as one name; the endpoints are the case's properties.
            const std::string kase = "case." +
                                     std::string(e.mode == "bridge" ? "bridge-" : "loopback-") +
                                     std::to_string(i + 1) + "." + e.direction;
            // The number in the class is i + 1, while pairs.N counts from 0: the last case gives
            // case.bridge-1.tcp-to-serial and then case.loopback-2.serial-round-trip.
            CHECK(Field(j.fields, kase) == "pass");
            CHECK(Field(j.fields, kase + ".mode") == e.mode);
            // The endpoint is put together again from the properties in the form Entry::where
            // uses: "path=host:port" for a bridge, "host:port" for a plug behind TCP, the path
            // alone for a plug on the port.
            std::string where;
            if (e.mode != "loopback-tcp") where = Field(j.fields, kase + ".serial");
            if (e.mode == "bridge") where += "=";
            if (e.mode != "loopback-serial")
                where += Field(j.fields, kase + ".host") + ":" + Field(j.fields, kase + ".port");
            CHECK(where == e.where);
        }
    }
}

TEST_CASE("a plug that spoils, drops or echoes nothing fails with the verdict that says how") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    struct Case {
        const char* name;
        bool overTcp;
        ProxyFaults faults;
        std::vector<std::string> run;
        const char* verdict;
        const char* says;
    };
    // The verdict is the word in the JSON, and the last text is what people read on standard
    // output. The dropping case gives no limit of its own, so one fault is already more than the 0
    // allowed; it sends a fixed 409600 bytes, so that the gap at 100000 lies well inside the
    // stream.
    const Case cases[] = {
        {"garbles",
         true,
         {.garbleAll = true},
         {"--seconds", "1"},
         "no pattern",
         "FAIL: no pattern"},
        {"drops 100 bytes",
         true,
         {.dropAt = 100000, .dropBytes = 100},
         {"--bytes", "409600"},
         "bad",
         "FAIL: 1 fault, more than 0 allowed"},
        {"swallows",
         true,
         {.swallowAll = true},
         {"--seconds", "1"},
         "nothing arrives",
         "FAIL: nothing arrives"},
        // The near end of a null-modem whose far end nobody reads: nothing comes back.
        {"echoes nothing on the port",
         false,
         {},
         {"--seconds", "1"},
         "nothing arrives",
         "FAIL: nothing arrives"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        // Built anew for each case, so that bytes left in a pty or a proxy by one fault cannot
        // reach the next run. The proxy stands in both kinds of case, but a case on the port goes
        // to the deaf pty and never connects to it.
        PluggedBridge plugged;
        PtyPair deaf;
        REQUIRE_MESSAGE(plugged.ok(), plugged.error());
        REQUIRE_MESSAGE(deaf.ok(), deaf.error());
        FaultProxy proxy(plugged.bridge.port(), c.faults);
        REQUIRE_MESSAGE(proxy.ok(), proxy.error());
        const std::vector<std::string> entry =
            c.overTcp ? std::vector<std::string>{"--loopback", "tcp", Endpoint(proxy.port())}
                      : std::vector<std::string>{"--loopback", "serial", deaf.pathA()};
        const std::string direction = c.overTcp ? "tcp-round-trip" : "serial-round-trip";
        CliProcess cli(With(With(entry, c.run), kReports));
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(cli.exitStatus() == 1);
        CHECK(cli.out().find(c.says) != std::string::npos);
        CHECK(cli.out().find("Result: FAIL") != std::string::npos);
        const Fields f = ReadJson(cli);
        const std::string s = "pairs.0.by." + direction + ".summary.";
        CHECK(Field(f, "result") == "fail");
        CHECK(Field(f, "exit_status") == "1");
        CHECK(Field(f, s + "verdict") == c.verdict);
        // Something must have been sent, or "nothing arrives" would also fit a run that never
        // started its traffic.
        CHECK(Number(f, s + "bytes_sent") > 0);
        // One gap of 100 bytes is one fault with 100 bytes lost, not 100 faults. In the other
        // three cases no byte is recognised as the pattern, so the mean rate is exactly 0.
        if (std::string(c.verdict) == "bad") {
            CHECK(Field(f, s + "bytes_lost") == "100");
            CHECK(Field(f, s + "faults") == "1");
        } else {
            CHECK(Field(f, s + "mean_rate_Bps") == "0");
        }
        const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
        // One plug has one direction, so the run has a single test case to fail.
        CHECK(Field(j.fields, "failures") == "1");
    }
}
