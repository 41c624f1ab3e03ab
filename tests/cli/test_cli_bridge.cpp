// The runner against a real bridge: ser2net on a socat null-modem, both started here and
// ended by their PIDs, as is the runner. Its reports are read back as a CI server would: the
// JSON against its schema, the JUnit file with an XML parser.
#include "cli_process.h"
#include "support/bridge_rig.h"
#include "support/fault_proxy.h"

#include <doctest/doctest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

using namespace zt::test;

namespace {

using Fields = std::map<std::string, std::string>;

// Call it only after wait() has returned and only for a run given kReports, since that is what
// puts report.json in the run's folder. Both checks are CHECKs, so a bad report does not end the
// test here: the caller goes on with whatever fields came back, and Field turns an absent one into
// "<missing KEY>", which then fails by name.
Fields ReadJson(const CliProcess& cli) {
    const ReaderResult r = ReadJsonReport(cli.file("report.json"));
    INFO(r.errors);
    CHECK(r.status == 0);
    CHECK(Field(r.fields, "schema_version") == "2");
    return r.fields;
}

// Every byte sent arrived in the pattern; result is what the run's end made of it. A run by
// bytes at full pace may be over within one interval.
void CheckCleanDirection(const Fields& f, const std::string& at, const std::string& result = "pass",
                         uint64_t intervals = 2) {
    CAPTURE(at);
    const std::string s = at + ".summary.";
    // A run that sent nothing would satisfy the equalities below with zeros, so it is ruled out
    // first; a missing field reads as 0 and fails here too.
    CHECK(Number(f, s + "bytes_sent") > 0);
    // Compared as text: two absent fields give "<missing ...>" with different keys, so they cannot
    // pass as equal.
    CHECK(Field(f, s + "bytes_received") == Field(f, s + "bytes_sent"));
    CHECK(Field(f, s + "bytes_lost") == "0");
    CHECK(Field(f, s + "bytes_corrupted") == "0");
    CHECK(Field(f, s + "bytes_repeated") == "0");
    CHECK(Field(f, s + "bytes_missing_at_end") == "0");
    CHECK(Field(f, s + "faults") == "0");
    CHECK(Field(f, s + "verdict") == "ok");
    CHECK(Field(f, s + "bytes_faulty") == "0");
    CHECK(Field(f, s + "bytes_in_order") == Field(f, s + "bytes_sent"));
    CHECK(Number(f, s + "latency_ms.samples") > 0);
    CHECK(Field(f, at + ".result") == result);
    CHECK(Number(f, at + ".intervals.count") >= intervals);
}

} // namespace

// Six runs: three directions, each by time and then by bytes. Every run has to agree in four
// places: exit status, printed result, JSON fields and JUnit cases.
TEST_CASE("each direction alone and both at once pass through the bridge, at either pace") {
    // Wrapped in std::string so that the contents are compared, not two pointers. REQUIRE ends the
    // test case here, before a run whose reports could not be read.
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    // Two seconds cut into half seconds make about four intervals, so the two that
    // CheckCleanDirection asks for by default leave room.
    const std::vector<std::string> window = {"--seconds", "2", "--interval", "0.5"};
    // At full pace each sender keeps its line full and waits on the line, not on a clock: a
    // run by bytes, so that every byte of the 8 MiB each way is accounted for at the end.
    const std::vector<std::string> max = {"--pace",  "max",        "--bytes",
                                          "8388608", "--interval", "0.1"};
    struct Case {
        std::string direction;
        std::vector<std::string> pace;
        // Directions that must be in both reports, written as the JSON path and the JUnit case
        // name spell them.
        std::vector<std::string> ran;
        // Directions that must be absent from the JSON report altogether, not present with zero
        // counts.
        std::vector<std::string> idle;
    };
    const Case cases[] = {
        {"tcp-to-serial", window, {"tcp-to-serial"}, {"serial-to-tcp"}},
        {"serial-to-tcp", window, {"serial-to-tcp"}, {"tcp-to-serial"}},
        {"both", window, {"tcp-to-serial", "serial-to-tcp"}, {}},
        {"tcp-to-serial", max, {"tcp-to-serial"}, {"serial-to-tcp"}},
        {"serial-to-tcp", max, {"serial-to-tcp"}, {"tcp-to-serial"}},
        {"both", max, {"tcp-to-serial", "serial-to-tcp"}, {}},
    };
    for (const Case& c : cases) {
        const bool byBytes = c.pace == max;
        CAPTURE(c.direction);
        CAPTURE(byBytes);
        // A rig of its own for each case, so nothing left on the line by one run reaches the next.
        // The runner is declared after it and so is destroyed first, while the bridge is still
        // there.
        BridgeRig rig;
        REQUIRE_MESSAGE(rig.ok(), rig.error());
        CliProcess cli(With(With({"--serial", rig.pair.pathB(), "--tcp",
                                  Endpoint(rig.bridge.port()), "--direction", c.direction},
                                 c.pace),
                            kReports));
        // The reports are read only after this. On a time-out wait() has already killed and reaped
        // the runner, and REQUIRE keeps the test from reading files that may be half written.
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        // Also fails for a runner that died on a signal, as exitStatus() is then -1.
        CHECK(cli.exitStatus() == 0);
        CHECK(cli.out().find("Result: PASS") != std::string::npos);

        const Fields f = ReadJson(cli);
        CHECK(Field(f, "result") == "pass");
        CHECK(Field(f, "interrupted") == "false");
        for (const std::string& d : c.ran) {
            CheckCleanDirection(f, "pairs.0.by." + d, "pass", byBytes ? 1 : 2);
            // A lower bound, because the runner may send somewhat more than --bytes asks for;
            // CheckCleanDirection has already tied the received count to the sent one.
            if (byBytes) CHECK(Number(f, "pairs.0.by." + d + ".summary.bytes_sent") >= 8388608);
        }
        // The map is asked directly, as Field would return a text for a missing key. An empty map
        // would pass this too, but the checks on the directions that ran fail in that case.
        for (const std::string& d : c.idle)
            CHECK(f.count("pairs.0.by." + d + ".result") == 0);

        const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
        INFO(j.errors);
        REQUIRE(j.status == 0);
        // One JUnit case per direction, so 2 for "both" and 1 otherwise.
        CHECK(Number(j.fields, "tests") == c.ran.size());
        CHECK(Field(j.fields, "failures") == "0");
        CHECK(Field(j.fields, "errors") == "0");
        for (const std::string& d : c.ran) {
            // JUnit names count pairs from 1 while the JSON paths count from 0: bridge-1 here is
            // pairs.0 above.
            CHECK(Field(j.fields, "case.bridge-1." + d) == "pass");
            CHECK(Field(j.fields, "case.bridge-1." + d + ".serial") == rig.pair.pathB());
            // Host and port are separate fields in the JUnit report; joined again they must give
            // the very address passed to --tcp.
            CHECK(Field(j.fields, "case.bridge-1." + d + ".host") + ":" +
                      Field(j.fields, "case.bridge-1." + d + ".port") ==
                  Endpoint(rig.bridge.port()));
        }
    }
}

// The same two faults are judged twice: with none allowed the run fails with status 1, with two
// allowed it passes with status 0. The counts must be the same both times, since the limit changes
// the judgement and not the measurement.
TEST_CASE("a proxy that drops and flips known bytes is reported exactly, and fails the run") {
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    // 100 bytes left out at 100000, the byte at 300000 inverted, in the stream to the bridge.
    struct Case {
        const char* maxFaults;
        int status;
        const char* result;
    };
    for (const Case c : {Case{"0", 1, "fail"}, Case{"2", 0, "pass"}}) {
        CAPTURE(c.maxFaults);
        // A new proxy for each run, as its offsets count from the start of a connection. Both lie
        // well inside the 819200 bytes asked for; with --bytes at 300000 or less the inverted byte
        // might never be sent.
        FaultProxy proxy(rig.bridge.port(), {.dropAt = 100000, .dropBytes = 100, .flipAt = 300000});
        REQUIRE_MESSAGE(proxy.ok(), proxy.error());
        CliProcess cli(
            With({"--serial", rig.pair.pathB(), "--tcp", Endpoint(proxy.port()), "--direction",
                  "tcp-to-serial", "--bytes", "819200", "--max-faults", c.maxFaults},
                 kReports));
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(cli.exitStatus() == c.status);
        const Fields f = ReadJson(cli);
        const std::string s = "pairs.0.by.tcp-to-serial.summary.";
        CHECK(Number(f, s + "bytes_sent") >= 819200);
        // Relative to what was sent, which may exceed 819200: for exactly 819200 sent, 819100 must
        // arrive. The inverted byte still counts as received.
        CHECK(Number(f, s + "bytes_received") == Number(f, s + "bytes_sent") - 100);
        CHECK(Field(f, s + "bytes_lost") == "100");
        CHECK(Field(f, s + "bytes_corrupted") == "1");
        CHECK(Field(f, s + "bytes_repeated") == "0");
        // Faults are events, not bytes: the 100 bytes left out together are one and the inverted
        // byte is the other. The limit is inclusive, so --max-faults 2 passes.
        CHECK(Field(f, s + "faults") == "2");
        CHECK(Field(f, "result") == c.result);
        // The intervals count faults by the summary's rule and add up to it.
        uint64_t inIntervals = 0;
        const std::string at = "pairs.0.by.tcp-to-serial.intervals.";
        // A missing count reads as 0, so the loop does not run and the sum of 0 fails the check
        // below.
        for (uint64_t i = 0; i < Number(f, at + "count"); ++i)
            inIntervals += Number(f, at + std::to_string(i) + ".faults");
        CHECK(inIntervals == 2);
        const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
        CHECK(Field(j.fields, "failures") == (c.status ? "1" : "0"));
    }
}

// Only a pty is needed, with no bridge behind it, because none of these runs may get as far as
// sending.
TEST_CASE("set-up errors end the run with status 2 and one line naming the cause") {
    PtyPair pty;
    REQUIRE_MESSAGE(pty.ok(), pty.error());
    // A port nobody listens on, so that a connection to it is refused at once; 111 in the expected
    // text is Linux's ECONNREFUSED.
    const int closedPort = FreeLoopbackPort();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The order of the runner's checks shows in the rows with two things wrong. The last two also
    // name the closed port, so a runner that connected before judging the frame or flow control
    // would print the refusal of the second row instead.
    const Case cases[] = {
        {{"--serial", "/nonexistent-zt/dev/ttyZ", "--tcp", "127.0.0.1:9"},
         "zembrak-tester-cli: serial port /nonexistent-zt/dev/ttyZ not found"},
        {{"--serial", pty.pathB(), "--tcp", Endpoint(closedPort)},
         "zembrak-tester-cli: cannot connect to " + Endpoint(closedPort) +
             ": Connection refused (error 111)"},
        {{"--serial", pty.pathB(), "--tcp", "127.0.0.1:9", "--bogus"},
         "zembrak-tester-cli: unknown option --bogus"},
        {{"--serial", pty.pathB(), "--tcp", "127.0.0.1:9", "--frame", "8N1.5"},
         "zembrak-tester-cli: --frame 8N1.5: 1.5 stop bits go only with 5 data bits (see --help)"},
        // Lines the pattern cannot cross are refused before anything is opened or connected.
        {{"--serial", pty.pathB(), "--tcp", Endpoint(closedPort), "--frame", "7E1"},
         "zembrak-tester-cli: 7E1 cannot carry the 8-bit test pattern"},
        {{"--serial", pty.pathB(), "--tcp", Endpoint(closedPort), "--flow", "xonxoff"},
         "zembrak-tester-cli: XON/XOFF flow control cannot carry the binary test pattern"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.says);
        CliProcess cli(With(c.args, kReports));
        REQUIRE(cli.wait());
        CHECK(cli.exitStatus() == 2);
        // The cause belongs on standard error alone; a set-up error leaves standard output empty.
        CHECK(cli.out() == "");
        // rfind with position 0 tests for a prefix, so more words may follow on the line; the next
        // check keeps them to that one line.
        CHECK(cli.err().rfind(c.says, 0) == 0);
        CHECK(Lines(cli.err()) == 1);
    }
}

TEST_CASE("two bridges at once are reported pair by pair") {
    BridgeRig one, two;
    REQUIRE_MESSAGE(one.ok(), one.error());
    REQUIRE_MESSAGE(two.ok(), two.error());
    // Each --pair is SERIAL=HOST:PORT. No --direction is given, and the checks below expect both
    // directions of both pairs.
    CliProcess cli(With({"--pair", one.pair.pathB() + "=" + Endpoint(one.bridge.port()), "--pair",
                         two.pair.pathB() + "=" + Endpoint(two.bridge.port()), "--seconds", "2"},
                        kReports));
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 0);
    const Fields f = ReadJson(cli);
    CHECK(Field(f, "pairs.count") == "2");
    for (const char* pair : {"pairs.0", "pairs.1"})
        for (const char* d : {"tcp-to-serial", "serial-to-tcp"})
            CheckCleanDirection(f, std::string(pair) + ".by." + d);
    // Pairs keep their order on the command line, so index 1 must be the second rig's port.
    CHECK(Field(f, "pairs.1.serial") == two.pair.pathB());
    const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
    // Two pairs with two directions each.
    CHECK(Field(j.fields, "tests") == "4");
    CHECK(Field(j.fields, "failures") == "0");
}

TEST_CASE("a bridge that goes away ends its own pair while the other goes on") {
    BridgeRig one, two;
    REQUIRE_MESSAGE(one.ok(), one.error());
    REQUIRE_MESSAGE(two.ok(), two.error());
    CliProcess cli(With({"--pair", one.pair.pathB() + "=" + Endpoint(one.bridge.port()), "--pair",
                         two.pair.pathB() + "=" + Endpoint(two.bridge.port()), "--seconds", "3"},
                        kReports));
    // The bridge may go only once data is flowing. Killed earlier, it could make the connection
    // fail, which is a set-up error with status 2 and not the case meant here.
    REQUIRE(WaitForInterval(cli));
    one.bridge.kill();
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    // Status 1 and not 2: the run had started, and one lost pair fails the whole even though the
    // other is clean.
    CHECK(cli.exitStatus() == 1);
    // The printed lines number pairs from 1, so [1] is pairs.0 in the JSON.
    CHECK(cli.out().find("[1] error: TCP " + Endpoint(one.bridge.port())) != std::string::npos);
    const Fields f = ReadJson(cli);
    CHECK(Field(f, "pairs.0.error").find("TCP " + Endpoint(one.bridge.port())) == 0);
    // The reader gives a JSON null as the text "null"; an absent field would read "<missing ...>"
    // and fail.
    CHECK(Field(f, "pairs.1.error") == "null");
    for (const char* d : {"tcp-to-serial", "serial-to-tcp"})
        CheckCleanDirection(f, std::string("pairs.1.by.") + d);
    const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
    // Both directions of the lost pair are JUnit errors, not failures: the measurement broke off,
    // it did not come out bad.
    CHECK(Field(j.fields, "errors") == "2");
    CHECK(Field(j.fields, "failures") == "0");
}

TEST_CASE("SIGTERM mid-run writes a complete summary and both reports, and does not pass") {
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    CliProcess cli(With({"--serial", rig.pair.pathB(), "--tcp", Endpoint(rig.bridge.port()),
                         "--seconds", "120", "--interval", "0.5"},
                        kReports));
    // Something must have been measured before the signal, or the summary would have nothing to
    // show. The 120 s asked for are far from over, so the signal is what ends the run.
    REQUIRE(WaitForInterval(cli));
    cli.signal(SIGTERM);
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    // A CI job's time-out must not come out green: what was measured is clean and says so,
    // and the run fails for what it did not do.
    CHECK(cli.exitStatus() == 1);
    CHECK(cli.out().find("Result: FAIL (interrupted after") != std::string::npos);
    // 15 is SIGTERM's number.
    CHECK(cli.out().find("FAIL: interrupted by signal 15 after") != std::string::npos);
    const Fields f = ReadJson(cli);
    CHECK(Field(f, "interrupted") == "true");
    CHECK(Field(f, "result") == "fail");
    CHECK(Field(f, "exit_status") == "1");
    // Only the result is "fail"; the verdict must still be "ok" with every sent byte in order and
    // none missing. The runner therefore has to collect what was still on its way when the signal
    // came.
    for (const char* d : {"tcp-to-serial", "serial-to-tcp"})
        CheckCleanDirection(f, std::string("pairs.0.by.") + d, "fail");
    const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
    CHECK(Field(j.fields, "tests") == "2");
    CHECK(Field(j.fields, "failures") == "2");
}

TEST_CASE(
    "a bridge that spoils or swallows the stream never passes, and the run keeps to its time") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    struct Case {
        const char* name;
        ProxyFaults faults;
        std::vector<std::string> args;
        // The JSON summary's verdict in full, while says is looked for anywhere in the printed
        // output.
        const char* verdict;
        const char* says;
    };
    const Case cases[] = {
        // Junk is no throughput, however lenient the limits, and it cannot hold the end off.
        {"garbles",
         {.garbleAll = true},
         {"--seconds", "2", "--max-faults", "2", "--min-rate", "50000"},
         "no pattern",
         "FAIL: no pattern"},
        // A run by bytes into a bridge that passes nothing ends as stalled, not never.
        {"swallows",
         {.swallowAll = true},
         {"--bytes", "100000000"},
         "nothing arrives",
         "stalled: no pattern byte came through the bridge for 10.0 s"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        BridgeRig rig;
        REQUIRE_MESSAGE(rig.ok(), rig.error());
        FaultProxy proxy(rig.bridge.port(), c.faults);
        REQUIRE(proxy.ok());
        CliProcess cli(With(With({"--serial", rig.pair.pathB(), "--tcp", Endpoint(proxy.port()),
                                  "--direction", "tcp-to-serial"},
                                 c.args),
                            kReports));
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(cli.exitStatus() == 1);
        CHECK(cli.out().find(c.says) != std::string::npos);
        const Fields f = ReadJson(cli);
        const std::string s = "pairs.0.by.tcp-to-serial.summary.";
        CHECK(Field(f, s + "verdict") == c.verdict);
        CHECK(Field(f, s + "mean_rate_Bps") == "0");
        // Every sent byte is faulty in both cases, though for different reasons: garbled ones
        // arrive as junk, swallowed ones never arrive.
        CHECK(Number(f, s + "bytes_faulty") == Number(f, s + "bytes_sent"));
        CHECK(Field(f, "result") == "fail");
        // The run's own bounds: the stall time or the seconds asked, then a drain that junk
        // does not prolong.
        CHECK(std::stod(Field(f, "duration_s")) < 14);
    }
}

TEST_CASE("an interrupted run into a bridge that passes nothing counts what never arrived") {
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    FaultProxy proxy(rig.bridge.port(), {.swallowAll = true});
    REQUIRE(proxy.ok());
    CliProcess cli(
        With({"--serial", rig.pair.pathB(), "--tcp", Endpoint(proxy.port()), "--direction",
              "tcp-to-serial", "--bytes", "100000000", "--interval", "0.5"},
             kReports));
    // The first interval line comes after about 0.5 s, so the signal lands well before the 10 s
    // stall would end the run by itself.
    REQUIRE(WaitForInterval(cli));
    cli.signal(SIGTERM);
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 1);
    const Fields f = ReadJson(cli);
    const std::string s = "pairs.0.by.tcp-to-serial.summary.";
    CHECK(Field(f, "interrupted") == "true");
    CHECK(Field(f, "exit_status") == "1");
    CHECK(Field(f, s + "verdict") == "nothing arrives");
    CHECK(Number(f, s + "bytes_sent") > 0);
    // With nothing let through, the whole of what was sent must be counted as missing, even though
    // the run was cut short; bytes may not be dropped from the account as merely under way.
    CHECK(Number(f, s + "bytes_missing_at_end") == Number(f, s + "bytes_sent"));
    const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
    CHECK(Field(j.fields, "failures") == "1");
}

TEST_CASE("intervals the runner was stopped through say so") {
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    CliProcess cli(With({"--serial", rig.pair.pathB(), "--tcp", Endpoint(rig.bridge.port()),
                         "--seconds", "4", "--interval", "0.5"},
                        kReports));
    REQUIRE(WaitForInterval(cli));
    // SIGSTOP cannot be caught or ignored, so the runner gets no chance to note the pause
    // beforehand and has to find it out from its own intervals afterwards.
    cli.signal(SIGSTOP);
    // Held for longer than an interval: the stop is the case itself, not a check of time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Without this the runner would stay stopped until wait() gave up and killed it. The 1.5 s
    // pause spans three intervals of 0.5 s and ends with part of the 4 s still to run.
    cli.signal(SIGCONT);
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.out().find("not observed") != std::string::npos);
    const Fields f = ReadJson(cli);
    // One marked interval is enough: where the stop falls against the interval boundaries differs
    // from run to run, so neither the index nor the number is fixed.
    bool unobserved = false;
    const std::string at = "pairs.0.by.tcp-to-serial.intervals.";
    for (uint64_t i = 0; i < Number(f, at + "count"); ++i)
        unobserved = unobserved || Field(f, at + std::to_string(i) + ".observed") == "false";
    CHECK(unobserved);
    // Bytes held up by the stop are still accounted for; the bridge lost none.
    CHECK(Field(f, "pairs.0.by.tcp-to-serial.summary.verdict") == "ok");
}
