// The probe through a line that keeps time and real ser2net, at 9600, 115200 and 1000000
// baud: a bridge that passes bytes as they come adds a few milliseconds each way; with
// ser2net's packing timer (chardelay) small messages from its serial side wait about 20 ms
// more, and nothing changes the other way; a proxy that holds what the network sends shows in
// that direction alone. Figures are held to bounds a busy machine always meets: lower bounds
// for a delay that is there, generous upper ones for a delay that is not.
#include "cli_process.h"
#include "support/fault_proxy.h"
#include "support/scripted_plug.h"
#include "support/ser2net_process.h"
#include "support/timed_line.h"

#include <doctest/doctest.h>

#include <memory>

using namespace zt::test;

namespace {

using Fields = std::map<std::string, std::string>;

// ser2net's packing timer as device servers set theirs: 20 ms.
constexpr int kCharDelayUs = 20000;
constexpr int kHoldMs = 50;

// The timed null-modem with ser2net on its end A, and the fault proxy in front of ser2net
// when a hold is asked for.
struct ProbeRig {
    ProbeRig(const std::string& line, int charDelayUs, int holdMs)
        : bridge(wire.pathA(), "tcp", line, charDelayUs) {
        if (holdMs > 0 && bridge.ok()) {
            ProxyFaults faults;
            faults.holdMs = holdMs;
            proxy = std::make_unique<FaultProxy>(bridge.port(), faults);
        }
    }
    TimedLine wire;
    Ser2NetProcess bridge;
    std::unique_ptr<FaultProxy> proxy;
    bool ok() const { return wire.ok() && bridge.ok() && (!proxy || proxy->ok()); }
    std::string error() const {
        return !wire.ok() ? wire.error() : !bridge.ok() ? bridge.error() : proxy->error();
    }
    int port() const { return proxy ? proxy->port() : bridge.port(); }
};

double Real(const Fields& f, const std::string& key) {
    const std::string v = Field(f, key);
    return v.empty() || v[0] == '<' || v == "null" ? -1e9 : std::stod(v);
}

// The bridge's part of a size's delay, by the size's place in --probe-sizes.
double Added(const Fields& f, const std::string& direction, int size, const char* figure) {
    return Real(f, "pairs.0.by." + direction + ".probe." + std::to_string(size) + ".added_ms." +
                       figure);
}

Fields RunProbe(const ProbeRig& rig, const std::string& baud,
                const std::vector<std::string>& more = {"--probe-only"}) {
    CliProcess cli(With({"--serial", rig.wire.pathB(), "--tcp", Endpoint(rig.port()), "--baud",
                         baud, "--flow", "none", "--probe-sizes", "1,16", "--probe-count", "6"},
                        With(more, kReports)));
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    const ReaderResult r = ReadJsonReport(cli.file("report.json"));
    INFO(r.errors);
    REQUIRE(r.status == 0);
    CHECK(cli.exitStatus() == 0);
    for (const char* d : {"tcp-to-serial", "serial-to-tcp"}) {
        const std::string p = std::string("pairs.0.by.") + d + ".probe.";
        CHECK(Field(r.fields, p + "count") == "2");
        CHECK(Field(r.fields, p + "0.bytes") == "1");
        CHECK(Field(r.fields, p + "1.bytes") == "16");
        CHECK(Field(r.fields, p + "0.samples") == "6");
        CHECK(Field(r.fields, p + "1.samples") == "6");
    }
    // Pieces are the TCP side's to show.
    CHECK(Field(r.fields, "pairs.0.by.tcp-to-serial.probe.0.reads") == "null");
    CHECK(Real(r.fields, "pairs.0.by.serial-to-tcp.probe.0.reads.median_pieces") >= 1);
    return r.fields;
}

} // namespace

TEST_CASE("the probe finds what a bridge adds, and only where it adds it") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    for (const char* baud : {"9600", "115200", "1000000"}) {
        CAPTURE(baud);
        const std::string line = std::string(baud) + "n81";
        // A bridge that passes bytes as they come: a few milliseconds each way.
        Fields plain;
        {
            ProbeRig rig(line, 0, 0);
            REQUIRE_MESSAGE(rig.ok(), rig.error());
            plain = RunProbe(rig, baud);
        }
        for (const char* d : {"tcp-to-serial", "serial-to-tcp"})
            for (int size : {0, 1}) {
                CAPTURE(d);
                CAPTURE(size);
                CHECK(Added(plain, d, size, "median") < 15);
                CHECK(Added(plain, d, size, "min") > -5);
            }
        struct Case {
            const char* name;
            int charDelayUs;
            int holdMs;
            const char* slower; // the direction that waits, by at least least ms
            double least;
        };
        const Case cases[] = {
            {"ser2net's packing timer", kCharDelayUs, 0, "serial-to-tcp", 15},
            {"a proxy that holds the network's chunks", 0, kHoldMs, "tcp-to-serial", kHoldMs - 5},
        };
        for (const Case& c : cases) {
            CAPTURE(c.name);
            ProbeRig rig(line, c.charDelayUs, c.holdMs);
            REQUIRE_MESSAGE(rig.ok(), rig.error());
            const Fields f = RunProbe(rig, baud);
            const std::string other =
                std::string(c.slower) == "serial-to-tcp" ? "tcp-to-serial" : "serial-to-tcp";
            // A single byte has no line time to hide a packing timer behind.
            CHECK(Added(f, c.slower, 0, "median") >= Added(plain, c.slower, 0, "median") + c.least);
            CHECK(Added(f, c.slower, 0, "min") >= c.least);
            // Every message waits the proxy's hold, whatever its size; a packing timer that
            // starts at the first byte hides behind 16 bytes of a slow line.
            if (c.holdMs) CHECK(Added(f, c.slower, 1, "min") >= c.least);
            // Where 16 bytes take the line a few milliseconds at most, the timer shows whole.
            if (c.charDelayUs && std::string(baud) != "9600")
                CHECK(Added(f, c.slower, 1, "median") >=
                      Added(plain, c.slower, 1, "median") + c.least);
            CHECK(Added(f, c.slower, 0, "max") < c.least + 20 + 200);
            for (int size : {0, 1}) {
                CAPTURE(size);
                CHECK(Added(f, other, size, "median") < 15);
            }
        }
    }
}

TEST_CASE("the probe before streaming: its criterion, its figures in every report") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    ProbeRig rig("115200n81", kCharDelayUs, 0);
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    CliProcess cli(
        With({"--serial", rig.wire.pathB(), "--tcp", Endpoint(rig.port()), "--baud", "115200",
              "--flow", "none", "--seconds", "1", "--probe-sizes", "1", "--probe-count", "4",
              "--max-added-latency-ms", "10", "--html", "@DIR@/report.html"},
             kReports));
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 1);
    const ReaderResult r = ReadJsonReport(cli.file("report.json"));
    INFO(r.errors);
    REQUIRE(r.status == 0);
    const Fields& f = r.fields;
    CHECK(Field(f, "criteria.max_added_latency_ms") == "10");
    CHECK(Field(f, "settings.probe.sizes.0") == "1");
    // The packing timer fails the direction it delays, and only that one; the stream itself
    // is clean both ways.
    CHECK(Field(f, "pairs.0.by.serial-to-tcp.result") == "fail");
    CHECK(Field(f, "pairs.0.by.serial-to-tcp.failures.0").find("the bridge adds") == 0);
    CHECK(Field(f, "pairs.0.by.tcp-to-serial.result") == "pass");
    for (const char* d : {"tcp-to-serial", "serial-to-tcp"}) {
        const std::string s = std::string("pairs.0.by.") + d + ".summary.";
        CHECK(Field(f, s + "verdict") == "ok");
        CHECK(Field(f, s + "bytes_in_order") == Field(f, s + "bytes_sent"));
    }
    // The text has a line per size under each direction; the page and the JUnit file carry
    // the same figures.
    CHECK(cli.out().find("    probe 1 B: delay median ") != std::string::npos);
    CHECK(cli.out().find("arrived whole after") != std::string::npos);
    const ReaderResult page = CheckHtmlReport(cli.file("report.html"), cli.file("report.json"));
    INFO(page.errors);
    CHECK(page.status == 0);
    CHECK(ReadText(cli.file("report.xml")).find("probe 1 B: delay median") != std::string::npos);
}

TEST_CASE("a message that does not arrive exact ends the probe as a failure") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    struct Case {
        const char* name;
        ProxyFaults faults;
        const char* failure;
    };
    ProxyFaults flip, swallow;
    flip.flipAt = 20;
    swallow.swallowAll = true;
    const Case cases[] = {
        {"a byte spoilt", flip, "probe: the 16-byte message 1 arrived spoilt at its byte 5"},
        {"nothing passes", swallow, "probe: the 1-byte message 1 did not arrive whole within"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        TimedLine wire;
        Ser2NetProcess bridge(wire.pathA(), "tcp", "1000000n81");
        REQUIRE_MESSAGE(bridge.ok(), bridge.error());
        FaultProxy proxy(bridge.port(), c.faults);
        REQUIRE(proxy.ok());
        CliProcess cli(With({"--serial", wire.pathB(), "--tcp", Endpoint(proxy.port()), "--flow",
                             "none", "--probe-only", "--probe-sizes", "1,16", "--probe-count", "16",
                             "--direction", "tcp-to-serial"},
                            kReports));
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(cli.exitStatus() == 1);
        const ReaderResult r = ReadJsonReport(cli.file("report.json"));
        INFO(r.errors);
        REQUIRE(r.status == 0);
        const std::string d = "pairs.0.by.tcp-to-serial.";
        CHECK(Field(r.fields, d + "result") == "fail");
        CHECK(Field(r.fields, d + "failures.0").find(c.failure) == 0);
    }
}

TEST_CASE("without the probe, every report leaves it out the same way") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    ProbeRig rig("1000000n81", 0, 0);
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    CliProcess cli(With({"--serial", rig.wire.pathB(), "--tcp", Endpoint(rig.port()), "--flow",
                         "none", "--seconds", "1", "--no-probe"},
                        kReports));
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 0);
    const ReaderResult r = ReadJsonReport(cli.file("report.json"));
    INFO(r.errors);
    REQUIRE(r.status == 0);
    CHECK(Field(r.fields, "settings.probe") == "null");
    for (const char* d : {"tcp-to-serial", "serial-to-tcp"})
        CHECK(Field(r.fields, std::string("pairs.0.by.") + d + ".probe") == "null");
    CHECK(cli.out().find("probe") == std::string::npos);
}

TEST_CASE("over RFC 2217 the probe's messages go through the Telnet session, 0xFF and all") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    TimedLine wire;
    Ser2NetProcess bridge(wire.pathA(), "telnet(rfc2217),tcp", "9600n81");
    REQUIRE_MESSAGE(bridge.ok(), bridge.error());
    // Every message of 16 bytes holds 0xFF 0x00: unescaped, the bridge would take it for a
    // Telnet command and the message would arrive short.
    CliProcess cli(With({"--serial", wire.pathB(), "--tcp", Endpoint(bridge.port()), "--baud",
                         "115200", "--flow", "none", "--rfc2217", "--probe-only", "--probe-sizes",
                         "16,64", "--probe-count", "4"},
                        kReports));
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 0);
    const ReaderResult r = ReadJsonReport(cli.file("report.json"));
    INFO(r.errors);
    REQUIRE(r.status == 0);
    for (const char* d : {"tcp-to-serial", "serial-to-tcp"}) {
        const std::string p = std::string("pairs.0.by.") + d + ".";
        CHECK(Field(r.fields, p + "result") == "pass");
        CHECK(Field(r.fields, p + "probe.0.samples") == "4");
        CHECK(Field(r.fields, p + "probe.1.samples") == "4");
    }
}

TEST_CASE("a plug's round trip is probed, and bytes it makes up end the probe") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    struct Case {
        const char* name;
        PlugFaults faults;
        std::vector<std::string> failures; // the probe's failure begins with one of them
    };
    PlugFaults twice;
    twice.echoTwice = true;
    const Case cases[] = {
        {"a clean echo", {}, {}},
        // The second copy of a message comes in its read or after it: too many bytes, or
        // bytes between messages.
        {"every piece echoed twice",
         twice,
         {"probe: the 1-byte message 1 came with 1 B more than was sent",
          "probe: 1 B arrived between messages, before the 1-byte message 2"}},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        ScriptedPlug plug(c.faults);
        REQUIRE(plug.ok());
        CliProcess cli(With({"--loopback", "tcp", Endpoint(plug.port()), "--probe-only",
                             "--probe-sizes", "1,64", "--probe-count", "5"},
                            kReports));
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        const ReaderResult r = ReadJsonReport(cli.file("report.json"));
        INFO(r.errors);
        REQUIRE(r.status == 0);
        const std::string d = "pairs.0.by.tcp-round-trip.";
        if (c.failures.empty()) {
            CHECK(cli.exitStatus() == 0);
            CHECK(Field(r.fields, d + "probe.1.samples") == "5");
            // The round trip ends on the TCP side, which shows how the messages came.
            CHECK(Real(r.fields, d + "probe.1.reads.median_pieces") >= 1);
            continue;
        }
        CHECK(cli.exitStatus() == 1);
        const std::string failure = Field(r.fields, d + "failures.0");
        CAPTURE(failure);
        bool named = false;
        for (const std::string& f : c.failures)
            named = named || failure.find(f) == 0;
        CHECK(named);
    }
}
