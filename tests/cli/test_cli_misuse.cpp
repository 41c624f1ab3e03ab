// The runner under a careless or hostile hand: closed or full output streams, report paths
// that cannot be written, names that are no serial port, a bridge that never answers, signals
// from a terminal or a pipe. The real runner as a process, each process ended by its PID.
#include "cli_process.h"
#include "support/bridge_rig.h"
#include "support/fault_proxy.h"
#include "traffic/outside_text.h"

#include <doctest/doctest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zt::test;

namespace {

using Fields = std::map<std::string, std::string>;

Fields ReadJson(const std::string& path) {
    const ReaderResult r = ReadJsonReport(path);
    INFO(r.errors);
    CHECK(r.status == 0);
    return r.fields;
}

void CheckPassed(const CliProcess& cli) {
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 0);
    const Fields f = ReadJson(cli.file("report.json"));
    CHECK(Field(f, "result") == "pass");
    for (const char* d : {"tcp-to-serial", "serial-to-tcp"}) {
        const std::string s = std::string("pairs.0.by.") + d + ".summary.";
        CHECK(Number(f, s + "bytes_sent") > 0);
        CHECK(Field(f, s + "bytes_received") == Field(f, s + "bytes_sent"));
        CHECK(Field(f, s + "faults") == "0");
    }
}

// A listener whose queue of finished handshakes is full: the next connection's first packet
// is dropped, and the system would go on resending it for minutes.
struct FullListener {
    int listener = -1, queued = -1, port = 0;
    FullListener() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(queued, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        port = ntohs(a.sin_port);
    }
    ~FullListener() {
        for (int fd : {queued, listener})
            if (fd >= 0) ::close(fd);
    }
    // True once some socket of this machine sends its first packet to the port and waits.
    bool SomeoneWaits() const {
        char rem[16];
        std::snprintf(rem, sizeof rem, ":%04X 02 ", port);
        std::ifstream in("/proc/net/tcp");
        std::string line;
        while (std::getline(in, line))
            if (line.find(rem) != std::string::npos) return true;
        return false;
    }
};

bool Eventually(const std::function<bool()>& what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (what()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> LinkFolders(const std::string& dir) {
    std::vector<std::string> found;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("zembrak-cli-", 0) == 0) found.push_back(e->d_name);
        ::closedir(d);
    }
    return found;
}

bool HasIpv6Loopback() {
    const int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

} // namespace

TEST_CASE("a bridge that never answers is given up after a bound, and a stop ends the wait") {
    PtyPair pty;
    REQUIRE_MESSAGE(pty.ok(), pty.error());
    {
        FullListener full;
        REQUIRE(full.port > 0);
        CliProcess cli({"--serial", pty.pathB(), "--tcp", Endpoint(full.port), "--seconds", "1"});
        // The system alone would keep trying for over two minutes.
        REQUIRE(cli.wait(60000));
        CHECK(cli.exitStatus() == 2);
        CHECK(cli.err() == "zembrak-tester-cli: cannot connect to " + Endpoint(full.port) +
                               ": no answer within 5 s\n");
    }
    for (int sig : {SIGTERM, SIGINT}) {
        CAPTURE(sig);
        FullListener full;
        REQUIRE(full.port > 0);
        CliProcess cli(With(
            {"--serial", pty.pathB(), "--tcp", Endpoint(full.port), "--seconds", "1"}, kReports));
        REQUIRE(Eventually([&] { return full.SomeoneWaits(); }));
        cli.signal(sig);
        // Ended by the stop, not by the bound: the message tells which.
        REQUIRE(cli.wait());
        INFO(cli.err());
        CHECK(cli.exitStatus() == 2);
        CHECK(cli.err() ==
              "zembrak-tester-cli: connecting to " + Endpoint(full.port) + " was interrupted\n");
        const Fields f = ReadJson(cli.file("report.json"));
        CHECK(Field(f, "interrupted") == "true");
        CHECK(Field(f, "result") == "error");
        CHECK(Field(f, "pairs.0.error") ==
              "connecting to " + Endpoint(full.port) + " was interrupted");
        CHECK(ReadJunitReport(cli.file("report.xml")).status == 0);
    }
}

TEST_CASE("set-up errors say what the path or the host is") {
    PtyPair pty;
    REQUIRE_MESSAGE(pty.ok(), pty.error());
    TempDeviceRoot here;
    REQUIRE(here.ok());
    const std::string dir = here.root();
    std::ofstream(dir + "/plain") << "x";
    REQUIRE(::mkfifo((dir + "/fifo").c_str(), 0600) == 0);
    REQUIRE(::symlink((dir + "/loop").c_str(), (dir + "/loop").c_str()) == 0);
    REQUIRE(here.link(pty.pathB(), "other-name-of-b"));
    const std::string closed = Endpoint(FreeLoopbackPort());
    const std::string notPort = ", not a serial port";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--serial", dir, "--tcp", closed}, dir + " is a directory" + notPort},
        {{"--serial", dir + "/plain", "--tcp", closed}, dir + "/plain is a regular file" + notPort},
        {{"--serial", dir + "/fifo", "--tcp", closed},
         dir + "/fifo is a FIFO (named pipe)" + notPort},
        {{"--serial", "/dev/null", "--tcp", closed},
         "/dev/null is a character device (mem)" + notPort},
        {{"--serial", "/dev/zero", "--tcp", closed},
         "/dev/zero is a character device (mem)" + notPort},
        {{"--serial", "/dev/tty", "--tcp", closed},
         "/dev/tty is the controlling terminal" + notPort},
        {{"--serial", "/dev/ptmx", "--tcp", closed},
         "/dev/ptmx is the pseudo-terminal multiplexer" + notPort},
        {{"--serial", dir + "/loop", "--tcp", closed},
         dir + "/loop is a loop of symbolic links" + notPort},
        {{"--pair", pty.pathB() + "=" + closed, "--pair",
          here.devPath("other-name-of-b") + "=127.0.0.1:9"},
         "serial ports " + pty.pathB() + " and " + here.devPath("other-name-of-b") +
             " are the same port"},
        // Neither may reach a resolver: one is no host name, the other no address.
        {{"--serial", pty.pathB(), "--tcp", "bad host:9"},
         "--tcp 'bad host:9': the host holds a blank (character 4 of 8), which no host name or "
         "address has (see --help)"},
        {{"--serial", pty.pathB(), "--tcp", "999.1.1.1:9"},
         "cannot connect to 999.1.1.1:9: the address '999.1.1.1' could not be resolved"},
        {{"--pair", pty.pathA() + "=127.0.0.1:9", "--pair", pty.pathB() + "=localhost:9"},
         "127.0.0.1:9 and localhost:9 are the same bridge"},
        {{"--serial", pty.pathB(), "--serial", pty.pathA(), "--tcp", closed},
         "--serial is given twice"},
        {{"--serial", pty.pathB(), "--tcp", closed, "--seconds", "1e3"},
         "--seconds needs a number of seconds above 0 written as a plain decimal"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.says);
        CliProcess cli(c.args);
        REQUIRE(cli.wait());
        CHECK(cli.exitStatus() == 2);
        CHECK(cli.out() == "");
        CHECK(cli.err().rfind("zembrak-tester-cli: " + c.says, 0) == 0);
        CHECK(Lines(cli.err()) == 1);
    }
}

TEST_CASE("report paths that cannot be made are refused before the run, with the reason") {
    PtyPair pty;
    REQUIRE_MESSAGE(pty.ok(), pty.error());
    TempDeviceRoot here;
    REQUIRE(here.ok());
    REQUIRE(::symlink("/nonexistent-zt/report", (here.root() + "/dangling").c_str()) == 0);
    const std::string closed = Endpoint(FreeLoopbackPort());
    struct Case {
        std::string option, path, reason;
    };
    const Case cases[] = {
        {"--json", "/proc/zt-none", "No such file or directory"},
        {"--json", here.root(), "Is a directory"},
        {"--json", here.root() + "/missing/report.json", "No such file or directory"},
        {"--json", here.root() + "/dangling", "No such file or directory"},
        {"--junit", here.root(), "Is a directory"},
        {"--html", here.root(), "Is a directory"},
        {"--html", here.root() + "/missing/report.html", "No such file or directory"},
    };
    const auto what = [](const std::string& option) {
        return option == "--json" ? "JSON" : option == "--junit" ? "JUnit" : "HTML";
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
        // The connection would be refused: the report's path must be the first complaint.
        CliProcess cli({"--serial", pty.pathB(), "--tcp", closed, c.option, c.path});
        REQUIRE(cli.wait());
        CHECK(cli.exitStatus() == 2);
        CHECK(cli.out() == "");
        CHECK(cli.err() == "zembrak-tester-cli: cannot write the " + std::string(what(c.option)) +
                               " report to " + c.path + ": " + c.reason + "\n");
    }
    // Only writing finds a full device; the message still gives the reason.
    CliProcess full({"--serial", pty.pathB(), "--tcp", closed, "--json", "/dev/full"});
    REQUIRE(full.wait());
    CHECK(full.exitStatus() == 2);
    CHECK(full.err().find("zembrak-tester-cli: cannot write the JSON report to /dev/full: No "
                          "space left on device\n") != std::string::npos);
    // One file under two names would hold only the report written last.
    std::ofstream(here.root() + "/one") << "";
    REQUIRE(::symlink((here.root() + "/one").c_str(), (here.root() + "/two").c_str()) == 0);
    for (const char* other : {"--junit", "--html"}) {
        CAPTURE(other);
        CliProcess twice({"--serial", pty.pathB(), "--tcp", closed, "--json", here.root() + "/one",
                          other, here.root() + "/two"});
        REQUIRE(twice.wait());
        CHECK(twice.exitStatus() == 2);
        CHECK(twice.err().find("are the same file") != std::string::npos);
    }
}

TEST_CASE("closed standard streams never become the port, and full ones fail the run") {
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    const std::vector<std::string> run = {
        "--serial", rig.pair.pathB(), "--tcp", Endpoint(rig.bridge.port()), "--seconds", "1"};
    {
        CliSetup closedOut;
        closedOut.out = CliSetup::Closed;
        CliProcess cli(With(run, kReports), closedOut);
        REQUIRE(cli.wait());
        CheckPassed(cli);
    }
    {
        // The JSON to standard output, people's lines to a closed standard error.
        CliSetup closedErr;
        closedErr.err = CliSetup::Closed;
        CliProcess cli(With(run, {"--json", "-"}), closedErr);
        REQUIRE(cli.wait());
        CHECK(cli.exitStatus() == 0);
        const Fields f = ReadJson(cli.file("stdout"));
        CHECK(Field(f, "result") == "pass");
    }
    {
        CliSetup closedOut;
        closedOut.out = CliSetup::Closed;
        CliProcess cli(With(run, {"--json", "-"}), closedOut);
        REQUIRE(cli.wait());
        CHECK(cli.exitStatus() == 2);
        CHECK(cli.err() == "zembrak-tester-cli: the JSON report is to go to standard output, "
                           "which is closed\n");
    }
    {
        CliSetup fullOut;
        fullOut.out = CliSetup::ToPath;
        fullOut.outPath = "/dev/full";
        CliProcess cli(With(run, kReports), fullOut);
        REQUIRE(cli.wait());
        CHECK(cli.exitStatus() == 2);
        CHECK(cli.err() ==
              "zembrak-tester-cli: cannot write to standard output: No space left on device\n");
        CHECK(Field(ReadJson(cli.file("report.json")), "exit_status") == "2");
    }
    {
        // The JSON is written once the status is known, so it carries the one the run ends with.
        CliProcess cli(With(run, {"--json", "-", "--junit", "/dev/full"}));
        REQUIRE(cli.wait());
        CHECK(cli.exitStatus() == 2);
        const Fields f = ReadJson(cli.file("stdout"));
        CHECK(Field(f, "exit_status") == "2");
        CHECK(Field(f, "result") != "pass");
    }
}

TEST_CASE("a port name that is not UTF-8 opens as typed and is replaced in the reports") {
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    TempDeviceRoot here;
    REQUIRE(here.link(rig.pair.pathB(), "tty\xFF"));
    CliProcess cli(With({"--serial", here.devPath("tty\xFF"), "--tcp", Endpoint(rig.bridge.port()),
                         "--seconds", "1"},
                        kReports));
    REQUIRE(cli.wait());
    CheckPassed(cli);
    const Fields f = ReadJson(cli.file("report.json"));
    CHECK(Field(f, "pairs.0.serial") == here.devPath("tty\xEF\xBF\xBD"));
    const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
    INFO(j.errors);
    CHECK(j.status == 0);
    CHECK(Field(j.fields, "failures") == "0");
}

namespace {

// What a terminal would act on: a C0 control but the line feed, DEL, a C1 control, or a
// byte that is not UTF-8 (in a terminal that is not set to UTF-8, 0x9B alone is CSI).
size_t RawControls(const std::string& text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((c < 0x20 && c != '\n') || c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F))
            ++n;
    }
    return n + (text == ValidUtf8(text) ? 0 : 1);
}

} // namespace

TEST_CASE("control characters and noncharacters in a name or a host reach every face shown") {
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    TempDeviceRoot here;
    REQUIRE(here.ok());
    // A new window title, a cleared screen, DEL, the 8-bit CSI, U+FFFE, U+FFFF, a lone
    // surrogate and a byte that is not UTF-8, all of which a file's name may hold.
    const std::string name =
        "tty\x1b]0;owned\x07\x1b[2J\x7f\xC2\x9B\xEF\xBF\xBE\xEF\xBF\xBF\xED\xA0\x80\xFF";
    const std::string shown =
        "tty\\x1b]0;owned\\x07\\x1b[2J\\x7f\\u009b\\ufffe\\uffff\\xed\\xa0\\x80\\xff";
    const std::string fffd = "\xEF\xBF\xBD";
    // JSON carries every character; only the bytes that are not UTF-8 are replaced.
    const std::string inJson = "tty\x1b]0;owned\x07\x1b[2J\x7f\xC2\x9B\xEF\xBF\xBE\xEF\xBF\xBF" +
                               fffd + fffd + fffd + fffd;
    REQUIRE(here.link(rig.pair.pathB(), name));
    const std::string port = here.devPath(name);
    const std::string bridge = Endpoint(rig.bridge.port());
    const std::vector<std::string> reports = {"--json",  "@DIR@/report.json",
                                              "--junit", "@DIR@/report.xml",
                                              "--html",  "@DIR@/report.html"};
    struct Case {
        std::string what;
        std::vector<std::string> args;
        int status;
        std::string says; // on standard output or error
        bool reported;
        std::string serial, host; // in the JSON report
    };
    const Case cases[] = {
        {"a run that passes",
         {"--serial", port, "--tcp", bridge, "--seconds", "1"},
         0,
         "[1] " + here.devPath(shown) + " <-> " + bridge + "\n",
         true,
         here.devPath(inJson),
         "127.0.0.1"},
        // The port need not be there: the error that it cannot be opened names it.
        {"a port that is not there",
         {"--serial", port + "\x1b[0m", "--tcp", bridge},
         2,
         here.devPath(shown) + "\\x1b[0m",
         true,
         here.devPath(inJson) + "\x1b[0m",
         "127.0.0.1"},
        // No host name holds a noncharacter: the connection is never tried, and says so.
        {"a host that is no host name",
         {"--serial", port, "--tcp", "dev\xEF\xBF\xBE\xFF:9"},
         2,
         "the host name 'dev\\ufffe\\xff' could not be resolved",
         true,
         here.devPath(inJson),
         "dev\xEF\xBF\xBE" + fffd},
        {"a host with a control character",
         {"--serial", port, "--tcp", "127.0.0.1\x1b[2J:9"},
         2,
         "--tcp '127.0.0.1\\x1b[2J:9': the host holds a control character \\x1b",
         false,
         "",
         ""},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        CliProcess cli(With(c.args, reports));
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(cli.exitStatus() == c.status);
        CHECK(RawControls(cli.out()) == 0);
        CHECK(RawControls(cli.err()) == 0);
        CHECK((cli.out() + cli.err()).find(c.says) != std::string::npos);
        if (!c.reported) continue;
        const ReaderResult junit = ReadJunitReport(cli.file("report.xml"));
        INFO(junit.errors);
        CHECK(junit.status == 0);
        const Fields f = ReadJson(cli.file("report.json"));
        CHECK(Field(f, "pairs.0.serial") == c.serial);
        CHECK(Field(f, "pairs.0.host") == c.host);
        const ReaderResult page = CheckHtmlReport(cli.file("report.html"), cli.file("report.json"));
        INFO(page.errors);
        CHECK(page.status == 0);
    }
}

TEST_CASE("a hang-up or a reader that goes away ends the run as a stop does") {
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    const std::vector<std::string> run =
        With({"--serial", rig.pair.pathB(), "--tcp", Endpoint(rig.bridge.port()), "--seconds",
              "120", "--interval", "0.5"},
             kReports);
    {
        CliProcess cli(run);
        REQUIRE(WaitForInterval(cli));
        cli.signal(SIGHUP);
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK_FALSE(cli.killedBySignal());
        CHECK(cli.out().find("(interrupted after") != std::string::npos);
        CHECK(Field(ReadJson(cli.file("report.json")), "interrupted") == "true");
        CHECK(ReadJunitReport(cli.file("report.xml")).status == 0);
    }
    {
        // As "| head -1" does: the reader takes a line and goes.
        CliSetup piped;
        piped.out = CliSetup::ToPipe;
        CliProcess cli(run, piped);
        std::string seen;
        char buf[4096];
        while (seen.find(" 0.00-") == std::string::npos) {
            pollfd p{cli.outPipe(), POLLIN, 0};
            REQUIRE(::poll(&p, 1, 30000) == 1);
            const ssize_t n = ::read(cli.outPipe(), buf, sizeof buf);
            REQUIRE(n > 0);
            seen.append(buf, size_t(n));
        }
        cli.closePipe();
        REQUIRE(cli.wait());
        INFO(cli.err());
        CHECK_FALSE(cli.killedBySignal());
        CHECK(cli.exitStatus() == 2);
        CHECK(cli.err().find("cannot write to standard output: Broken pipe") != std::string::npos);
        const Fields f = ReadJson(cli.file("report.json"));
        CHECK(Field(f, "interrupted") == "true");
        CHECK(Field(f, "exit_status") == "2");
    }
}

TEST_CASE("a killed run leaves no folder of port links, and one a dead run left is cleared") {
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    TempDeviceRoot tmp;
    REQUIRE(tmp.ok());
    // Outside any folder named dev: the runner needs a link of its own to open it.
    const std::string port = tmp.root() + "/bridge-port";
    REQUIRE(::symlink(rig.pair.pathB().c_str(), port.c_str()) == 0);

    // A folder of a run whose process is gone, and one of a process that is alive.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    REQUIRE(gone > 0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = tmp.root() + "/zembrak-cli-" + std::to_string(gone) + "-abcdef";
    const std::string alive = tmp.root() + "/zembrak-cli-" + std::to_string(::getpid()) + "-abcdef";
    for (const std::string& d : {stale, alive}) {
        REQUIRE(::mkdir(d.c_str(), 0700) == 0);
        REQUIRE(::mkdir((d + "/dev").c_str(), 0700) == 0);
        REQUIRE(::symlink("/dev/null", (d + "/dev/port0").c_str()) == 0);
    }

    CliSetup setup;
    setup.env = {"TMPDIR=" + tmp.root()};
    CliProcess cli({"--serial", port, "--tcp", Endpoint(rig.bridge.port()), "--seconds", "120",
                    "--interval", "0.5"},
                   setup);
    REQUIRE(WaitForInterval(cli));
    // The ports are open and counting: nothing of the runner's own is left in the folder.
    const std::vector<std::string> during = LinkFolders(tmp.root());
    CHECK(during ==
          std::vector<std::string>{"zembrak-cli-" + std::to_string(::getpid()) + "-abcdef"});
    cli.signal(SIGKILL);
    REQUIRE(cli.wait());
    CHECK(LinkFolders(tmp.root()) == during);
}

TEST_CASE("a bridge at a bracketed IPv6 address is reached") {
    if (!HasIpv6Loopback()) {
        MESSAGE("no IPv6 loopback on this machine: nothing to test");
        return;
    }
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    FaultProxy front(rig.bridge.port(), {.listenOnIpv6 = true});
    REQUIRE(front.ok());
    const std::string at = "[::1]:" + std::to_string(front.port());
    CliProcess cli(With({"--serial", rig.pair.pathB(), "--tcp", at, "--seconds", "1"}, kReports));
    REQUIRE(cli.wait());
    CheckPassed(cli);
    const Fields f = ReadJson(cli.file("report.json"));
    CHECK(Field(f, "pairs.0.host") == "[::1]");
}

TEST_CASE("a report says the run has not finished from its start, so a killed run never passes") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    const std::vector<std::string> bridge = {"--serial", rig.pair.pathB(), "--tcp",
                                             Endpoint(rig.bridge.port())};
    // A run that passes leaves its reports...
    CliProcess first(With(With(bridge, {"--seconds", "1"}), kReports));
    REQUIRE(first.wait());
    CheckPassed(first);
    struct stat before {};
    REQUIRE(::stat(first.file("report.json").c_str(), &before) == 0);
    // ... which the next run over the same files replaces at once, before any traffic.
    CliProcess second(
        With(With(bridge, {"--seconds", "60"}),
             {"--json", first.file("report.json"), "--junit", first.file("report.xml")}));
    REQUIRE(WaitForInterval(second));
    for (int round = 0; round < 2; ++round) {
        CAPTURE(round); // 0: while it runs; 1: after it was killed
        const Fields f = ReadJson(first.file("report.json"));
        CHECK(Field(f, "result") == "incomplete");
        CHECK(Field(f, "exit_status") == "null");
        const ReaderResult j = ReadJunitReport(first.file("report.xml"));
        CHECK(Field(j.fields, "errors") == "1");
        CHECK(Field(j.fields, "case.zembrak-tester-cli.run") == "error");
        if (round == 0) {
            second.signal(SIGKILL);
            REQUIRE(second.wait());
        }
    }
    // Replaced by a rename, never rewritten in place: the old file is another one, and no
    // partial file is left beside it.
    struct stat after {};
    REQUIRE(::stat(first.file("report.json").c_str(), &after) == 0);
    CHECK(after.st_ino != before.st_ino);
    CHECK((after.st_mode & 07777) == (before.st_mode & 07777));
    DIR* dir = ::opendir(first.dir().c_str());
    REQUIRE(dir);
    while (const dirent* e = ::readdir(dir))
        CHECK(std::string(e->d_name).find(".partial") == std::string::npos);
    ::closedir(dir);
}
