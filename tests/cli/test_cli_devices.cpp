// RFC 2217 devices as they are in the field, and what the runner makes of them: a scripted
// device (tests/support/scripted_device.py, a loopback plug behind the option) plays the
// faults and deviations met in the field on cue, and two real servers besides ser2net,
// sredird and one built on pyserial, drive a pty of the rig. Every case checks the verdict,
// the exit status, and that the JSON and JUnit reports agree with it.
#include "cli_process.h"
#include "support/pty_pair.h"
#include "support/ser2net_process.h"

#include <doctest/doctest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

using namespace zt::test;

namespace {

using Fields = std::map<std::string, std::string>;

ServerProcess ScriptedDevice(const std::string& behaviour, int from = 1) {
    return ServerProcess(
        {ZT_CLI_PYTHON, ZT_SUPPORT_DIR "/scripted_device.py", behaviour, std::to_string(from)});
}

// The reports agree with the exit status and with each other; the JSON's fields for checks.
Fields CheckAgreement(const CliProcess& cli, int status) {
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == status);
    const ReaderResult r = ReadJsonReport(cli.file("report.json"));
    INFO(r.errors);
    CHECK(r.status == 0);
    const char* result = status == 0 ? "pass" : status == 1 ? "fail" : "error";
    CHECK(Field(r.fields, "result") == result);
    CHECK(Field(r.fields, "exit_status") == std::to_string(status));
    const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
    INFO(j.errors);
    CHECK(j.status == 0);
    const uint64_t bad = Number(j.fields, "failures") + Number(j.fields, "errors");
    CHECK((bad > 0) == (status != 0));
    return r.fields;
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_CASE("a device's deviations, slowness and mid-run notices, each with its verdict") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    const std::string s = "pairs.0.by.tcp-round-trip.summary.";
    struct Case {
        const char* name;
        const char* behaviour;
        bool rfc2217;
        int status;
        const char* says; // in standard output or standard error
        std::function<void(const Fields&)> check;
        // By bytes where the run has to outlast what the device does.
        std::vector<std::string> run = {"--seconds", "2"};
    };
    const Case cases[] = {
        // sredird's 8-byte SET-BAUDRATE answer leaves the rate in no doubt: taken, said once.
        {"padded SET-BAUDRATE answer", "padded-baud", true, 0,
         "    warning: the device answers SET-BAUDRATE with 8 bytes: the 4-byte value, then zero "
         "padding\n",
         [](const Fields& f) {
             CHECK(Field(f, "pairs.0.warnings.count") == "1");
             CHECK(Holds(Field(f, "pairs.0.warnings.0"), "with 8 bytes"));
         }},
        // 450 ms for every answer: slow, not silent.
        {"each answer after 450 ms", "slow", true, 0, "Result: PASS",
         [](const Fields& f) { CHECK(Field(f, "pairs.0.warnings.count") == "0"); }},
        {"answers SET-BAUDRATE with 0", "zero-baud", true, 2,
         "RFC 2217: asked SET-BAUDRATE 1000000, the device answered 0\n", nullptr},
        // Only what follows a question answers it: a rate sent before it was asked is the
        // device's word on its state then, and the answer that follows decides, either way.
        {"tells its old rate unasked, then takes the one asked", "early-current-baud", true, 0,
         "    warning: the device sent SET-BAUDRATE 9600 before it was asked; not taken as the "
         "answer\n",
         [](const Fields& f) {
             CHECK(Field(f, "pairs.0.warnings.count") == "1");
             CHECK(Holds(Field(f, "pairs.0.warnings.0"), "SET-BAUDRATE 9600 before it was asked"));
         }},
        {"sends the asked rate unasked, then answers another", "early-wrong-baud", true, 2,
         "RFC 2217: asked SET-BAUDRATE 1000000, the device answered 9600 (before it was asked, "
         "it had sent SET-BAUDRATE 1000000)\n",
         nullptr},
        // Nothing is sent while the device asks for none, so nothing is blamed on it.
        {"suspends for a second",
         "suspend",
         true,
         0,
         "    the bridge suspended sending 1 time, ",
         [s](const Fields& f) {
             CHECK(Field(f, "pairs.0.flow_suspended.times") == "1");
             CHECK(std::stod(Field(f, "pairs.0.flow_suspended.seconds")) > 0);
             CHECK(Field(f, s + "faults") == "0");
             CHECK(Field(f, s + "bytes_in_order") == Field(f, s + "bytes_sent"));
         },
         {"--bytes", "409600"}},
        {"turns BINARY off mid-run", "binary-off", true, 2,
         "RFC 2217: the device turned BINARY off mid-run (WONT BINARY)", nullptr},
        // A bridge that does not double 0xFF spoils its stream: the direction fails by its
        // faults, and what looks like Telnet in the spoilt data (a WONT BINARY among them,
        // 259 KB into the pattern) is no word of the device's.
        {"passes 0xFF back undoubled",
         "undoubled-ff",
         true,
         1,
         "    warning: the bridge does not double 0xFF in its data: ",
         [s](const Fields& f) {
             CHECK(Field(f, s + "verdict") == "bad");
             CHECK(Number(f, s + "faults") > 0);
             CHECK(Number(f, s + "bytes_in_order") < Number(f, s + "bytes_sent"));
             // The spoilt data counts as any other: received and sent add up.
             const auto n = [&](const char* key) { return Number(f, s + key); };
             const uint64_t junk = n("bytes_corrupted") + n("bytes_outside_pattern") +
                                   n("bytes_repeated") + n("bytes_foreign");
             const uint64_t gone = n("bytes_lost") + n("bytes_missing_at_end");
             CHECK(n("bytes_received") == n("bytes_in_order") + junk);
             CHECK(n("bytes_in_order") + gone + n("bytes_in_flight") <= n("bytes_sent"));
             CHECK(n("bytes_faulty") == gone + junk);
             CHECK(Field(f, "pairs.0.error") == "null");
             CHECK(Field(f, "pairs.0.by.tcp-round-trip.result") == "fail");
             CHECK(Holds(Field(f, "pairs.0.warnings.0"), "read as corrupt data"));
         },
         {"--bytes", "409600"}},
        {"reports line errors", "line-errors", true, 1,
         "    line errors the bridge reported: 2 overrun, 1 parity, 0 framing, 0 break\n",
         [s](const Fields& f) {
             CHECK(Field(f, "pairs.0.line_errors.overrun") == "2");
             CHECK(Field(f, "pairs.0.line_errors.parity") == "1");
             CHECK(Field(f, "pairs.0.line_errors.break") == "0");
             CHECK(Holds(Field(f, "pairs.0.by.tcp-round-trip.failures.0"),
                         "the bridge reported line errors: 2 overrun, 1 parity"));
         }},
        // ser2net turning a second client away: its words, not only "closed".
        {"says the port is in use", "in-use", false, 1,
         "the bridge closed the connection, saying \"Port already in use\"", nullptr},
        {"says the port is in use, asked for RFC 2217", "in-use", true, 2,
         "RFC 2217: asked WILL BINARY, the device closed the connection (received \"Port "
         "already in use\")",
         nullptr},
        {"resets the connection", "reset", true, 2,
         "RFC 2217: asked WILL BINARY, the connection failed: Connection reset by peer", nullptr},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        ServerProcess device = ScriptedDevice(c.behaviour);
        REQUIRE(device.port() > 0);
        std::vector<std::string> args = With({"--loopback", "tcp", Endpoint(device.port())}, c.run);
        if (c.rfc2217) args.push_back("--rfc2217");
        CliProcess cli(With(args, kReports));
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(Holds(cli.out() + cli.err(), c.says));
        // A set-up error has no summary, only its line.
        if (c.status == 2 && !Holds(cli.out(), "Result: ERROR")) CHECK(Lines(cli.err()) == 1);
        const Fields f = CheckAgreement(cli, c.status);
        if (c.check) c.check(f);
    }
}

TEST_CASE("a sweep: silent or closing is a failed step, another value a refusal") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    struct Case {
        const char* name;
        const char* behaviour; // from the second connection, the second step
        std::vector<std::string> lists;
        int status;
        const char* second; // the second step's result
        const char* reason;
        const char* summary;
    };
    const Case cases[] = {
        {"silent on SET-BAUDRATE",
         "silent-baud",
         {"--rates", "9600,19200"},
         1,
         "fail",
         "asked SET-BAUDRATE 19200, no answer within 3000 ms",
         "Sweep: 2 steps, 1 passed, 1 failed, 0 refused\nResult: FAIL\n"},
        {"closes on SET-BAUDRATE",
         "close-baud",
         {"--rates", "9600,19200"},
         1,
         "fail",
         "asked SET-BAUDRATE 19200, the device closed the connection",
         "Sweep: 2 steps, 1 passed, 1 failed, 0 refused\nResult: FAIL\n"},
        // The device's own rate sent unasked before the question is no answer to it.
        {"sends the asked rate unasked, then answers another",
         "early-wrong-baud",
         {"--rates", "9600,1000000"},
         0,
         "refused",
         "asked SET-BAUDRATE 1000000, the device answered 9600",
         "Sweep: 2 steps, 1 passed, 0 failed, 1 refused\nResult: PASS\n"},
        {"answers another rate",
         "other-baud",
         {"--rates", "9600,19200"},
         0,
         "refused",
         "asked SET-BAUDRATE 19200, the device answered 9600",
         "Sweep: 2 steps, 1 passed, 0 failed, 1 refused\nResult: PASS\n"},
        // The device would take 7 data bits; the pattern cannot cross them all the same.
        {"takes a frame the pattern cannot cross",
         "ok",
         {"--rates", "9600", "--frames", "8N1,7E1"},
         0,
         "refused",
         "7E1 cannot carry the 8-bit test pattern",
         "Sweep: 2 steps, 1 passed, 0 failed, 1 refused\nResult: PASS\n"},
        // Named twice, run once.
        {"a rate named twice",
         "ok",
         {"--rates", "9600,9600,19200"},
         0,
         "pass",
         "",
         "Sweep: 2 steps, 2 passed, 0 failed, 0 refused\nResult: PASS\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        ServerProcess device = ScriptedDevice(c.behaviour, 2);
        REQUIRE(device.port() > 0);
        CliProcess cli(With(With({"--loopback", "tcp", Endpoint(device.port()), "--rfc2217",
                                  "--sweep", "--seconds", "1"},
                                 c.lists),
                            kReports));
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(Holds(cli.out(), c.summary));
        const Fields f = CheckAgreement(cli, c.status);
        CHECK(Field(f, "steps.count") == "2");
        CHECK(Field(f, "steps.0.result") == "pass");
        CHECK(Field(f, "steps.1.result") == c.second);
        if (*c.reason) CHECK(Holds(Field(f, "steps.1.reason"), c.reason));
        // Each step says what it used; the run's settings name no rate it never used.
        CHECK(Field(f, "settings.baud") == "null");
        CHECK(Field(f, "steps.0.baud") == "9600");
    }
}

TEST_CASE("a signal while waiting for a device ends the wait, and the sweep's rows agree") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    ServerProcess device = ScriptedDevice("silent-baud", 2);
    REQUIRE(device.port() > 0);
    CliProcess cli(With({"--loopback", "tcp", Endpoint(device.port()), "--rfc2217", "--sweep",
                         "--rates", "9600,19200,38400", "--seconds", "1"},
                        kReports));
    // The second step's device has the set-up and will never answer its rate.
    REQUIRE(device.waitFor("connection 2\n"));
    cli.signal(SIGTERM);
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    const Fields f = CheckAgreement(cli, 1);
    CHECK(Field(f, "interrupted") == "true");
    CHECK(Field(f, "steps.1.result") == "fail");
    CHECK(Holds(Field(f, "steps.1.reason"), "interrupted"));
    CHECK(Field(f, "steps.2.result") == "not run");
    // One row per step, and the summary counts the same steps.
    CHECK(Holds(cli.out(), "\n2     19200    8N1    FAIL: "));
    CHECK(Holds(cli.out(), "\n3     38400    8N1    not run: interrupted by signal 15\n"));
    CHECK(Holds(cli.out(), "Sweep: 3 steps, 1 passed, 1 failed, 0 refused, 1 not run\n"));
}

TEST_CASE("RFC 2217 servers besides ser2net set the device and carry the pattern") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    struct Case {
        const char* name;
        size_t warnings;
        std::vector<std::string> directions;
    };
    // sredird drops bytes from the device towards the network at the window's serial pace
    // (blocks of about 2 KB lost, also in a run of 32 KiB); what it is tested for here is
    // its RFC 2217, so it carries the pattern the way it does not spoil.
    const Case cases[] = {{"sredird", 1, {"tcp-to-serial"}},
                          {"pyserial", 0, {"tcp-to-serial", "serial-to-tcp"}}};
    for (const Case& c : cases) {
        CAPTURE(c.name);
        PtyPair pair;
        REQUIRE_MESSAGE(pair.ok(), pair.error());
        std::unique_ptr<ServerProcess> server;
        int port = 0;
        if (std::string(c.name) == "sredird") {
            // Run per connection, as from inetd; it puts the port back as it found it when
            // the connection ends, so the settings are read during the run.
            port = FreeLoopbackPort();
            server = std::make_unique<ServerProcess>(std::vector<std::string>{
                "socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                "EXEC:/usr/sbin/sredird 5 " + pair.pathA() + " " + pair.pathA() + ".lock"});
            while (server->started() && !ListensOnLoopback(port))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
            server = std::make_unique<ServerProcess>(std::vector<std::string>{
                ZT_CLI_PYTHON, ZT_SUPPORT_DIR "/pyserial_rfc2217_server.py", pair.pathA()});
            port = server->port();
        }
        REQUIRE(port > 0);
        std::vector<std::string> args = {"--serial",     pair.pathB(), "--tcp",
                                         Endpoint(port), "--rfc2217",  "--baud",
                                         "115200",       "--seconds",  "2"};
        if (c.directions.size() == 1) args.insert(args.end(), {"--direction", c.directions[0]});
        CliProcess cli(With(args, kReports));
        REQUIRE(WaitForInterval(cli));
        CHECK(DeviceBaud(pair.pathA()) == 115200);
        REQUIRE(cli.wait());
        const Fields f = CheckAgreement(cli, 0);
        CHECK(Number(f, "pairs.0.warnings.count") == c.warnings);
        for (const std::string& d : c.directions) {
            CAPTURE(d);
            const std::string s = "pairs.0.by." + d + ".summary.";
            CHECK(Number(f, s + "bytes_sent") > 0);
            CHECK(Field(f, s + "bytes_in_order") == Field(f, s + "bytes_sent"));
            CHECK(Field(f, s + "faults") == "0");
        }
    }
}
