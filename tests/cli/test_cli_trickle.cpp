// A bridge that never goes quiet but passes only a few bytes a second. The runner runs as a
// process through ser2net on a socat null-modem, with the fault proxy in front passing the
// runner's stream on at 2 B/s once its first bytes have passed, and against a loopback plug
// that echoes at that rate. Each run must end by itself (the test waits for
// the process to exit; its bound only guards against a hang), count what it could not wait
// for as never arrived, keep every count adding up, and fail.
#include "cli_process.h"
#include "support/bridge_rig.h"
#include "support/fault_proxy.h"
#include "support/scripted_plug.h"

#include <doctest/doctest.h>

#include <memory>

using namespace zt::test;

TEST_CASE("a bridge that passes a few bytes a second ends the run, and fails it") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    constexpr uint64_t kRate = 2;
    constexpr uint64_t kBytes = 819200;
    // All but this much of a run by bytes passes at once; the rest crawls.
    constexpr uint64_t kTail = 50000;
    struct Case {
        const char* name;
        bool plug;          // a loopback plug that echoes at the rate, not a bridge
        uint64_t fastFirst; // bytes passed at once before the crawl
        std::vector<std::string> args;
        const char* says; // in the text output: how the run ended
    };
    // A kilobyte at once lets the stream check lock on, so what crawls after it moves the
    // stream on: a crawl from the first byte would show no pattern until its twelfth.
    constexpr uint64_t kLock = 1024;
    const Case cases[] = {
        {"a bridge that crawls after its first kilobyte, in a run for a time",
         false,
         kLock,
         {"--seconds", "3"},
         "still on their way"},
        // A window of more than the tail has all of it in flight when the crawl begins, as a
        // window of a second of the line has; the few pieces of one found during the run
        // would stall the run before its last bytes were sent.
        {"a bridge that crawls once most of a run by bytes has passed",
         false,
         kBytes - kTail,
         {"--bytes", std::to_string(kBytes), "--window", "100000"},
         "still on their way"},
        {"a bridge that crawls after its first kilobyte, through a run by bytes",
         false,
         kLock,
         {"--bytes", "100000000"},
         "stalled"},
        {"a plug that echoes a few bytes a second after its first kilobyte",
         true,
         kLock,
         {"--seconds", "3"},
         "still on their way"},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        std::unique_ptr<BridgeRig> rig;
        std::unique_ptr<FaultProxy> proxy;
        std::unique_ptr<ScriptedPlug> plug;
        std::vector<std::string> args;
        std::string dir;
        if (c.plug) {
            plug = std::make_unique<ScriptedPlug>(
                PlugFaults{.trickleRate = kRate, .trickleAfter = c.fastFirst});
            REQUIRE(plug->ok());
            args = {"--loopback", "tcp", Endpoint(plug->port())};
            dir = "tcp-round-trip";
        } else {
            rig = std::make_unique<BridgeRig>();
            REQUIRE_MESSAGE(rig->ok(), rig->error());
            proxy = std::make_unique<FaultProxy>(
                rig->bridge.port(), ProxyFaults{.trickleRate = kRate, .trickleAfter = c.fastFirst});
            REQUIRE_MESSAGE(proxy->ok(), proxy->error());
            args = {"--serial",    rig->pair.pathB(), "--tcp", Endpoint(proxy->port()),
                    "--direction", "tcp-to-serial"};
            dir = "tcp-to-serial";
        }
        // The crawl begins after the connection's first bytes, which are the stream's: no
        // probe goes before it.
        args.push_back("--no-probe");
        CliProcess cli(With(With(args, c.args), kReports));
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(cli.exitStatus() == 1);
        CHECK(cli.out().find(c.says) != std::string::npos);
        CHECK(cli.out().find("Result: FAIL") != std::string::npos);

        const ReaderResult r = ReadJsonReport(cli.file("report.json"));
        INFO(r.errors);
        REQUIRE(r.status == 0);
        CHECK(Field(r.fields, "result") == "fail");
        CHECK(Field(r.fields, "interrupted") == "false");
        const std::string at = "pairs.0.by." + dir;
        const std::string s = at + ".summary.";
        const auto n = [&](const char* key) { return Number(r.fields, s + key); };
        CHECK(Field(r.fields, at + ".result") == "fail");
        CHECK(Field(r.fields, s + "verdict") == "bad");
        // The crawl passes what it passes in order: nothing is lost or spoilt, and every byte
        // sent either arrived in order or never arrived; none is left in flight at the end.
        const uint64_t sent = n("bytes_sent"), inOrder = n("bytes_in_order");
        const uint64_t missing = n("bytes_missing_at_end");
        CHECK(sent > 0);
        CHECK(n("bytes_received") == inOrder);
        CHECK(n("bytes_lost") == 0);
        CHECK(n("bytes_in_flight") == 0);
        CHECK(missing > 0);
        CHECK(sent == inOrder + n("bytes_lost") + missing + n("bytes_in_flight"));
        CHECK(n("bytes_faulty") == missing);
        CHECK(inOrder >= c.fastFirst);
        CHECK(n("faults") > 0);
        // The intervals add up to the summary, also for the bytes that came in the drain.
        uint64_t faults = 0, received = 0;
        for (uint64_t i = 0; i < Number(r.fields, at + ".intervals.count"); ++i) {
            const std::string iv = at + ".intervals." + std::to_string(i) + ".";
            faults += Number(r.fields, iv + "faults");
            received += Number(r.fields, iv + "bytes");
        }
        CHECK(faults == n("faults"));
        CHECK(received == n("bytes_received"));

        const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
        INFO(j.errors);
        REQUIRE(j.status == 0);
        // A pair that stalled ended early, which JUnit calls an error.
        CHECK(Number(j.fields, "failures") + Number(j.fields, "errors") == 1);
    }
}
