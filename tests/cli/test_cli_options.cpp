// The runner's command line, case by case: what a script types and what the runner makes
// of it, or the one line it refuses it with.
#include "cli/cli_options.h"
#include "cli/pair_run.h"
#include "net/rfc2217.h"
#include "net/telnet_codec.h"
#include "settings_dialog/choice_tables.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

namespace {

// Builds the argv that main would receive. The program name goes in first, because inserting after
// the pointers were taken would leave them pointing at moved strings. args comes by value, so each
// pointer leads to a writable buffer that lives until the parse returns. Callers read the result
// after args is gone, so a TCliParse has to own its text. Parse({"--help"}) passes an argc of 2
// and three pointers, the last one null.
TCliParse Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zembrak-tester-cli");
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    // A C argument vector ends in a null pointer that argc does not count, hence args.size() and
    // not argv.size() in the call below.
    argv.push_back(nullptr);
    return ParseCliOptions(static_cast<int>(args.size()), argv.data());
}

// The RFC 2217 test compares the wire bytes in this form, upper-case pairs with one blank between
// them, so that a mismatch prints as readable text and not as raw control bytes.
std::string Hex(const std::string& bytes) {
    return zt_net::telnet::HexBytes(bytes);
}

// A command line the parse refuses, and words its one-line error must hold.
struct UsageCase {
    // Without the program name, which Parse puts in front.
    std::vector<std::string> args;
    // Looked for anywhere in the error, so a row may hold the full sentence or just the part that
    // tells this fault from its neighbours.
    std::string says;
};

// Runs one refused line and holds it to three rules: the action is Usage, the error contains the
// expected words, and it has no line break. All three are CHECKs and not REQUIREs, so one bad row
// neither hides its other failures nor stops the rows after it.
void CheckUsage(const UsageCase& c) {
    std::string line;
    for (const auto& a : c.args)
        line += a + " ";
    // The rows run in a loop from one place, so the joined command line is what tells a failing
    // row from the others.
    CAPTURE(line);
    const TCliParse r = Parse(c.args);
    CHECK(r.action == TCliParse::Usage);
    CHECK(r.error.find(c.says) != std::string::npos);
    CHECK(r.error.find('\n') == std::string::npos);
}

} // namespace

TEST_CASE("a single bridge takes the window's defaults") {
    const TCliParse r = Parse({"--serial", "ttyV0", "--tcp", "127.0.0.1:12345"});
    REQUIRE(r.action == TCliParse::Run);
    const TRunOptions& o = r.options;
    // The indexing below would read past the end of an empty vector, so a wrong count has to stop
    // the test here.
    REQUIRE(o.pairs.size() == 1);
    CHECK(o.pairs[0].serial == "ttyV0");
    CHECK(o.pairs[0].host == "127.0.0.1");
    CHECK(o.pairs[0].port == 12345);
    CHECK(o.baud == 1000000);
    CHECK(FrameText(o.frame) == "8N1");
    CHECK(o.flow == TRunFlow::RtsCts);
    CHECK(o.direction == TRunDirection::Both);
    CHECK(o.pace == TRunPace::Window);
    CHECK(o.seconds == 10);
    // Zero is what bytes holds when no --bytes was given. The run is then measured by the 10
    // seconds above; a line that gives both options is refused.
    CHECK(o.bytes == 0);
    CHECK(o.maxFaults == 0);
    // This tests whether a limit is present, not its value: without the option there is none at
    // all, which differs from a limit of zero. The same goes for maxLatencyMs and
    // maxAddedLatencyMs, while maxFaults is a plain number that starts at 0.
    CHECK_FALSE(o.minRate);
    CHECK_FALSE(o.maxLatencyMs);
    CHECK_FALSE(o.rfc2217);
    CHECK(o.probe);
    CHECK_FALSE(o.probeOnly);
    CHECK(o.probeSizes.empty());
    CHECK(o.probeCount == 0);
    CHECK_FALSE(o.maxAddedLatencyMs);
}

// The accepted lines come first, then the refusals. The size list keeps the order typed and
// includes both ends of the range, 1 and 4096; the table below tries 0 and 4097, one step outside
// each end.
TEST_CASE("the probe's options") {
    const TCliParse r =
        Parse({"--serial", "ttyV0", "--tcp", "127.0.0.1:5", "--probe-sizes", "1,8,4096",
               "--probe-count", "7", "--probe-only", "--max-added-latency-ms", "2.5"});
    REQUIRE(r.action == TCliParse::Run);
    CHECK(r.options.probeSizes == std::vector<uint32_t>{1, 8, 4096});
    CHECK(r.options.probeCount == 7);
    CHECK(r.options.probeOnly);
    // The fractions used in these tests, 2.5, 0.5 and 9000.5, are exact in binary, so comparing
    // with == is sound. A value such as 0.1 would depend on how both sides round.
    CHECK(*r.options.maxAddedLatencyMs == 2.5);
    const TCliParse off = Parse({"--serial", "ttyV0", "--tcp", "127.0.0.1:5", "--no-probe"});
    REQUIRE(off.action == TCliParse::Run);
    CHECK_FALSE(off.options.probe);
    // These four words are a complete, valid bridge. Every row starts from them, so the words that
    // follow are the only thing left to refuse.
    const std::string b1 = "--serial", b2 = "ttyV0", b3 = "--tcp", b4 = "127.0.0.1:5";
    // Besides the ranges, the rows cover combinations: an empty item between two commas is refused
    // and not skipped, and an option that tunes or judges the probe is refused with --no-probe,
    // just as a streaming option is with --probe-only. An option that could have no effect is
    // therefore an error and is not dropped in silence.
    const UsageCase cases[] = {
        {{b1, b2, b3, b4, "--probe-sizes", "0"},
         "--probe-sizes needs sizes in bytes from 1 to 4096"},
        {{b1, b2, b3, b4, "--probe-sizes", "4097"}, "--probe-sizes needs sizes in bytes"},
        {{b1, b2, b3, b4, "--probe-sizes", "1,,2"}, "--probe-sizes needs sizes in bytes"},
        {{b1, b2, b3, b4, "--probe-count", "0"}, "--probe-count needs a whole number from 1"},
        {{b1, b2, b3, b4, "--max-added-latency-ms", "-1"}, "--max-added-latency-ms needs"},
        {{b1, b2, b3, b4, "--probe-only", "--no-probe"}, "exclude each other"},
        {{b1, b2, b3, b4, "--no-probe", "--probe-sizes", "1"},
         "--probe-sizes needs the probe, and --no-probe leaves it out"},
        {{b1, b2, b3, b4, "--no-probe", "--max-added-latency-ms", "5"},
         "--max-added-latency-ms needs the probe"},
        {{b1, b2, b3, b4, "--probe-only", "--min-rate", "5"},
         "--min-rate applies to streaming, and --probe-only has none"},
        {{b1, b2, b3, b4, "--probe-only", "--bytes", "5"}, "--bytes applies to streaming"},
    };
    for (const UsageCase& c : cases)
        CheckUsage(c);
}

// One long line that also mixes the two spellings of a value, --serial=X and --tcp X. It gives
// --bytes and leaves out --seconds, since the two exclude each other.
TEST_CASE("every option is taken") {
    const TCliParse r = Parse({"--serial=/dev/ttyUSB0",
                               "--tcp",
                               "localhost:2001",
                               "--baud",
                               "115200",
                               "--frame",
                               "7E2",
                               "--flow",
                               "xonxoff",
                               "--direction",
                               "serial-to-tcp",
                               "--bytes",
                               "100000",
                               "--interval",
                               "0.5",
                               "--pace",
                               "max",
                               "--json",
                               "-",
                               "--junit",
                               "r.xml",
                               "--min-rate",
                               "9000.5",
                               "--max-faults",
                               "3",
                               "--max-latency-ms",
                               "25",
                               "--rfc2217",
                               "--pair",
                               "ttyS1=10.0.0.2:4001",
                               "--pair",
                               "COM7=h:1"});
    REQUIRE(r.action == TCliParse::Run);
    const TRunOptions& o = r.options;
    // The --serial and --tcp bridge comes first and the --pair entries follow in the order typed,
    // which the indexes below rely on.
    REQUIRE(o.pairs.size() == 3);
    CHECK(o.pairs[0].serial == "/dev/ttyUSB0");
    CHECK(o.pairs[0].host == "localhost");
    CHECK(o.pairs[1].serial == "ttyS1");
    CHECK(o.pairs[1].host == "10.0.0.2");
    CHECK(o.pairs[1].port == 4001);
    CHECK(o.pairs[2].serial == "COM7");
    CHECK(o.baud == 115200);
    CHECK(o.frame.dataBits == 7);
    CHECK(o.frame.parity == 'E');
    // Stop bits are counted in halves so that 1.5 stays a whole number: 1 is 2, 1.5 is 3, and the
    // 2 of 7E2 is 4.
    CHECK(o.frame.stopHalves == 4);
    CHECK(o.flow == TRunFlow::XonXoff);
    CHECK(o.direction == TRunDirection::SerialToTcp);
    CHECK(o.bytes == 100000);
    CHECK(o.interval == 0.5);
    CHECK(o.pace == TRunPace::Max);
    CHECK(o.jsonPath == "-");
    CHECK(o.junitPath == "r.xml");
    CHECK(*o.minRate == 9000.5);
    CHECK(o.maxFaults == 3);
    CHECK(*o.maxLatencyMs == 25);
    CHECK(o.rfc2217);
}

TEST_CASE("pairs alone need no --serial") {
    const TCliParse r = Parse({"--pair", "a=127.0.0.1:1", "--pair", "b=127.0.0.1:2"});
    REQUIRE(r.action == TCliParse::Run);
    CHECK(r.options.pairs.size() == 2);
}

TEST_CASE("help and version") {
    CHECK(Parse({"--help"}).action == TCliParse::Help);
    CHECK(Parse({"--version"}).action == TCliParse::Version);
    // A --serial without --tcp is refused on its own, so this shows that --help wins over a line
    // that is otherwise incomplete.
    CHECK(Parse({"--serial", "x", "--help"}).action == TCliParse::Help);
}

// Most rows add one fault to a valid bridge. Some rows quote nearly the whole message, since its
// exact wording, such as the position of a bad character, is what they pin down.
TEST_CASE("bad usage gives one line naming the fault") {
    const std::string b1 = "--serial", b2 = "ttyV0", b3 = "--tcp", b4 = "127.0.0.1:5";
    const UsageCase cases[] = {
        {{}, "no bridge given"},
        {{b1, b2}, "--serial needs --tcp"},
        {{b3, b4}, "--tcp needs --serial"},
        {{b1, b2, b3, "127.0.0.1"}, "--tcp needs HOST:PORT"},
        {{b1, b2, b3, "127.0.0.1:0"}, "--tcp needs HOST:PORT"},
        {{b1, b2, b3, "127.0.0.1:65536"}, "--tcp needs HOST:PORT"},
        {{b1, b2, b3, ":80"}, "--tcp needs HOST:PORT"},
        // inet_aton would take what comes before the blank and connect to 127.0.0.1.
        {{b1, b2, b3, "127.0.0.1 <script>:80"},
         "--tcp '127.0.0.1 <script>:80': the host holds a blank (character 10 of 18), which no "
         "host name or address has"},
        {{b1, b2, b3, "127.0.0.1\t:80"}, "the host holds a tab \\t (character 10 of 10)"},
        {{b1, b2, b3, "dev\x1b[2J:80"}, "the host holds a control character \\x1b"},
        {{"--pair", "ttyV0=local host:80"}, "--pair 'ttyV0=local host:80': the host holds a blank"},
        {{"--loopback", "tcp", "127.0.0.1 :80"},
         "--loopback tcp '127.0.0.1 :80': the host holds a blank (character 10 of 10)"},
        {{b1, b2, b3, b4, "--bogus"}, "unknown option --bogus"},
        {{b1, b2, b3, b4, "-x"}, "unknown option -x"},
        {{b1, b2, b3, b4, "--baud"}, "option --baud needs a value"},
        {{b1, b2, b3, b4, "--baud", "fast"}, "--baud needs a positive whole number"},
        {{b1, b2, b3, b4, "--baud", "0"}, "--baud needs a positive whole number"},
        {{b1, b2, b3, b4, "--baud", "-9600"}, "--baud needs a positive whole number"},
        {{b1, b2, b3, b4, "--frame", "9N1"}, "--frame needs data bits 5-8"},
        {{b1, b2, b3, b4, "--frame", "8X1"}, "--frame needs data bits 5-8"},
        {{b1, b2, b3, b4, "--frame", "8N3"}, "--frame needs data bits 5-8"},
        {{b1, b2, b3, b4, "--flow", "dsr"}, "--flow takes rtscts, xonxoff or none"},
        {{b1, b2, b3, b4, "--direction", "up"}, "--direction takes both"},
        {{b1, b2, b3, b4, "--seconds", "0"}, "written as a plain decimal such as 2 or 0.5"},
        {{b1, b2, b3, b4, "--seconds", "1e3"}, "--seconds needs a number of seconds above 0"},
        {{b1, b2, b3, b4, "--seconds", "1e-9"}, "(no sign, no exponent), not '1e-9'"},
        {{b1, b2, b3, b4, "--min-rate", "-1"}, "--min-rate needs bytes per second written as"},
        {{b1, b2, b3, b4, "--seconds", "5", "--bytes", "10"}, "exclude each other"},
        {{b1, b2, b3, b4, "--interval", "0.01"}, "--interval needs a number of seconds"},
        {{b1, b2, b3, b4, "--pace", "fast"}, "--pace takes window or max"},
        {{b1, b2, b3, b4, "--junit", "-"}, "--junit needs a file name"},
        {{b1, b2, b3, b4, "--max-faults", "x"}, "--max-faults needs a whole number"},
        {{b1, b2, b3, b4, "--max-latency-ms", "0"}, "--max-latency-ms needs milliseconds above 0"},
        {{b1, b2, b3, b4, "--pair", "ttyS1"}, "--pair needs PORT=HOST:PORT"},
        {{b1, b2, b3, b4, "--pair", "ttyV0=127.0.0.1:6"}, "serial port ttyV0 is named twice"},
        {{b1, b2, b3, b4, "extra"}, "unexpected argument 'extra'"},
        // A single value given twice would silently pair or judge with the last one.
        {{b1, b2, b3, b4, b1, "ttyV1"}, "--serial is given twice"},
        {{b1, b2, b3, b4, b3, "127.0.0.1:6"}, "--tcp is given twice"},
        {{b1, b2, b3, b4, "--tcp=127.0.0.1:5"}, "--tcp is given twice"},
        {{b1, b2, b3, b4, "--json", "a", "--json", "b"}, "--json is given twice"},
        {{b1, b2, b3, b4, "--junit", "a", "--junit", "b"}, "--junit is given twice"},
        {{b1, b2, b3, b4, "--baud", "9600", "--baud", "9600"}, "--baud is given twice"},
        {{b1, b2, b3, b4, "--seconds", "1", "--seconds", "2"}, "--seconds is given twice"},
        {{b1, b2, b3, b4, "--max-faults", "1", "--max-faults", "2"}, "--max-faults is given twice"},
        {{b1, b2, b3, b4, "--rfc2217", "--rfc2217"}, "--rfc2217 is given twice"},
        {{b1, b2, b3, b4, "--rfc2217=yes"}, "--rfc2217"},
        {{b1, b2, b3, b4, "--pair", "ttyV1=127.0.0.1:5"}, "the bridge 127.0.0.1:5 is named twice"},
        {{"--pair", "a=[::1]:5", "--pair", "b=[::1]:5"}, "the bridge [::1]:5 is named twice"},
        // Two reports in one file: the second would overwrite the first.
        {{b1, b2, b3, b4, "--json", "o", "--junit", "o"}, "--json and --junit both name o"},
        {{b1, b2, b3, b4, "--json", "o", "--junit", "./o"}, "--json and --junit both name ./o"},
        {{b1, b2, b3, b4, "--json", "/t//o", "--junit", "/t/./o"}, "both name /t/./o"},
    };
    for (const UsageCase& c : cases)
        CheckUsage(c);
}

// A refusal must not end the collecting: the parse still returns the report paths and entries it
// could read, also those typed after the fault. Each row is refused for some reason, and the test
// looks at what was gathered besides the error.
TEST_CASE("a refused line still names its reports and entries, for the error report") {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> reports; // option=path
        // A part that was not given or could not be read stays empty, and the port is then 0.
        std::vector<std::string> entries; // serial|host|port
    };
    // In the first row the reports stand after the bad --baud and are still found. --jun works
    // because a unique beginning of a long option is enough. An empty path, or "-" for JUnit,
    // gives no report. A --tcp value without a port lands whole in the host, and a --pair value
    // that does not split lands whole in the serial name. In the fourth row the --tcp entry comes
    // before the plug although it was typed after it.
    const Case cases[] = {
        {{"--serial", "ttyV0", "--tcp", "127.0.0.1:5", "--baud", "9600x", "--json", "r.json",
          "--junit", "r.xml", "--html", "r.html"},
         {"--json=r.json", "--junit=r.xml", "--html=r.html"},
         {"ttyV0|127.0.0.1|5"}},
        // Past a stray word and an unknown option, and in every spelling getopt takes.
        {{"--serial=ttyV0", "stray", "--bogus", "--json=a.json", "--jun", "b.xml"},
         {"--json=a.json", "--junit=b.xml"},
         {"ttyV0||0"}},
        // Given twice, both; "-" only for the JSON, which may go to standard output.
        {{"--json", "-", "--json", "b.json", "--junit", "-", "--html", ""},
         {"--json=-", "--json=b.json"},
         {}},
        // "--" ends the options; a plug's second word is its place, not a stray word.
        {{"--loopback", "serial", "ttyV1", "--tcp", "no-port", "--", "--json", "x.json"},
         {},
         {"|no-port|0", "ttyV1||0"}},
        {{"--pair", "ttyV2=127.0.0.1:7", "--pair", "broken", "--max-faults"},
         {},
         {"ttyV2|127.0.0.1|7", "broken||0"}},
    };
    for (const Case& c : cases) {
        const TCliParse r = Parse(c.args);
        // The rows do not state the error they expect, so a failure shows which refusal the parser
        // gave.
        CAPTURE(r.error);
        REQUIRE(r.action == TCliParse::Usage);
        // Joined into strings so that one comparison of two vectors checks content, count and
        // order together, and a failure prints readable entries.
        std::vector<std::string> reports, entries;
        for (const TCliReportPath& p : r.reports)
            reports.push_back(p.option + "=" + p.path);
        for (const TRunPair& p : r.options.pairs)
            entries.push_back(p.serial + "|" + p.host + "|" + std::to_string(p.port));
        CHECK(reports == c.reports);
        CHECK(entries == c.entries);
    }
}

// Only the option values ignore case here; the option names stay in lower case. The result is the
// same enum value however the word was typed, as with RTSCTS and XonXoff.
TEST_CASE("keywords are taken in any case, as the frame is") {
    const TCliParse r = Parse({"--serial", "ttyV0", "--tcp", "127.0.0.1:5", "--flow", "RTSCTS",
                               "--direction", "Serial-To-TCP", "--pace", "MAX", "--frame", "8n1"});
    REQUIRE(r.action == TCliParse::Run);
    CHECK(r.options.flow == TRunFlow::RtsCts);
    CHECK(r.options.direction == TRunDirection::SerialToTcp);
    CHECK(r.options.pace == TRunPace::Max);
    CHECK(Parse({"--serial", "ttyV0", "--tcp", "127.0.0.1:5", "--flow", "XonXoff"}).options.flow ==
          TRunFlow::XonXoff);
}

// The comparison works on the text of the path: repeated slashes and "." steps drop out, so a//./o
// equals a/o, while a leading slash still counts, so o and /o differ. The conflict check between
// --json and --junit rests on this, because the later report would replace the earlier one.
TEST_CASE("report paths are one file when the system would take them as one") {
    CHECK(SameReportPath("o", "./o"));
    CHECK(SameReportPath("a/o", "a//./o"));
    CHECK(SameReportPath("/t/o", "//t/o"));
    CHECK_FALSE(SameReportPath("o", "/o"));
    CHECK_FALSE(SameReportPath("a/o", "b/o"));
    // "-" alone means standard output, and only for the JSON. "-x" is an ordinary file name here,
    // taken as the value of --junit although it starts with a dash, so the two do not collide.
    CHECK(Parse({"--serial", "ttyV0", "--tcp", "127.0.0.1:5", "--json", "-", "--junit", "-x"})
              .action == TCliParse::Run);
    // A report not asked for has no file to share, also with a path that names the folder
    // itself; that path is refused where the report is opened, in words that fit it.
    for (const char* option : {"--junit", "--html"})
        for (const char* path : {".", "./"}) {
            CAPTURE(option);
            CAPTURE(path);
            const TCliParse r = Parse({"--loopback", "serial", "ttyV0", option, path});
            // An empty error means that the line was not refused, whichever of the two options
            // carries the odd path.
            CHECK(r.error == "");
        }
}

// Covers the text form of a frame in both directions: ParseFrame for reading, and FrameText at the
// end for writing.
TEST_CASE("frames") {
    struct Case {
        const char* text;
        // When this is false, the three values after it are fillers that are not compared.
        bool ok;
        int bits;
        char parity;
        int halves;
    };
    // A lower-case parity letter comes out in upper case, so 7e2 gives 'E'. The stop bits must be
    // spelled 1, 1.5 or 2: 8N1.0 is refused although its number would be valid.
    const Case cases[] = {
        {"8N1", true, 8, 'N', 2},
        {"5O1.5", true, 5, 'O', 3},
        {"7e2", true, 7, 'E', 4},
        {"6M1", true, 6, 'M', 2},
        {"8S2", true, 8, 'S', 4},
        {"4N1", false, 0, 0, 0},
        {"8N", false, 0, 0, 0},
        {"8N1.0", false, 0, 0, 0},
        {"8NN", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        // The shape is right, but no UART has such a frame.
        {"8N1.5", false, 0, 0, 0},
        {"7E1.5", false, 0, 0, 0},
        {"5N2", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.text);
        TRunFrame f;
        REQUIRE(ParseFrame(c.text, f) == c.ok);
        // After a refusal the contents of f are not part of what is tested, so callers should not
        // read it then.
        if (!c.ok) continue;
        CHECK(f.dataBits == c.bits);
        CHECK(f.parity == c.parity);
        CHECK(f.stopHalves == c.halves);
    }
    // The way back from halves to text: 3 halves are written as 1.5.
    CHECK(FrameText({5, 'O', 3}) == "5O1.5");
}

TEST_CASE("a pair splits at its last '=' and its last ':'") {
    // One object serves all the calls, so each successful parse has to overwrite what the one
    // before it left.
    TRunPair p;
    REQUIRE(ParsePairSpec("/tmp/a=b/dev/ttyB=127.0.0.1:7", p));
    CHECK(p.serial == "/tmp/a=b/dev/ttyB");
    CHECK(p.host == "127.0.0.1");
    REQUIRE(ParsePairSpec("ttyB=::1:7", p));
    CHECK(p.serial == "ttyB");
    CHECK(p.host == "::1");
    CHECK(p.port == 7);
    // Host and port are fine here; the empty serial name alone is enough to refuse the pair.
    CHECK_FALSE(ParsePairSpec("=127.0.0.1:7", p));
    // An IPv6 address in brackets keeps them, so that every report shows it as typed.
    REQUIRE(ParsePairSpec("ttyB=[::1]:7", p));
    CHECK(p.host == "[::1]");
    CHECK(p.port == 7);
}

TEST_CASE("loopback plugs, alone, several and beside bridges") {
    // A plug takes two words, its kind and its place. The kind may be joined with '=', and the
    // place is then still the next word. The kind is read in any case, as TCP shows.
    const TCliParse r =
        Parse({"--loopback", "tcp", "127.0.0.1:4001", "--loopback=serial", "ttyV1", "--pair",
               "ttyV0=127.0.0.1:4002", "--loopback", "TCP", "[::1]:4003"});
    REQUIRE(r.action == TCliParse::Run);
    const auto& p = r.options.pairs;
    REQUIRE(p.size() == 4);
    // In the order given, as the reports number them.
    CHECK(p[0].mode == TRunMode::LoopbackTcp);
    CHECK(p[0].host == "127.0.0.1");
    CHECK(p[0].port == 4001);
    // A plug has one end only, so the side it lacks stays empty: no serial name for a TCP plug, no
    // host for a serial one.
    CHECK(p[0].serial.empty());
    CHECK(p[1].mode == TRunMode::LoopbackSerial);
    CHECK(p[1].serial == "ttyV1");
    CHECK(p[1].host.empty());
    CHECK(p[2].mode == TRunMode::Bridge);
    CHECK(p[3].host == "[::1]");
    // The line gives no --direction, so the options hold Both. For a bridge that means two
    // streams, while each plug has its single round trip whatever the options say.
    CHECK(PairDirections(r.options, p[2]).size() == 2);
    CHECK(PairDirections(r.options, p[0]) == std::vector{TRunDirection::TcpRoundTrip});
    CHECK(PairDirections(r.options, p[1]) == std::vector{TRunDirection::SerialRoundTrip});
    CHECK(std::string(DirectionName(TRunDirection::TcpRoundTrip)) == "tcp-round-trip");
    CHECK(std::string(ModeName(p[1].mode)) == "loopback-serial");
}

TEST_CASE("a sweep's lists, and the standard rates are the settings dialog's table") {
    const TCliParse r = Parse({"--serial", "ttyV0", "--tcp", "127.0.0.1:5", "--rfc2217", "--sweep",
                               "--rates", "9600,115200", "--frames", "8N1,8e1,7O2", "--fail-fast"});
    REQUIRE(r.action == TCliParse::Run);
    // The sweep is present only when --sweep was given, so it has to be checked before it is
    // dereferenced.
    REQUIRE(r.options.sweep);
    CHECK(r.options.sweep->rates == std::vector<uint32_t>{9600, 115200});
    REQUIRE(r.options.sweep->frames.size() == 3);
    // Reads 8e1 back as 8E1: a step is kept as a parsed frame and not as the text typed.
    CHECK(FrameText(r.options.sweep->frames[1]) == "8E1");
    CHECK(FrameText(r.options.sweep->frames[2]) == "7O2");
    CHECK(r.options.sweep->failFast);
    // Here --rfc2217 sets the device at each step, so nothing claims that it follows by itself.
    CHECK_FALSE(r.options.sweep->deviceFollows);

    // A rate or frame named twice is one step.
    const TCliParse twice = Parse({"--loopback", "serial", "ttyV0", "--sweep", "--rates",
                                   "9600,115200,9600,115200", "--frames", "8N1,8n1,8N2"});
    REQUIRE(twice.action == TCliParse::Run);
    // The first mention keeps its place and later ones are dropped. Frames are compared by value,
    // so 8n1 repeats 8N1 and only 8N2 adds a second step.
    CHECK(twice.options.sweep->rates == std::vector<uint32_t>{9600, 115200});
    CHECK(twice.options.sweep->frames.size() == 2);

    std::vector<uint32_t> table;
    // The table has no stored length; a row with an empty Text ends it, so that row must stay
    // last.
    for (const TStringDword* row = BaudRateTable; !row->Text.empty(); ++row)
        table.push_back(row->Value);
    std::vector<uint32_t> standard;
    REQUIRE(ParseRateList("standard", standard));
    CHECK(standard == table);
    // The comparison above would also pass if the table itself lost rows, so its first and last
    // rates are fixed here as numbers.
    CHECK(standard.front() == 9600);
    CHECK(standard.back() == 3000000);

    // Without lists a sweep is the one step of --baud and --frame.
    const TCliParse one = Parse({"--loopback", "serial", "ttyV0", "--sweep", "--baud", "19200"});
    REQUIRE(one.action == TCliParse::Run);
    CHECK(one.options.sweep->rates == std::vector<uint32_t>{19200});
    CHECK(FrameText(one.options.sweep->frames.at(0)) == "8N1");
    // A plug on the PC's own port has no device to set.
    CHECK_FALSE(one.options.rfc2217);
    // A bridge sweep needs one of two assurances, --rfc2217 or --device-follows. This line has
    // only the second and is accepted.
    const TCliParse follows = Parse({"--serial", "ttyV0", "--tcp", "127.0.0.1:5", "--sweep",
                                     "--device-follows", "--rates", "standard"});
    REQUIRE(follows.action == TCliParse::Run);
    CHECK(follows.options.sweep->deviceFollows);
}

// Same scheme as the other refusal tables, for lines that mix plugs, bridges and sweeps.
TEST_CASE("loopback and sweep misuse gives one line naming the fault") {
    const std::string b1 = "--serial", b2 = "ttyV0", b3 = "--tcp", b4 = "127.0.0.1:5";
    // What counts is whether an option was typed, not whether its value would matter: --direction
    // both is refused with plugs alone although it is the default, and --baud 9600 clashes with
    // --rates 9600 although they agree. A word that looks like an option is not taken as a plug's
    // place, hence "serial --seconds". A port or address is also unique across kinds, so a serial
    // plug may not reuse a bridge's port. A trailing comma is an empty item and refuses the list.
    const UsageCase cases[] = {
        {{"--loopback", "tcp"}, "--loopback needs tcp HOST:PORT or serial PORT"},
        {{"--loopback", "udp", "h:1"}, "--loopback needs tcp HOST:PORT or serial PORT, not 'udp'"},
        {{"--loopback", "tcp", "h"}, "not 'tcp h'"},
        {{"--loopback", "serial", "--seconds"}, "not 'serial --seconds'"},
        {{"--loopback", "tcp", "h:1", "--loopback", "tcp", "h:1"}, "the bridge h:1 is named twice"},
        {{b1, b2, b3, b4, "--loopback", "serial", "ttyV0"}, "serial port ttyV0 is named twice"},
        {{b1, b2, b3, b4, "--sweep"}, "--sweep has to set the device at each step: add --rfc2217"},
        {{"--loopback", "tcp", "h:1", "--sweep"}, "or --device-follows if it follows"},
        {{b1, b2, b3, b4, "--rates", "9600"}, "--rates belongs to a sweep; add --sweep"},
        {{b1, b2, b3, b4, "--frames", "8N1"}, "--frames belongs to a sweep; add --sweep"},
        {{b1, b2, b3, b4, "--fail-fast"}, "--fail-fast belongs to a sweep"},
        {{b1, b2, b3, b4, "--device-follows"}, "--device-follows belongs to a sweep"},
        {{b1, b2, b3, b4, "--rfc2217", "--sweep", "--rates", "9600,,19200"}, "--rates needs rates"},
        {{b1, b2, b3, b4, "--rfc2217", "--sweep", "--rates", "0"}, "--rates needs rates"},
        {{b1, b2, b3, b4, "--rfc2217", "--sweep", "--rates", "fast"}, "not 'fast'"},
        {{b1, b2, b3, b4, "--rfc2217", "--sweep", "--frames", "8N1,9N1"}, "--frames needs frames"},
        {{b1, b2, b3, b4, "--rfc2217", "--sweep", "--frames", "8N1,"}, "--frames needs frames"},
        {{b1, b2, b3, b4, "--rfc2217", "--sweep", "--baud", "9600", "--rates", "9600"},
         "--baud and --rates exclude each other"},
        {{b1, b2, b3, b4, "--rfc2217", "--sweep", "--frame", "8N1", "--frames", "8N1"},
         "--frame and --frames exclude each other"},
        {{b1, b2, b3, b4, "--rfc2217", "--sweep", "--sweep"}, "--sweep is given twice"},
        {{b1, b2, b3, b4, "--rfc2217", "--sweep", "--rates", "1", "--rates", "2"},
         "--rates is given twice"},
        {{b1, b2, b3, b4, "--rfc2217", "--sweep", "--frames", "8N1,8N1.5"},
         "--frames 8N1.5: 1.5 stop bits go only with 5 data bits"},
        {{b1, b2, b3, b4, "--frame", "5N2"}, "--frame 5N2: 5 data bits go with 1 or 1.5 stop bits"},
        // Options that would apply to no entry, yet be recorded as used.
        {{"--loopback", "serial", "ttyV0", "--direction", "tcp-to-serial"},
         "--direction applies to bridges, and only loopback plugs are given"},
        {{"--loopback", "tcp", "h:1", "--direction", "both"}, "--direction applies to bridges"},
        {{"--loopback", "serial", "ttyV0", "--rfc2217"},
         "--rfc2217 sets a device over its TCP side, and no entry has one"},
    };
    for (const UsageCase& c : cases)
        CheckUsage(c);
}

TEST_CASE("every frame a sweep can ask for reaches the device as RFC 2217 SET commands") {
    // Each part of the frame on its own, with the value RFC 2217 gives it; every combination
    // is asked for as the sweep asks for it: typed, made into the runner's DCB, encoded.
    const struct {
        char letter;
        const char* value;
    } parities[] = {{'N', "01"}, {'O', "02"}, {'E', "03"}, {'M', "04"}, {'S', "05"}};
    // The values do not follow the size: 2 stop bits are 02 and 1.5 are 03, so they cannot be
    // worked out from the count of halves.
    const struct {
        const char* text;
        const char* value;
    } stops[] = {{"1", "01"}, {"1.5", "03"}, {"2", "02"}};
    // Four data sizes, five parities and three stop sizes give 60 texts. 40 are valid frames, two
    // stop sizes for each size and parity, and the other 20 must be refused by the list parser.
    for (int bits = 5; bits <= 8; ++bits)
        for (const auto& parity : parities)
            for (const auto& stop : stops) {
                const std::string typed = std::to_string(bits) + parity.letter + stop.text;
                CAPTURE(typed);
                std::vector<TRunFrame> frames;
                // 1.5 stop bits go with 5 data bits alone, and 5 data bits never with 2.
                const bool uart = (std::string(stop.text) == "1.5") == (bits == 5) ||
                                  (bits == 5 && std::string(stop.text) == "1");
                REQUIRE(ParseFrameList(typed, frames) == uart);
                if (!uart) continue;
                TRunOptions o;
                o.baud = 115200;
                o.frame = frames.at(0);
                // Without flow control the last command, 05, carries the value 01. Another flow
                // setting would change the end of the expected bytes.
                o.flow = TRunFlow::None;
                zt_net::rfc2217::TComPortSettings s;
                // The conversion returns the reason it failed, so an empty string means success
                // and s may be used.
                REQUIRE(zt_net::rfc2217::SettingsFromDcb(RunnerDcb(o), s) == "");
                std::string wire;
                for (const auto& c : zt_net::rfc2217::SetupCommands(s, false))
                    wire += zt_net::rfc2217::Encode(c);
                // Each command is framed by FF FA 2C and FF F0, in the order rate, data size,
                // parity, stop size, flow control. The rate is four bytes, highest first: 115200
                // is 0x0001C200, hence 00 01 C2 00. The data size is a single digit from 5 to 8,
                // so a 0 in front completes its hex pair. No value here is FF, which Telnet would
                // have to send doubled.
                CHECK(Hex(wire) == std::string("FF FA 2C 01 00 01 C2 00 FF F0 ") + "FF FA 2C 02 0" +
                                       std::to_string(bits) + " FF F0 " + "FF FA 2C 03 " +
                                       parity.value + " FF F0 " + "FF FA 2C 04 " + stop.value +
                                       " FF F0 " + "FF FA 2C 05 01 FF F0");
            }
}

// The test pattern uses all eight bits of a byte, so fewer than 8 data bits lose part of it, while
// parity and stop bits do no harm: 8E2 crosses. XON/XOFF takes 0x11 and 0x13 out of the stream as
// its own signals, which is why it fails even at 8N1.
TEST_CASE("lines the pattern cannot cross are named with the reason, before any run") {
    const struct {
        TRunFrame frame;
        TRunFlow flow;
        const char* says; // empty: the pattern crosses
    } rows[] = {
        {{8, 'N', 2}, TRunFlow::RtsCts, ""},
        {{8, 'E', 4}, TRunFlow::None, ""},
        {{7, 'E', 2},
         TRunFlow::RtsCts,
         "7E1 cannot carry the 8-bit test pattern: 7 data bits drop the top bits of its bytes"},
        {{6, 'N', 2}, TRunFlow::None, "6N1 cannot carry the 8-bit test pattern"},
        {{5, 'N', 3}, TRunFlow::None, "5N1.5 cannot carry the 8-bit test pattern"},
        {{8, 'N', 2},
         TRunFlow::XonXoff,
         "XON/XOFF flow control cannot carry the binary test pattern: its 0x11 and 0x13 bytes"},
    };
    for (const auto& row : rows) {
        CAPTURE(FrameText(row.frame));
        CAPTURE(FlowName(row.flow));
        const std::string why = PatternBarrier(row.frame, row.flow);
        // An empty text is the beginning of every string, so the prefix check below would accept
        // any reason for a line that should cross. Those rows need a check of their own.
        if (*row.says == 0)
            CHECK(why.empty());
        else
            CHECK(why.rfind(row.says, 0) == 0);
    }
}

// A round trip from value to word to value. The lists are written out by hand, so a new flow, pace
// or direction is tested only once it is added here.
TEST_CASE("each keyword option reads and writes its words from one table") {
    // Every word a report writes is read back by the parser as the same value.
    for (TRunFlow f : {TRunFlow::RtsCts, TRunFlow::XonXoff, TRunFlow::None}) {
        const TCliParse r =
            Parse({"--loopback", "serial", "ttyV0", "--flow", std::string(FlowName(f))});
        REQUIRE(r.action == TCliParse::Run);
        CHECK(r.options.flow == f);
    }
    for (TRunPace p : {TRunPace::Window, TRunPace::Max}) {
        const TCliParse r =
            Parse({"--loopback", "serial", "ttyV0", "--pace", std::string(PaceName(p))});
        REQUIRE(r.action == TCliParse::Run);
        CHECK(r.options.pace == p);
    }
    // This loop needs a real bridge, because --direction is refused when only plugs are given.
    for (TRunDirection d :
         {TRunDirection::Both, TRunDirection::TcpToSerial, TRunDirection::SerialToTcp}) {
        const TCliParse r = Parse({"--serial", "ttyV0", "--tcp", "127.0.0.1:5", "--direction",
                                   std::string(DirectionName(d))});
        REQUIRE(r.action == TCliParse::Run);
        CHECK(r.options.direction == d);
    }
    // A loopback's direction is a report's word only: no one types it.
    CheckUsage({{"--serial", "ttyV0", "--tcp", "127.0.0.1:5", "--direction", "tcp-round-trip"},
                "--direction takes both, tcp-to-serial or serial-to-tcp, not 'tcp-round-trip'"});
    CHECK(std::string(ModeName(TRunMode::LoopbackSerial)) == "loopback-serial");
}

// Reads the usage text itself, so an option that is listed but unknown to the parser, or a
// description out of line, fails here.
TEST_CASE("the usage lists options the parser takes, each text in one column") {
    // Counted from 0, as find returns it.
    const size_t column = 26;
    std::vector<std::string> lines;
    const std::string usage = CliUsage();
    // Starts at the Bridge heading, the + 1 skipping the line break that the search matched, and
    // moves from line start to line start. An empty line ends the listing, so the options must
    // stay in one block with no gap and an empty line after it.
    for (size_t i = usage.find("\nBridge:\n") + 1; usage[i] != '\n'; i = usage.find('\n', i) + 1)
        lines.push_back(usage.substr(i, usage.find('\n', i) - i));
    REQUIRE(lines.size() > 1);
    CHECK(lines.back() == "  --help, --version");
    for (const std::string& line : lines) {
        CAPTURE(line);
        if (line[0] != ' ') continue; // a heading
        // words is where the option's own words end, at the first double blank after the two of
        // indent. text is 2 on a line that names an option and larger on one that continues the
        // description above, which then has to start at the column.
        const size_t words = line.find("  ", 2), text = line.find_first_not_of(' ');
        if (text > 2) {
            CHECK(text == column);
            continue;
        }
        // Text at the column, or three blanks after words that reach it; the options without
        // a text of their own share the last line.
        const size_t after = line.find_first_not_of(' ', words);
        if (words == std::string::npos)
            CHECK(line == lines.back());
        else
            CHECK((after == column || (words >= column && after == words + 3)));
        // Takes the first name only, up to a blank or comma: "  --help, --version" gives --help.
        const std::string name = line.substr(2, line.find_first_of(" ,", 2) - 2);
        CAPTURE(name);
        // Most options alone make an incomplete line and are refused for a missing value or
        // bridge. That is fine here; only an error that begins with "unknown option" shows that
        // the parser does not have the name.
        CHECK(Parse({name}).error.rfind("unknown option", 0) == std::string::npos);
    }
}
