// Sweeps through the rig: against ser2net's telnet(rfc2217) accepter every step sets the
// device's UART, which the pty ser2net drives reads back, while the tester's own pty refuses
// the frames this kernel cannot do (parity) and those steps are reported as refused; a
// sweep whose every step is refused does not pass; --fail-fast stops at the first failure.
#include "cli_process.h"
#include "support/bridge_rig.h"
#include "support/pty_pair.h"
#include "support/ser2net_process.h"

#include <doctest/doctest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>

using namespace zt::test;

namespace {

using Fields = std::map<std::string, std::string>;

// Every line setting the device's pty takes while ser2net holds it open, recorded until the
// watcher ends. Each step holds its settings for the whole step, so none is missed.
class LineWatcher {
public:
    LineWatcher(const std::string& path, const Ser2NetProcess& bridge)
        : thread_([this, path, &bridge] {
              while (!done_) {
                  const DeviceLine line = ReadDeviceLine(path);
                  if (line.baud && bridge.holdsDeviceOpen()) {
                      std::lock_guard<std::mutex> lock(m_);
                      seen_.insert(line);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~LineWatcher() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::set<DeviceLine> seen() {
        std::lock_guard<std::mutex> lock(m_);
        return seen_;
    }

private:
    std::atomic<bool> done_{false};
    std::mutex m_;
    std::set<DeviceLine> seen_;
    std::thread thread_;
};

} // namespace

TEST_CASE("a sweep over RFC 2217 sets both ends at every step; the pty refuses 8E1") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    PtyPair pair;
    REQUIRE_MESSAGE(pair.ok(), pair.error());
    // ser2net opens its device at 9600 8N1, so every rate and the second stop bit below are
    // changes only the option can make.
    Ser2NetProcess bridge(pair.pathA(), "telnet(rfc2217),tcp", "9600n81");
    REQUIRE_MESSAGE(bridge.ok(), bridge.error());
    LineWatcher watcher(pair.pathA(), bridge);
    CliProcess cli(
        With({"--serial", pair.pathB(), "--tcp", Endpoint(bridge.port()), "--rfc2217", "--sweep",
              "--rates", "19200,115200,230400", "--frames", "8N1,8N2,8E1", "--seconds", "1"},
             kReports));
    REQUIRE(cli.wait());
    watcher.stop();
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 0);
    CHECK(cli.out().rfind("step  baud     frame", 0) == 0);
    CHECK(cli.out().find("Sweep: 9 steps, 6 passed, 0 failed, 3 refused\nResult: PASS\n") !=
          std::string::npos);

    const ReaderResult r = ReadJsonReport(cli.file("report.json"));
    INFO(r.errors);
    REQUIRE(r.status == 0);
    const Fields& f = r.fields;
    CHECK(Field(f, "schema_version") == "3");
    CHECK(Field(f, "result") == "pass");
    CHECK(Field(f, "settings.sweep.frames.2") == "8E1");
    REQUIRE(Field(f, "steps.count") == "9");
    const std::set<DeviceLine> seen = watcher.seen();
    size_t step = 0;
    for (const char* baud : {"19200", "115200", "230400"})
        for (const char* frame : {"8N1", "8N2", "8E1"}) {
            const std::string at = "steps." + std::to_string(step++) + ".";
            CAPTURE(at);
            CHECK(Field(f, at + "baud") == baud);
            CHECK(Field(f, at + "frame") == frame);
            if (std::string(frame) == "8E1") {
                // Refused by the tester's own port before the device was touched.
                CHECK(Field(f, at + "result") == "refused");
                CHECK(Field(f, at + "reason").find(std::string("refused ") + baud + " baud 8E1") !=
                      std::string::npos);
                CHECK(cli.out().find(" 8E1    refused: serial port " + pair.pathB() + " refused " +
                                     baud + " baud 8E1") != std::string::npos);
                continue;
            }
            CHECK(Field(f, at + "result") == "pass");
            CHECK(Field(f, at + "pairs.0.mode") == "bridge");
            for (const char* d : {"tcp-to-serial", "serial-to-tcp"}) {
                CAPTURE(d);
                const std::string s = at + "pairs.0.by." + d + ".summary.";
                CHECK(Field(f, s + "verdict") == "ok");
                CHECK(Field(f, s + "faults") == "0");
                CHECK(Number(f, s + "bytes_in_order") > 0);
                CHECK(Field(f, s + "bytes_in_order") == Field(f, s + "bytes_sent"));
                // The ceiling is this step's: the rate over 10 or 11 bits.
                const double bits = std::string(frame) == "8N2" ? 11 : 10;
                CHECK(std::stod(Field(f, s + "line_ceiling_Bps")) ==
                      doctest::Approx(std::stod(baud) / bits));
                CHECK(Number(f, s + "latency_ms.samples") > 0);
            }
            // The device's pty took the step's rate and stop bits.
            CHECK(seen.count({uint32_t(std::stoul(baud)), std::string(frame) == "8N2"}) == 1);
        }

    const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
    INFO(j.errors);
    REQUIRE(j.status == 0);
    CHECK(Field(j.fields, "tests") == "18");
    CHECK(Field(j.fields, "skipped") == "6");
    CHECK(Field(j.fields, "failures") == "0");
    CHECK(Field(j.fields, "errors") == "0");
    const std::string cls = "case.bridge-1.";
    CHECK(Field(j.fields, cls + "115200 8N2 serial-to-tcp") == "pass");
    CHECK(Field(j.fields, cls + "115200 8E1 tcp-to-serial") == "skipped");
    // A skipped step's case names its pair as a run's case does.
    CHECK(Field(j.fields, cls + "115200 8E1 tcp-to-serial.serial") == pair.pathB());
}

TEST_CASE("a sweep whose every step is refused does not pass") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    PtyPair pty;
    REQUIRE_MESSAGE(pty.ok(), pty.error());
    // The port refuses before any connection is tried, so nothing needs to listen.
    CliProcess cli(With({"--serial", pty.pathB(), "--tcp", Endpoint(FreeLoopbackPort()), "--sweep",
                         "--device-follows", "--frames", "8E1,7N1", "--seconds", "1"},
                        kReports));
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 1);
    CHECK(cli.out().find("Sweep: 2 steps, 0 passed, 0 failed, 2 refused\n"
                         "Result: FAIL (every step was refused)\n") != std::string::npos);
    const ReaderResult r = ReadJsonReport(cli.file("report.json"));
    INFO(r.errors);
    REQUIRE(r.status == 0);
    CHECK(Field(r.fields, "result") == "fail");
    CHECK(Field(r.fields, "exit_status") == "1");
    CHECK(Field(r.fields, "steps.0.result") == "refused");
    CHECK(Field(r.fields, "steps.1.result") == "refused");
    CHECK(Field(r.fields, "settings.sweep.device_follows") == "true");
}

TEST_CASE("--fail-fast stops at the first failing step; without it every step runs") {
    struct Case {
        bool failFast;
        const char* steps; // that ran
    };
    for (const Case c : {Case{true, "1"}, Case{false, "2"}}) {
        CAPTURE(c.failFast);
        BridgeRig rig;
        REQUIRE_MESSAGE(rig.ok(), rig.error());
        // A rate no bridge reaches fails every step on its criterion.
        std::vector<std::string> args = {"--serial",    rig.pair.pathB(),
                                         "--tcp",       Endpoint(rig.bridge.port()),
                                         "--sweep",     "--device-follows",
                                         "--rates",     "9600,19200",
                                         "--seconds",   "1",
                                         "--direction", "tcp-to-serial",
                                         "--min-rate",  "1000000000"};
        if (c.failFast) args.push_back("--fail-fast");
        CliProcess cli(With(args, kReports));
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(cli.exitStatus() == 1);
        const ReaderResult r = ReadJsonReport(cli.file("report.json"));
        INFO(r.errors);
        REQUIRE(r.status == 0);
        // Every step is listed; those --fail-fast skipped as not run, in JUnit as skipped.
        CHECK(Field(r.fields, "steps.count") == "2");
        CHECK(Field(r.fields, "steps.0.result") == "fail");
        CHECK(Field(r.fields, "steps.1.result") == (c.failFast ? "not run" : "fail"));
        CHECK(cli.out().find(c.failFast ? "Sweep: 2 steps, 0 passed, 1 failed, 0 refused, 1 not "
                                          "run\nResult: FAIL\n"
                                        : "Sweep: 2 steps, 0 passed, 2 failed, 0 refused\n") !=
              std::string::npos);
        const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
        INFO(j.errors);
        REQUIRE(j.status == 0);
        CHECK(Field(j.fields, "failures") == c.steps);
        CHECK(Field(j.fields, "skipped") == (c.failFast ? "1" : "0"));
        CHECK(Field(r.fields, "result") == "fail");
        CHECK(cli.out().find("FAIL: mean rate") != std::string::npos);
    }
}

TEST_CASE("SIGTERM during a sweep ends it with the steps so far, and it does not pass") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    PtyPair plug(PtyPair::TFarEnd::Echo);
    REQUIRE_MESSAGE(plug.ok(), plug.error());
    // Fifteen steps of the standard rates: far more than the signal lets run.
    CliProcess cli(With(
        {"--loopback", "serial", plug.pathA(), "--sweep", "--rates", "standard", "--seconds", "1"},
        kReports));
    // The first step's row is out: the signal lands in a later step or between two.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (cli.out().find("\n1     9600") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    REQUIRE(cli.out().find("\n1     9600") != std::string::npos);
    cli.signal(SIGTERM);
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 1);
    CHECK(cli.out().find("Result: FAIL (interrupted after") != std::string::npos);
    const ReaderResult r = ReadJsonReport(cli.file("report.json"));
    INFO(r.errors);
    REQUIRE(r.status == 0);
    CHECK(Field(r.fields, "interrupted") == "true");
    CHECK(Field(r.fields, "exit_status") == "1");
    CHECK(Field(r.fields, "steps.0.result") == "pass");
    CHECK(Field(r.fields, "steps.0.pairs.0.mode") == "loopback-serial");
    // Every step is listed: those after the signal as not run, and the rows say the same.
    REQUIRE(Field(r.fields, "steps.count") == "15");
    CHECK(Field(r.fields, "steps.14.result") == "not run");
    CHECK(Field(r.fields, "steps.14.reason") == "interrupted by signal 15");
    CHECK(cli.out().find("15    3000000  8N1    not run: interrupted by signal 15\n") !=
          std::string::npos);
}
