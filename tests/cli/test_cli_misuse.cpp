// The runner under a careless or hostile hand: closed or full output streams, report paths
// that cannot be written, names that are no serial port, a bridge that never answers, signals
// from a terminal or a pipe. The real runner as a process, each process ended by its PID.
#include "cli_process.h"
#include "support/bridge_rig.h"
#include "support/fault_proxy.h"
#include "traffic/outside_text.h"

#include <doctest/doctest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zt::test;

namespace {

using Fields = std::map<std::string, std::string>;

// The path is given by the caller, so the same check serves a report file and a captured standard
// output. Text mixed into the JSON makes the reader fail, and the tests below rely on that.
Fields ReadJson(const std::string& path) {
    const ReaderResult r = ReadJsonReport(path);
    INFO(r.errors);
    CHECK(r.status == 0);
    return r.fields;
}

// For a run of one bridge in both directions with a report.json in its own folder, which kReports
// asks for. Beyond the exit status it compares the counts of both directions, so stray bytes
// written into the port or the connection would show as a difference or a fault.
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
    // The port stays 0 until every step of the constructor has worked, so it doubles as the
    // success flag: each user requires port > 0 before going on.
    int listener = -1, queued = -1, port = 0;
    FullListener() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The address goes in with port 0, for which the system picks a free one, and getsockname
        // writes the chosen port back into it; the connect below needs that. On Linux a backlog of
        // 0 still lets one finished connection wait, which is why one more socket has to fill the
        // queue.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        // This connection is finished by the system and never accepted, so it holds the one place
        // in the queue for as long as the object lives. Closing it early would let the runner's
        // connection through.
        queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(queued, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        port = ntohs(a.sin_port);
    }
    ~FullListener() {
        // Either descriptor may still be -1 when the constructor returned early.
        for (int fd : {queued, listener})
            if (fd >= 0) ::close(fd);
    }
    // True once some socket of this machine sends its first packet to the port and waits.
    bool SomeoneWaits() const {
        char rem[16];
        // In /proc/net/tcp the remote address ends in the port as four hex digits, followed by the
        // state, where 02 is SYN_SENT. Port 40000 gives ":9C40 02 ". The queued socket has the
        // same remote port but is established, state 01, so it does not match.
        std::snprintf(rem, sizeof rem, ":%04X 02 ", port);
        std::ifstream in("/proc/net/tcp");
        std::string line;
        while (std::getline(in, line))
            if (line.find(rem) != std::string::npos) return true;
        return false;
    }
};

// Asks every 20 ms for up to 30 s and returns false when the time is over. The condition is called
// many times, so it must be cheap and free of side effects; the result has to be checked, since
// running out of time throws nothing.
bool Eventually(const std::function<bool()>& what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (what()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Gives the bare names in the order readdir yields them, unsorted, so comparing the list with a
// fixed one is sound for at most one entry. A folder that cannot be opened gives an empty list.
std::vector<std::string> LinkFolders(const std::string& dir) {
    std::vector<std::string> found;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("zembrak-cli-", 0) == 0) found.push_back(e->d_name);
        ::closedir(d);
    }
    return found;
}

// Making the socket is not enough: a kernel may know IPv6 while no interface has ::1. Binding to
// the address, with port 0 for any free one, fails in that case.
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

// The two halves tell the ends of the wait apart by their messages: the first run must report the
// 5 s bound, the others the interruption. Both leave with status 2, so the status alone would not
// show which happened.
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
        // The signal goes out once the runner's first packet is seen waiting. Sent earlier, it
        // could arrive before the connection was begun, and the test would exercise another path.
        REQUIRE(Eventually([&] { return full.SomeoneWaits(); }));
        cli.signal(sig);
        // Ended by the stop, not by the bound: the message tells which.
        REQUIRE(cli.wait());
        INFO(cli.err());
        CHECK(cli.exitStatus() == 2);
        CHECK(cli.err() ==
              "zembrak-tester-cli: connecting to " + Endpoint(full.port) + " was interrupted\n");
        // A stop during set-up still has to leave complete reports: the JSON carries the same
        // sentence as standard error without the program's name, and the JUnit file must be
        // readable.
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
    const std::string& dir = here.root();
    std::ofstream(dir + "/plain") << "x";
    REQUIRE(::mkfifo((dir + "/fifo").c_str(), 0600) == 0);
    // A link that names itself, so that following it never ends and the system gives up with
    // ELOOP.
    REQUIRE(::symlink((dir + "/loop").c_str(), (dir + "/loop").c_str()) == 0);
    // A second name for the port at pathB, for the case that gives one port to two pairs under
    // different names. Comparing the names as text would not find it.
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
        // rfind with position 0 tests for a prefix, so a message may go on after the expected
        // text, but the line count keeps it to a single line with no second complaint.
        CHECK(cli.err().rfind("zembrak-tester-cli: " + c.says, 0) == 0);
        CHECK(Lines(cli.err()) == 1);
    }
}

TEST_CASE("report paths that cannot be made are refused before the run, with the reason") {
    PtyPair pty;
    REQUIRE_MESSAGE(pty.ok(), pty.error());
    TempDeviceRoot here;
    REQUIRE(here.ok());
    // The link exists but the folder it points into does not, so writing through it fails with "No
    // such file or directory" although the link's own folder is fine.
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
        // The whole of standard error is compared, so a complaint about the connection after this
        // one would fail the test too.
        CHECK(cli.err() == "zembrak-tester-cli: cannot write the " + std::string(what(c.option)) +
                               " report to " + c.path + ": " + c.reason + "\n");
    }
    // Only writing finds a full device; the message still gives the reason.
    CliProcess full({"--serial", pty.pathB(), "--tcp", closed, "--json", "/dev/full"});
    // /dev/full can be opened like any file and refuses each write with ENOSPC, so a check of the
    // path before the run cannot find it. The message is searched for rather than compared whole,
    // since this run also has a refused connection to report.
    REQUIRE(full.wait());
    CHECK(full.exitStatus() == 2);
    CHECK(full.err().find("zembrak-tester-cli: cannot write the JSON report to /dev/full: No "
                          "space left on device\n") != std::string::npos);
    // One file under two names would hold only the report written last.
    std::ofstream(here.root() + "/one") << "";
    // The second name is a link to the first, so the paths differ as text and the runner has to
    // compare the files behind them.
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
        // A process started without descriptor 1 gets that number for the next thing it opens. If
        // that were the port or the socket, the text meant for people would go into the stream
        // under test; CheckPassed would see it in the byte counts.
        CliSetup closedOut;
        closedOut.out = CliSetup::Closed;
        CliProcess cli(With(run, kReports), closedOut);
        REQUIRE(cli.wait());
        CheckPassed(cli);
    }
    {
        // The JSON to standard output, people's lines to a closed standard error.
        CliSetup closedErr;
        // The same danger for descriptor 2. With --json - the text for people moves to standard
        // error, which is closed here, and standard output must still hold nothing but the JSON.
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
        // Here the report itself has nowhere to go, so the run is refused with status 2 instead of
        // ending without its JSON.
        CliProcess cli(With(run, {"--json", "-"}), closedOut);
        REQUIRE(cli.wait());
        CHECK(cli.exitStatus() == 2);
        CHECK(cli.err() == "zembrak-tester-cli: the JSON report is to go to standard output, "
                           "which is closed\n");
    }
    {
        // Standard output opens but takes nothing. The bridge is sound, yet the run ends with 2
        // because its text was lost, and the JSON file must carry that status and not the one the
        // traffic alone would give.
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
        // The traffic passed, so "pass" here would mean that the result was settled before the
        // failed JUnit file was taken into account.
        CHECK(Field(f, "result") != "pass");
    }
}

TEST_CASE("a port name that is not UTF-8 opens as typed and is replaced in the reports") {
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    TempDeviceRoot here;
    // Linux allows any byte but the slash and NUL in a file's name, so this link can be made, and
    // the runner has to hand the name on to open() unchanged.
    REQUIRE(here.link(rig.pair.pathB(), "tty\xFF"));
    CliProcess cli(With({"--serial", here.devPath("tty\xFF"), "--tcp", Endpoint(rig.bridge.port()),
                         "--seconds", "1"},
                        kReports));
    REQUIRE(cli.wait());
    CheckPassed(cli);
    const Fields f = ReadJson(cli.file("report.json"));
    // The one byte FF has become U+FFFD, which is the three bytes EF BF BD in UTF-8.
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
        // After the last byte the next one counts as 0, so a C2 at the very end is not taken for a
        // control. It is still an unfinished UTF-8 sequence, which the return line below counts.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // The C1 controls U+0080 to U+009F are written C2 80 to C2 9F in UTF-8, so U+009B appears
        // as C2 9B. The lead byte C2 alone proves nothing: C2 A9, for one, is a printable sign.
        // Tab and carriage return are below 0x20 and count as well.
        if ((c < 0x20 && c != '\n') || c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F))
            ++n;
    }
    // Text that is not UTF-8 adds 1 however many bytes are wrong, so the result is no exact count;
    // the callers compare it with 0.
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
    // Made with the raw bytes, since this is the name the system has to find; the escaped and the
    // replaced forms are for comparing what was printed and reported.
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
    // One run passes; the others end with 2 at different stages: opening the port, resolving the
    // host and parsing the command line. The names therefore pass through each kind of message.
    // The last is refused while parsing and its reports are not looked at, so its expected fields
    // stay empty.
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
        // Both streams are searched together, because a run that passes prints its line on
        // standard output and the errors go to standard error.
        CHECK((cli.out() + cli.err()).find(c.says) != std::string::npos);
        if (!c.reported) continue;
        const ReaderResult junit = ReadJunitReport(cli.file("report.xml"));
        INFO(junit.errors);
        CHECK(junit.status == 0);
        const Fields f = ReadJson(cli.file("report.json"));
        CHECK(Field(f, "pairs.0.serial") == c.serial);
        CHECK(Field(f, "pairs.0.host") == c.host);
        // The page is read back against the JSON of the same run, which covers its figures and the
        // awkward names without repeating them here.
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
        // The run is set for 120 s and stopped after its first interval, so a signal that was
        // ignored would leave the wait below hanging on instead of passing by chance.
        CliProcess cli(run);
        REQUIRE(WaitForInterval(cli));
        cli.signal(SIGHUP);
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        // SIGHUP ends a process that does not handle it, so an ordinary exit shows that the runner
        // took it as a request to stop and went on to write its reports.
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
        // Reads until the line of the first interval, which starts at 0.00. The text is gathered
        // in one string because a read may end in the middle of that mark.
        while (seen.find(" 0.00-") == std::string::npos) {
            // Waits at most 30 s for each piece, so a runner that prints nothing fails the test
            // instead of blocking the read for good.
            pollfd p{cli.outPipe(), POLLIN, 0};
            REQUIRE(::poll(&p, 1, 30000) == 1);
            const ssize_t n = ::read(cli.outPipe(), buf, sizeof buf);
            // A result of 0 would mean that the writing end is closed, so the runner would have
            // gone before its first interval.
            REQUIRE(n > 0);
            seen.append(buf, size_t(n));
        }
        // With the reading end gone, the runner's next line fails with EPIPE and raises SIGPIPE,
        // which kills a process that leaves it at its default. Status 2 with a "Broken pipe"
        // message shows that the error was handled.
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
    // The PID in the folder's name is what differs between the two: this one belongs to the child
    // that has ended, the other to the test itself, which is alive throughout.
    const std::string stale = tmp.root() + "/zembrak-cli-" + std::to_string(gone) + "-abcdef";
    const std::string alive = tmp.root() + "/zembrak-cli-" + std::to_string(::getpid()) + "-abcdef";
    for (const std::string& d : {stale, alive}) {
        REQUIRE(::mkdir(d.c_str(), 0700) == 0);
        REQUIRE(::mkdir((d + "/dev").c_str(), 0700) == 0);
        // With a folder and a link inside, the stale folder cannot be removed by a plain rmdir;
        // its contents have to go first. The link must be removed and not followed.
        REQUIRE(::symlink("/dev/null", (d + "/dev/port0").c_str()) == 0);
    }

    CliSetup setup;
    // Sends the runner's temporary files to this folder, so that the listing holds what this test
    // and its runner made and nothing from other runs on the machine.
    setup.env = {"TMPDIR=" + tmp.root()};
    CliProcess cli({"--serial", port, "--tcp", Endpoint(rig.bridge.port()), "--seconds", "120",
                    "--interval", "0.5"},
                   setup);
    REQUIRE(WaitForInterval(cli));
    // The ports are open and counting: nothing of the runner's own is left in the folder.
    const std::vector<std::string> during = LinkFolders(tmp.root());
    // One comparison checks three things: the dead run's folder is gone, the living process's
    // folder was left alone, and the runner's own was removed while it was still running.
    CHECK(during ==
          std::vector<std::string>{"zembrak-cli-" + std::to_string(::getpid()) + "-abcdef"});
    // SIGKILL cannot be caught, so no clean-up at the end can take part. The same list afterwards
    // shows that there was nothing left to clean.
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
    // The proxy listens at ::1 and passes the stream on to the bridge unchanged, as no fault is
    // set, so a pass speaks for the address and nothing else.
    FaultProxy front(rig.bridge.port(), {.listenOnIpv6 = true});
    REQUIRE(front.ok());
    const std::string at = "[::1]:" + std::to_string(front.port());
    CliProcess cli(With({"--serial", rig.pair.pathB(), "--tcp", at, "--seconds", "1"}, kReports));
    REQUIRE(cli.wait());
    CheckPassed(cli);
    const Fields f = ReadJson(cli.file("report.json"));
    // The brackets stay in the reported host: they are what separates the colons of the address
    // from the one before the port.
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
    // Taken before the second run starts, to compare the inode and the mode of the passing report
    // with those of the file that replaces it.
    REQUIRE(::stat(first.file("report.json").c_str(), &before) == 0);
    // ... which the next run over the same files replaces at once, before any traffic.
    CliProcess second(
        With(With(bridge, {"--seconds", "60"}),
             {"--json", first.file("report.json"), "--junit", first.file("report.xml")}));
    REQUIRE(WaitForInterval(second));
    // The same checks twice. The kill comes at the end of round 0, so round 1 reads what an
    // abruptly ended run leaves on the disk.
    for (int round = 0; round < 2; ++round) {
        CAPTURE(round); // 0: while it runs; 1: after it was killed
        const Fields f = ReadJson(first.file("report.json"));
        CHECK(Field(f, "result") == "incomplete");
        // No status exists before the process ends, so the field is null; a number here could be
        // taken for a result.
        CHECK(Field(f, "exit_status") == "null");
        const ReaderResult j = ReadJunitReport(first.file("report.xml"));
        // JUnit has no word for an unfinished run, so it is written as one error under a case that
        // stands for the run itself. A reader of such files then shows it as broken and not as an
        // empty success.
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
    // A new file written beside the old one exists at the same time, so the two cannot share an
    // inode number; a rewrite in place would keep it. The mode is compared through 07777, which
    // leaves out the file type.
    CHECK(after.st_ino != before.st_ino);
    CHECK((after.st_mode & 07777) == (before.st_mode & 07777));
    DIR* dir = ::opendir(first.dir().c_str());
    REQUIRE(dir);
    while (const dirent* e = ::readdir(dir))
        CHECK(std::string(e->d_name).find(".partial") == std::string::npos);
    ::closedir(dir);
}

namespace {

// Any option but --json and --junit gives "HTML", so it must be called with one of the three
// report options.
const char* ReportWhat(const std::string& option) {
    return option == "--json" ? "JSON" : option == "--junit" ? "JUnit" : "HTML";
}

// A folder that cannot be opened also gives true, so the callers pass folders that they made
// themselves.
bool NoPartialIn(const std::string& folder) {
    bool none = true;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name).find(".partial") != std::string::npos) none = false;
        ::closedir(d);
    }
    return none;
}

// What a report file says as a reader of its kind finds it: "pass", "fail", "error",
// "incomplete", or "unreadable" when it is not a whole report of that kind.
std::string ReportSays(const std::string& option, const std::string& path) {
    if (option == "--json") {
        const ReaderResult r = ReadJsonReport(path);
        return r.status == 0 ? Field(r.fields, "result") : "unreadable";
    }
    if (option == "--junit") {
        const ReaderResult r = ReadJunitReport(path);
        if (r.status != 0) return "unreadable";
        // This has to come before the count of errors: an unfinished JUnit report holds one error
        // too, and would otherwise be reported as "error".
        if (ReadText(path).find("the run has not finished") != std::string::npos)
            return "incomplete";
        // An error outweighs a failure when a report holds both, and "pass" remains when neither
        // count differs from "0".
        return Field(r.fields, "errors") != "0"     ? "error"
               : Field(r.fields, "failures") != "0" ? "fail"
                                                    : "pass";
    }
    const std::string page = ReadText(path);
    const std::string mark = "data-field=\"result\" data-v=\"";
    const size_t at = page.find(mark);
    // The mark may be present in a page that was cut off further down, so the closing tag is
    // required as well.
    if (at == std::string::npos || page.find("</html>") == std::string::npos) return "unreadable";
    // The value runs from the end of the mark to the next quote: for data-v="pass" that is four
    // characters.
    const std::string result =
        page.substr(at + mark.size(), page.find('"', at + mark.size()) - at - mark.size());
    // The page's own word is turned into the one the JSON uses, so that a test can compare all
    // three kinds with the same value.
    return result == "unfinished" ? "incomplete" : result;
}

// A tmpfs that holds bytes (in whole pages), under a temporary folder, unmounted when the
// test ends however it ends: a disk that is full at the moment a test chooses.
class SmallDisk {
public:
    // Throws nothing on failure: ok() stays false and error() says which step failed. Mounting
    // needs a privilege that a test machine may not give, so the caller has to ask before using
    // the disk.
    SmallDisk(const std::string& under, size_t bytes) : dir_(under + "/disk") {
        if (::mkdir(dir_.c_str(), 0700) != 0) {
            error_ = "cannot make " + dir_ + ": " + std::strerror(errno);
            return;
        }
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        // Rounded up to whole pages, since tmpfs hands out its room by the page. With pages of
        // 4096 bytes, 1 gives 4096 and 5000 gives 8192.
        const std::string size = "size=" + std::to_string((bytes + page - 1) / page * page);
        if (::mount("zt-small-disk", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    size.c_str()) != 0) {
            error_ = "cannot mount a tmpfs on " + dir_ + ": " + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        // MNT_DETACH takes the mount out of the tree even if a process still has a file open
        // there, where a plain unmount would fail as busy. The rmdir after it needs the mount
        // gone, and it also removes the folder when mounting failed.
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        ::rmdir(dir_.c_str());
    }
    // A copy would unmount and remove the same folder a second time, and the first to be destroyed
    // would take the disk away from the other.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool ok() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }
    // True once the disk has no block left.
    bool Fill() const {
        // The filler file is left in place, because its blocks are what keeps the disk full. If
        // even the empty file cannot be made for lack of space, the disk is full already.
        const int fd = ::open(path("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return errno == ENOSPC;
        const std::string block(4096, 'f');
        ssize_t n;
        while ((n = ::write(fd, block.data(), block.size())) > 0) {
        }
        // The loop ends on any failed write; ENOSPC alone proves a full disk, so another error
        // gives false.
        const bool full = n < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }

private:
    std::string dir_, error_;
    bool mounted_ = false;
};

// A named pipe whose reader keeps it open and takes nothing: full before the runner opens it.
// The test holds both ends, so it can make room for one page and see when it is taken.
struct StalledPipe {
    std::string path;
    int end = -1;
    int capacity = 0;
    explicit StalledPipe(const std::string& at) : path(at) {
        if (::mkfifo(path.c_str(), 0600) != 0) return;
        // Opening a FIFO for reading and writing does not wait for a partner on Linux, and it
        // keeps a reader present, so the runner's own open succeeds and its writes get no EPIPE.
        // O_NONBLOCK makes the filling below end with an error where it would otherwise block the
        // test itself.
        end = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (end < 0) return;
        capacity = ::fcntl(end, F_GETPIPE_SZ);
        const std::string block(4096, 'p');
        // Filled in two steps: a write of 4096 bytes, the size Linux keeps whole in a pipe, fails
        // when less than that is free, and the single bytes then take up any rest.
        while (::write(end, block.data(), block.size()) > 0) {
        }
        while (::write(end, "p", 1) > 0) {
        }
    }
    ~StalledPipe() {
        if (end >= 0) ::close(end);
        ::unlink(path.c_str());
    }
    // Being full is checked and not assumed: with any room left the runner could finish a short
    // write, and would not be stalled when the signal comes.
    bool ok() const { return end >= 0 && capacity > 0 && Held() == capacity; }
    // FIONREAD gives the bytes waiting in the pipe without taking any. It returns -1 on failure,
    // which no capacity equals.
    int Held() const {
        int n = -1;
        return ::ioctl(end, FIONREAD, &n) == 0 ? n : -1;
    }
    // Takes one page out, so that the next writer has room for that much and no more.
    bool TakePage() const {
        // Exactly one page has to come out. Linux pipes store data in page-sized buffers, and a
        // buffer that is read in part does not become free for a writer.
        char page[4096];
        return ::read(end, page, sizeof page) == ssize_t(sizeof page);
    }
};

} // namespace

TEST_CASE("a report pipe whose reader stops reading gives way to a stop") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    TempDeviceRoot here;
    REQUIRE(here.ok());
    const std::vector<std::string> bridge = {"--serial", rig.pair.pathB(), "--tcp",
                                             Endpoint(rig.bridge.port())};
    // When the signal is sent: after the summary, while the report is being written, or in the
    // middle of the traffic.
    enum When { AtTheEnd, WhileRunning };
    struct Case {
        std::string name;
        std::vector<std::string> args; // FIFO stands for the stalled pipe
        bool stdoutIsPipe;
        When when;
        bool takePage; // the runner fills a page of room first: it is writing when stopped
    };
    const Case cases[] = {
        {"--json FIFO, stopped at the end",
         {"--seconds", "1", "--json", "FIFO"},
         false,
         AtTheEnd,
         false},
        {"--html FIFO, stopped mid-page",
         {"--seconds", "1", "--html", "FIFO", "--json", "@DIR@/report.json"},
         false,
         AtTheEnd,
         true},
        {"--json - into the pipe, stopped at the end",
         {"--seconds", "1", "--json", "-"},
         true,
         AtTheEnd,
         false},
        {"--json FIFO, stopped while running",
         {"--seconds", "120", "--interval", "0.5", "--json", "FIFO"},
         false,
         WhileRunning,
         false},
        {"the text into the pipe, stopped while running",
         {"--seconds", "120", "--interval", "0.1", "--json", "@DIR@/report.json"},
         true,
         WhileRunning,
         true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        StalledPipe pipe(here.root() + "/fifo");
        REQUIRE(pipe.ok());
        std::vector<std::string> args = bridge;
        for (const std::string& a : c.args)
            args.push_back(a == "FIFO" ? pipe.path : a);
        // Each case also writes a JUnit file that is not stalled, so there is one report in which
        // the interruption can be read afterwards.
        args = With(args, {"--junit", "@DIR@/report.xml"});
        CliSetup setup;
        if (c.stdoutIsPipe) {
            setup.out = CliSetup::ToPath;
            setup.outPath = pipe.path;
        }
        // Must come before the runner starts. Taken later, the page could be missed by a write
        // that is already waiting, and the level watched below would not begin at capacity less
        // 4096.
        if (c.takePage) REQUIRE(pipe.TakePage());
        CliProcess cli(args, setup);
        // The pipe's level shows where the runner is. With a capacity of 65536 it starts at 61440,
        // and above 65280 fewer than 256 bytes of the page are free, so the next sizeable write
        // blocks.
        if (c.takePage) {
            // The page of room taken again: the runner is past its set-up and writing there.
            REQUIRE(Eventually([&] { return pipe.Held() > pipe.capacity - 256; }));
        } else if (c.when == WhileRunning) {
            REQUIRE(WaitForInterval(cli));
        } else {
            // The summary is printed before the report files are written.
            REQUIRE(Eventually([&] {
                // With the JSON on standard output the summary goes to standard error, so the
                // stream to watch depends on the case.
                return (c.stdoutIsPipe ? cli.err() : cli.out()).find("Result: PASS") !=
                       std::string::npos;
            }));
        }
        cli.signal(SIGTERM);
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK_FALSE(cli.killedBySignal());
        // Status 1 even where the summary already said PASS: a report that was asked for could not
        // be delivered, so the run may not end as a success.
        CHECK(cli.exitStatus() == 1);
        CHECK(cli.err().find("cut short") != std::string::npos);
        CHECK(cli.err().find("signal 15") != std::string::npos);
        // Every file that could be replaced agrees: the run did not do all it was asked.
        const ReaderResult j = ReadJunitReport(cli.file("report.xml"));
        CHECK(j.status == 0);
        CHECK(j.errors == "");
        CHECK(ReadText(cli.file("report.xml")).find("interrupted by signal 15") !=
              std::string::npos);
        // Only the cases that name a report.json in the runner's folder have this file; for the
        // others the text read is empty and there is nothing to compare.
        if (ReadText(cli.file("report.json")) != "") {
            const Fields f = ReadJson(cli.file("report.json"));
            CHECK(Field(f, "interrupted") == "true");
            CHECK(Field(f, "exit_status") == "1");
        }
    }
}

TEST_CASE("a report path that is a symbolic link is written through to the file it names") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    // One real run supplies a passing report of each kind. The cases start from copies of them, so
    // a file left untouched would still say "pass" and be noticed.
    CliProcess earlier(With({"--serial", rig.pair.pathB(), "--tcp", Endpoint(rig.bridge.port()),
                             "--seconds", "1", "--html", "@DIR@/report.html"},
                            kReports));
    REQUIRE(earlier.wait());
    CheckPassed(earlier);
    TempDeviceRoot here;
    REQUIRE(here.ok());
    const std::string reports = here.root() + "/reports", links = here.root() + "/links";
    REQUIRE(::mkdir(reports.c_str(), 0755) == 0);
    REQUIRE(::mkdir(links.c_str(), 0755) == 0);
    struct Case {
        const char* option;
        const char* earlier;
        std::string link;               // the path given to the runner
        std::vector<std::string> chain; // each link's text, from the path given on
    };
    // The links are absolute, relative in the same folder, relative to another folder, and a chain
    // of two. A relative text counts from the folder of the link and not from the runner's working
    // folder, so "../reports/run-1.json" is right in links and wrong elsewhere.
    const Case cases[] = {
        {"--json", "report.json", reports + "/latest.json", {reports + "/run-1.json"}},
        {"--json", "report.json", reports + "/latest.json", {"run-1.json"}},
        {"--json", "report.json", links + "/latest.json", {"../reports/run-1.json"}},
        {"--json", "report.json", links + "/latest.json", {reports + "/latest.json", "run-1.json"}},
        {"--junit", "report.xml", links + "/latest.xml", {reports + "/run-1.xml"}},
        {"--html", "report.html", links + "/latest.html", {reports + "/run-1.html"}},
    };
    // Nothing answers at this endpoint, so each run ends quickly with an error, a result that
    // differs from the pass already in the file.
    const std::string closed = Endpoint(FreeLoopbackPort());
    for (const Case& c : cases) {
        CAPTURE(c.link);
        CAPTURE(c.chain.size());
        // The chain of links, and at its end the earlier run's pass.
        std::vector<std::string> names = {c.link};
        for (size_t i = 0; i < c.chain.size(); ++i) {
            // This is a reference into the vector that grows at the end of the loop body. It must
            // not be used after push_back, which may move the strings.
            const std::string& at = names.back();
            REQUIRE(::symlink(c.chain[i].c_str(), at.c_str()) == 0);
            const std::string folder = at.substr(0, at.rfind('/'));
            // For the chain of two, names becomes links/latest.json, reports/latest.json and
            // reports/run-1.json: the second text is relative and is joined to the folder of the
            // link that holds it.
            names.push_back(c.chain[i][0] == '/' ? c.chain[i] : folder + "/" + c.chain[i]);
        }
        const std::string target = names.back();
        std::ofstream(target, std::ios::binary) << ReadText(earlier.file(c.earlier));
        // A mode unlike the 0644 that the common umask of 022 gives a new file, so a replacement
        // made without copying the mode would show.
        REQUIRE(::chmod(target.c_str(), 0640) == 0);
        REQUIRE(ReportSays(c.option, target) == "pass");

        CliProcess cli({"--serial", rig.pair.pathB(), "--tcp", closed, c.option, c.link});
        REQUIRE(cli.wait());
        INFO(cli.err());
        CHECK(cli.exitStatus() == 2);
        CHECK(ReportSays(c.option, target) == "error");
        // Every link stays as it was, and the file keeps its mode.
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            // lstat looks at the link itself; stat would follow it and report a regular file even
            // where the link was intact.
            struct stat st {};
            REQUIRE(::lstat(names[i].c_str(), &st) == 0);
            CHECK(S_ISLNK(st.st_mode));
            // readlink writes no terminator, so the buffer is zeroed and its last byte is kept
            // back to end the text.
            char text[4096] = {};
            CHECK(::readlink(names[i].c_str(), text, sizeof text - 1) > 0);
            CHECK(std::string(text) == c.chain[i]);
        }
        struct stat st {};
        REQUIRE(::stat(target.c_str(), &st) == 0);
        CHECK((st.st_mode & 07777) == 0640);
        // A file written aside could have been put beside the link or beside its target, so both
        // folders are searched.
        CHECK(NoPartialIn(reports));
        CHECK(NoPartialIn(links));
        // Several cases use the same names, such as reports/run-1.json, and symlink fails where a
        // name already exists.
        for (const std::string& n : names)
            ::unlink(n.c_str());
    }
}

TEST_CASE("a full disk keeps the report that says the run has not finished") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    const std::vector<std::string> run = {
        "--serial", rig.pair.pathB(), "--tcp", Endpoint(rig.bridge.port()), "--seconds", "1"};
    CliProcess earlier(With(run, kReports));
    REQUIRE(earlier.wait());
    CheckPassed(earlier);
    TempDeviceRoot here;
    REQUIRE(here.ok());
    struct Case {
        std::string option;
        const char* name;
        // The two moments have different right outcomes: on a disk that is full from the start
        // nothing may run, while one that fills up later must keep the report of an unfinished
        // run.
        bool fullAtStart; // else full once the run's first report is written
    };
    const Case cases[] = {
        {"--json", "report.json", false}, {"--html", "report.html", false},
        {"--junit", "report.xml", false}, {"--json", "report.json", true},
        {"--junit", "report.xml", true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.option);
        CAPTURE(c.fullAtStart);
        // Used by the cases that start with a full disk, which are --json and --junit, both for
        // the size of the disk and as the report already on it. The --html case does not read it.
        const std::string pass =
            ReadText(earlier.file(c.option == "--json" ? "report.json" : "report.xml"));
        // Room for the earlier report, or for the first report of the run: a page.
        SmallDisk disk(here.root(), c.fullAtStart ? pass.size() : 1);
        if (!disk.ok()) {
            // A machine that mounts nothing for its tests cannot show a disk filling here.
            MESSAGE(disk.error());
            return;
        }
        const std::string path = disk.path(c.name);
        if (c.fullAtStart) {
            // The report goes in before the disk is filled; the other way round there would be no
            // room for it. The check after that makes sure that it was stored whole.
            std::ofstream(path, std::ios::binary) << pass;
            REQUIRE(disk.Fill());
            REQUIRE(ReportSays(c.option, path) == "pass");
        }
        // The other reports on a disk with room, where they tell what the process ends with.
        std::vector<std::string> args = With(run, {c.option, path});
        // The option under test is skipped because it already points to the small disk, and giving
        // an option twice is a usage error. For --html both of the others are added.
        for (const auto& [option, name] :
             {std::pair{"--json", "@DIR@/report.json"}, {"--junit", "@DIR@/report.xml"}})
            if (option != c.option) args = With(args, {option, name});
        CliProcess cli(args);
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(cli.exitStatus() == 2);
        CHECK(cli.err().find("zembrak-tester-cli: cannot write the " +
                             std::string(ReportWhat(c.option)) + " report to " + path +
                             ": No space left on device") != std::string::npos);
        // On a disk that starts full the old pass could not be replaced by another report, so an
        // empty file is what remains; it cannot be mistaken for a pass. In the other cases the
        // short first report fitted into the page and the final one did not.
        if (c.fullAtStart) {
            // Nothing ran, and the earlier pass is gone.
            CHECK(cli.out() == "");
            CHECK(ReadText(path) == "");
        } else {
            CHECK(ReportSays(c.option, path) == "incomplete");
        }
        CHECK(NoPartialIn(disk.dir()));
        // The reports that could be written must agree with the process: the failed one makes the
        // status 2, so neither of the others may speak of a pass.
        if (c.option != "--json") {
            CHECK(Field(ReadJson(cli.file("report.json")), "exit_status") == "2");
        } else {
            CHECK(ReportSays("--junit", cli.file("report.xml")) != "pass");
        }
    }
}

TEST_CASE("a usage error replaces the reports the command line names with an error report") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    const std::vector<std::string> bridge = {"--serial", rig.pair.pathB(), "--tcp",
                                             Endpoint(rig.bridge.port())};
    CliProcess earlier(
        With(With(bridge, {"--seconds", "1", "--html", "@DIR@/report.html"}), kReports));
    REQUIRE(earlier.wait());
    CheckPassed(earlier);
    TempDeviceRoot here;
    REQUIRE(here.ok());
    const std::string json = here.root() + "/report.json", junit = here.root() + "/report.xml",
                      html = here.root() + "/report.html";
    // One list for all cases, placed before or after the wrong option, so that the reports have to
    // be found on both sides of the point where parsing stops.
    const std::vector<std::string> reports = {"--json", json, "--junit", junit, "--html", html};
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {With(With(bridge, {"--baud", "115200x"}), reports),
         "--baud needs a positive whole number, not '115200x'"},
        {With(With(bridge, {"--bogus"}), reports), "unknown option --bogus"},
        {With(With(bridge, reports), {"--frame", "9N1"}),
         "--frame needs data bits 5-8, parity N/E/O/M/S and stop bits 1/1.5/2, such as 8N1, not "
         "'9N1'"},
        {With(With(bridge, reports), {"--seconds", "1", "--bytes", "100"}),
         "--seconds and --bytes exclude each other"},
        // Options after a stray word are never parsed, but they still name the reports.
        {With(With(bridge, {"stray"}), reports), "unexpected argument 'stray'"},
        {With(With(bridge, reports), {"--json", here.root() + "/other.json"}),
         "--json is given twice; give it once"},
        {With(reports, {"--tcp", Endpoint(rig.bridge.port())}),
         "--tcp needs --serial PORT as well"},
        {With(With(bridge, reports), {"--max-faults"}), "option --max-faults needs a value"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.says);
        // The case before has replaced all three files, so the passes are put back each time;
        // otherwise an error left from that case would satisfy the checks.
        std::ofstream(json, std::ios::binary) << ReadText(earlier.file("report.json"));
        std::ofstream(junit, std::ios::binary) << ReadText(earlier.file("report.xml"));
        std::ofstream(html, std::ios::binary) << ReadText(earlier.file("report.html"));
        CliProcess cli(c.args);
        REQUIRE(cli.wait());
        CHECK(cli.exitStatus() == 2);
        CHECK(cli.out() == "");
        CHECK(cli.err() == "zembrak-tester-cli: " + c.says + " (see --help)\n");
        const Fields f = ReadJson(json);
        CHECK(Field(f, "result") == "error");
        CHECK(Field(f, "exit_status") == "2");
        // The report carries the message as it stands, without the program's name in front and the
        // hint at --help behind, which belong to standard error.
        CHECK(Field(f, "pairs.0.error") == c.says);
        CHECK(ReportSays("--junit", junit) == "error");
        // The first 12 characters, such as "--baud needs", are enough to recognise the message and
        // stop before its quotes, which XML may hold in an escaped form.
        CHECK(ReadText(junit).find(c.says.substr(0, 12)) != std::string::npos);
        CHECK(ReportSays("--html", html) == "error");
    }
    // The JSON on standard output is the one report of such a run there.
    CliProcess cli(With(bridge, {"--baud", "0", "--json", "-"}));
    REQUIRE(cli.wait());
    CHECK(cli.exitStatus() == 2);
    const Fields f = ReadJson(cli.file("stdout"));
    CHECK(Field(f, "result") == "error");
    // The wrong option comes after --serial, and the port named before it still reaches the
    // report.
    CHECK(Field(f, "pairs.0.serial") == rig.pair.pathB());
}

TEST_CASE("two reports on one file, standard output included, are refused") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    const std::vector<std::string> run = {
        "--serial", rig.pair.pathB(), "--tcp", Endpoint(rig.bridge.port()), "--seconds", "1"};
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // All of these names lead to descriptor 1 or 2 of the runner, though as text they differ. Two
    // reports on one stream would run into each other, and standard error is refused for a report
    // even when it is named alone.
    const Case refused[] = {
        {{"--json", "-", "--html", "/proc/self/fd/1"},
         "--html /proc/self/fd/1 and --json - are both standard output"},
        {{"--json", "-", "--junit", "/dev/stdout"},
         "--junit /dev/stdout and --json - are both standard output"},
        {{"--junit", "/dev/fd/1", "--json", "/dev/stdout"},
         "--junit /dev/fd/1 and --json /dev/stdout are both standard output"},
        {{"--json", "/dev/stderr"}, "--json /dev/stderr is standard error"},
    };
    for (const Case& c : refused) {
        CAPTURE(c.says);
        CliProcess cli(With(run, c.args));
        REQUIRE(cli.wait());
        INFO(cli.out());
        CHECK(cli.exitStatus() == 2);
        CHECK(cli.err().rfind("zembrak-tester-cli: " + c.says, 0) == 0);
        CHECK(cli.err().find("(see --help)") != std::string::npos);
        // No result line means that the refusal came before the run and not after a second of
        // traffic.
        CHECK(cli.out().find("Result:") == std::string::npos);
    }
    // A report on standard output under another name takes it alone: the text goes to
    // standard error, as it does for --json -.
    for (const char* name : {"/proc/self/fd/1", "/dev/stdout", "-"}) {
        CAPTURE(name);
        CliProcess cli(With(run, {"--json", name, "--junit", "@DIR@/report.xml"}));
        REQUIRE(cli.wait());
        CHECK(cli.exitStatus() == 0);
        // The reader accepts standard output as one JSON report, so none of the text for people
        // has slipped in before or after it.
        const Fields f = ReadJson(cli.file("stdout"));
        CHECK(Field(f, "result") == "pass");
        CHECK(cli.err().find("Result: PASS") != std::string::npos);
    }
    CliProcess page(With(run, {"--html", "/dev/stdout", "--json", "@DIR@/report.json"}));
    REQUIRE(page.wait());
    CHECK(page.exitStatus() == 0);
    // The page taken from standard output is compared with the JSON file of the same run, so a
    // stray line in the page or a figure that differs is found.
    const ReaderResult h = CheckHtmlReport(page.file("stdout"), page.file("report.json"));
    INFO(h.errors);
    CHECK(h.status == 0);
    CHECK(page.err().find("Result: PASS") != std::string::npos);
}

TEST_CASE("no report goes into a port, a terminal, a disk or a socket") {
    PtyPair pty;
    REQUIRE_MESSAGE(pty.ok(), pty.error());
    TempDeviceRoot here;
    REQUIRE(here.ok());
    // A disk's node that no disk is behind: only the rule stands between a report and it.
    const std::string disk = here.root() + "/disk";
    // Making a device node needs a privilege, and REQUIRE fails the test without it. The node is
    // opened by nobody here: its type alone must be enough for the refusal.
    REQUIRE(::mknod(disk.c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0);
    const std::string socketPath = here.root() + "/socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    REQUIRE(listener >= 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // snprintf cuts the path to the field and ends it with a zero, so a long temporary folder
    // cannot write past the address; bind then makes the socket's file at that path.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
    REQUIRE(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    REQUIRE(::listen(listener, 1) == 0);
    const std::string closed = Endpoint(FreeLoopbackPort());
    struct Case {
        std::string option, path, is;
    };
    // The port under test is among the paths: a report written there would go out on the line as
    // data. The multiplexer counts as a terminal too, as opening it makes a new one.
    const Case cases[] = {
        {"--json", pty.pathB(), "a terminal"}, // the very port under test
        {"--junit", pty.pathA(), "a terminal"}, {"--html", "/dev/ptmx", "a terminal"},
        {"--json", disk, "a block device"},     {"--json", socketPath, "a socket"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
        CliProcess cli({"--serial", pty.pathB(), "--tcp", closed, c.option, c.path});
        REQUIRE(cli.wait());
        CHECK(cli.exitStatus() == 2);
        CHECK(cli.out() == "");
        // A prefix again, so the runner may add advice after the reason. The kind of file has to
        // be named, since "cannot write" alone would not tell a user what is wrong with the path.
        CHECK(cli.err().rfind("zembrak-tester-cli: cannot write the " +
                                  std::string(ReportWhat(c.option)) + " report to " + c.path +
                                  ": it is " + c.is,
                              0) == 0);
    }
    ::close(listener);
}
