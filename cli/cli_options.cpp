#include "cli/cli_options.h"

#include "net/resolve.h"
#include "settings_dialog/choice_tables.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace {

enum : int {
    kSerial = 256,
    kBaud,
    kFrame,
    kFlow,
    kTcp,
    kDirection,
    kSeconds,
    kBytes,
    kInterval,
    kPace,
    kJson,
    kJunit,
    kHtml,
    kMinRate,
    kMaxFaults,
    kMaxLatency,
    kRfc2217,
    kSweep,
    kRates,
    kFrames,
    kFailFast,
    kDeviceFollows,
    kWindow,
    // Repeatable from here on.
    kPair,
    kLoopback,
    kHelp,
    kVersion,
};

const option kLongOptions[] = {
    {"serial", required_argument, nullptr, kSerial},
    {"baud", required_argument, nullptr, kBaud},
    {"frame", required_argument, nullptr, kFrame},
    {"flow", required_argument, nullptr, kFlow},
    {"tcp", required_argument, nullptr, kTcp},
    {"direction", required_argument, nullptr, kDirection},
    {"seconds", required_argument, nullptr, kSeconds},
    {"bytes", required_argument, nullptr, kBytes},
    {"interval", required_argument, nullptr, kInterval},
    {"pace", required_argument, nullptr, kPace},
    {"json", required_argument, nullptr, kJson},
    {"junit", required_argument, nullptr, kJunit},
    {"html", required_argument, nullptr, kHtml},
    {"min-rate", required_argument, nullptr, kMinRate},
    {"max-faults", required_argument, nullptr, kMaxFaults},
    {"max-latency-ms", required_argument, nullptr, kMaxLatency},
    {"rfc2217", no_argument, nullptr, kRfc2217},
    {"sweep", no_argument, nullptr, kSweep},
    {"rates", required_argument, nullptr, kRates},
    {"frames", required_argument, nullptr, kFrames},
    {"fail-fast", no_argument, nullptr, kFailFast},
    {"device-follows", no_argument, nullptr, kDeviceFollows},
    {"window", required_argument, nullptr, kWindow},
    {"pair", required_argument, nullptr, kPair},
    {"loopback", required_argument, nullptr, kLoopback},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

const char* OptionName(int code) {
    for (const option& o : kLongOptions)
        if (o.val == code) return o.name;
    return "";
}

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool ParseUnsigned(const std::string& s, uint64_t max, uint64_t& value) {
    if (!AllDigits(s) || s.size() > 19) return false;
    value = std::strtoull(s.c_str(), nullptr, 10);
    return value <= max;
}

// A plain decimal number: digits with at most one point, no sign, no exponent, finite.
bool ParsePositive(const std::string& s, double& value, bool zeroAllowed = false) {
    if (s.empty() || s.size() > 32) return false;
    int points = 0;
    for (char c : s) {
        if (c == '.')
            ++points;
        else if (c < '0' || c > '9')
            return false;
    }
    if (points > 1 || s == ".") return false;
    value = std::strtod(s.c_str(), nullptr);
    return std::isfinite(value) && (zeroAllowed ? value >= 0 : value > 0);
}

// The side --loopback names, the first of its two words.
const TWord<TRunMode> kLoopbackWords[] = {{"tcp", TRunMode::LoopbackTcp},
                                          {"serial", TRunMode::LoopbackSerial}};

// What the decimal options take, said once for all their messages.
std::string DecimalWanted(const std::string& option, const std::string& what,
                          const std::string& arg) {
    return option + " needs " + what +
           " written as a plain decimal such as 2 or 0.5 (no sign, no exponent), not '" + arg + "'";
}

// One path for the reports: "o", "./o" and "a//o" name the same file as "o" and "a/o".
std::string PathText(const std::string& path) {
    std::string out = !path.empty() && path[0] == '/' ? "/" : "";
    size_t i = 0;
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(i, slash - i);
        if (!part.empty() && part != ".") {
            if (!out.empty() && out.back() != '/') out += '/';
            out += part;
        }
        i = slash + 1;
    }
    return out;
}

} // namespace

std::string PatternBarrier(const TRunFrame& frame, TRunFlow flow) {
    if (frame.dataBits < 8)
        return FrameText(frame) +
               " cannot carry the 8-bit test pattern: " + std::to_string(frame.dataBits) +
               " data bits drop the top bits of its bytes";
    if (flow == TRunFlow::XonXoff)
        return "XON/XOFF flow control cannot carry the binary test pattern: its 0x11 and 0x13 "
               "bytes would be taken as flow-control signals";
    return {};
}

bool SameReportPath(const std::string& a, const std::string& b) {
    return PathText(a) == PathText(b);
}

bool ParseFrame(const std::string& text, TRunFrame& frame, std::string* why) {
    if (text.size() < 3) return false;
    if (text[0] < '5' || text[0] > '8') return false;
    char parity = text[1];
    if (parity >= 'a' && parity <= 'z') parity = static_cast<char>(parity - 'a' + 'A');
    if (!ParityOfLetter(parity)) return false;
    const TStopBits* stop = StopBitsOfText(text.substr(2));
    if (!stop) return false;
    const int halves = stop->halves;
    const int bits = text[0] - '0';
    // What a UART (and Windows' SetCommState) takes: 1.5 stop bits go with 5 data bits
    // alone, and 5 data bits never with 2.
    const char* rule = halves == 3 && bits != 5   ? "1.5 stop bits go only with 5 data bits"
                       : halves == 4 && bits == 5 ? "5 data bits go with 1 or 1.5 stop bits"
                                                  : nullptr;
    if (rule) {
        if (why) *why = text + ": " + rule;
        return false;
    }
    frame = {bits, parity, halves};
    return true;
}

bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    uint64_t p = 0;
    if (!ParseUnsigned(text.substr(colon + 1), 65535, p) || p == 0) return false;
    host = text.substr(0, colon);
    port = static_cast<uint16_t>(p);
    return true;
}

bool ParsePairSpec(const std::string& text, TRunPair& pair) {
    // A path may hold '=', a host and a port never do: the last '=' splits.
    const size_t eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) return false;
    TRunPair p;
    p.serial = text.substr(0, eq);
    if (!ParseHostPort(text.substr(eq + 1), p.host, p.port)) return false;
    pair = p;
    return true;
}

namespace {

// Why a host as given cannot be one, in words after the option's name; empty when it can be.
std::string HostRefusal(const std::string& given, const std::string& host) {
    const std::string fault = zt_net::HostTextFault(host);
    if (fault.empty()) return {};
    return "'" + given + "': the host holds " + fault + ", which no host name or address has";
}

// Comma-separated items, none of them empty.
bool SplitList(const std::string& text, std::vector<std::string>& items) {
    items.clear();
    size_t i = 0;
    for (;;) {
        const size_t comma = text.find(',', i);
        const std::string item = text.substr(i, comma == std::string::npos ? comma : comma - i);
        if (item.empty()) return false;
        items.push_back(item);
        if (comma == std::string::npos) return true;
        i = comma + 1;
    }
}

} // namespace

bool ParseRateList(const std::string& text, std::vector<uint32_t>& rates) {
    std::vector<uint32_t> out;
    if (LowerAscii(text) == "standard") {
        for (const TStringDword* row = BaudRateTable; !row->Text.empty(); ++row)
            out.push_back(row->Value);
    } else {
        std::vector<std::string> items;
        if (!SplitList(text, items)) return false;
        for (const std::string& item : items) {
            uint64_t u = 0;
            if (!ParseUnsigned(item, 0xFFFFFFFFu, u) || u == 0) return false;
            // A rate named twice is one step, run once.
            if (std::find(out.begin(), out.end(), u) == out.end())
                out.push_back(static_cast<uint32_t>(u));
        }
    }
    rates = out;
    return true;
}

bool ParseFrameList(const std::string& text, std::vector<TRunFrame>& frames, std::string* why) {
    std::vector<std::string> items;
    if (!SplitList(text, items)) return false;
    std::vector<TRunFrame> out;
    for (const std::string& item : items) {
        TRunFrame f;
        if (!ParseFrame(item, f, why)) return false;
        // A frame named twice is one step, run once.
        bool seen = false;
        for (const TRunFrame& g : out)
            seen = seen || FrameText(g) == FrameText(f);
        if (!seen) out.push_back(f);
    }
    frames = out;
    return true;
}

std::string CliUsage() {
    return "Usage: zembrak-tester-cli --serial PORT --tcp HOST:PORT [options]\n"
           "       zembrak-tester-cli --pair PORT=HOST:PORT [--pair ...] [options]\n"
           "       zembrak-tester-cli --loopback tcp HOST:PORT|serial PORT [...] [options]\n"
           "Streams counting-pattern test blocks through a network-to-serial bridge, checks\n"
           "what arrives and reports rate, faults and latency per direction.\n"
           "\n"
           "Bridge:\n"
           "  --serial NAME|PATH      serial port wired to the bridge (ttyUSB0, /dev/ttyUSB0, "
           "COM5)\n"
           "  --tcp HOST:PORT         the bridge's TCP server\n"
           "  --pair PORT=HOST:PORT   one more bridge; repeat for several at once\n"
           "  --baud N                line rate (default 1000000)\n"
           "  --frame DPS             data bits 5-8, parity N/E/O/M/S, stop bits 1/1.5/2 (8N1);\n"
           "                          1.5 goes with 5 data bits only. The pattern needs 8 data\n"
           "                          bits: fewer are refused before the run\n"
           "  --flow rtscts|xonxoff|none   flow control (rtscts); xonxoff is refused before the\n"
           "                          run: it would take the pattern's 0x11 and 0x13 as signals\n"
           "  --rfc2217               talk Telnet with the COM port option (RFC 2217): the\n"
           "                          bridge's UART is set as the port is\n"
           "  --loopback tcp HOST:PORT   a device whose UART has a loopback plug: the pattern\n"
           "                          goes into the connection and back; repeatable\n"
           "  --loopback serial PORT  a plug on this machine's port: out of it and back in;\n"
           "                          repeatable, and may be mixed with bridges\n"
           "Sweep:\n"
           "  --sweep                 one step per rate and frame, each setting both ends anew\n"
           "  --rates LIST|standard   rates in baud, 9600,115200; standard: the settings\n"
           "                          dialog's table, 9600 to 3000000 (default: --baud); a\n"
           "                          rate given twice runs once\n"
           "  --frames LIST           frames such as 8N1,8N2,8E1 (default: --frame)\n"
           "  --fail-fast             stop at the first step that fails; the rest are listed\n"
           "                          as not run\n"
           "  --device-follows        the device takes each step's settings by itself; without\n"
           "                          it a sweep with a TCP side needs --rfc2217\n"
           "Traffic:\n"
           "  --direction both|tcp-to-serial|serial-to-tcp   (both); bridges only\n"
           "  --seconds N             run for N seconds (10)\n"
           "  --bytes N               instead, send at least N bytes each way; a bridge whose\n"
           "                          pattern moves on by less than a tenth of the line's pace\n"
           "                          over 10 s has stalled\n"
           "  --pace window|max       the window's pacing, or as fast as the bridge takes "
           "(window)\n"
           "  --window BYTES          bytes sent and not yet arrived at most, in either pacing\n"
           "                          (about a second at the line's ceiling, at least 1024)\n"
           "  --interval S            seconds between interval lines (1)\n"
           "Reports and criteria:\n"
           "  --json FILE|-           JSON report (schema_version 2, 3 with loopbacks or a\n"
           "                          sweep); - for standard output\n"
           "  --junit FILE            JUnit XML, one test case per direction and pair (and step)\n"
           "                          Each report file says \"incomplete\" (JSON) or has an error\n"
           "                          case (JUnit) from the start, and is replaced whole at the "
           "end\n"
           "  --html FILE             one page for people, with plots; opens offline\n"
           "  --min-rate B/s          fail a direction whose mean rate is lower, or that ran\n"
           "                          too short for a rate; the mean is the pattern bytes in\n"
           "                          order over the measuring time: from the start of\n"
           "                          sending to the arrival of the last byte sent, or to the\n"
           "                          end of the run when not every byte arrived (1 s at least)\n"
           "  --max-faults N          fail a direction with more faults (0). A fault is a break\n"
           "                          in the stream (bytes lost, repeated or spoilt at one\n"
           "                          place), or each 8192 bytes or part of them that never\n"
           "                          arrived, never followed the pattern or were never sent;\n"
           "                          a direction with most of its stream missing always fails\n"
           "  --max-latency-ms X      fail a direction whose largest latency is higher\n"
           "  --help, --version\n"
           "\n"
           "After the last block the run waits until every byte sent has arrived, or no\n"
           "pattern byte has come for 2 s, or 2 s and ten times what the bytes then in flight\n"
           "take at the line's ceiling have passed (60 s at most, unless the line itself needs\n"
           "longer); what has not come by then never arrived.\n"
           "\n"
           "Exit status: 0 every direction passed, 1 a criterion failed or a bridge failed\n"
           "during the run, 2 bad usage or a setup error. In a sweep a step the local port\n"
           "or the device refuses (by answering another value) is reported as refused and\n"
           "does not fail the run, but a sweep whose every step is refused exits 1. A device\n"
           "that goes silent or hangs up while being set fails its step.\n";
}

namespace {

// What the command line named, before the options are checked against each other.
struct TTyped {
    std::string serial;
    TRunPair tcp;                  // --tcp's host and port
    std::vector<TRunPair> entries; // --pair and --loopback, in order
    std::vector<int> given;        // the options given once, by code
    TRunSweep sweep;
    bool Given(int code) const {
        for (int g : given)
            if (g == code) return true;
        return false;
    }
};

// The checks of options against each other: empty when they make one run, else one line.
// Fills in the pairs and the sweep.
std::string CheckCombination(TTyped& t, TRunOptions& o) {
    if (t.Given(kSeconds) && t.Given(kBytes)) return "--seconds and --bytes exclude each other";
    if (!t.serial.empty() && !t.Given(kTcp)) return "--serial needs --tcp HOST:PORT as well";
    if (t.serial.empty() && t.Given(kTcp)) return "--tcp needs --serial PORT as well";
    if (!t.serial.empty()) o.pairs.push_back({t.serial, t.tcp.host, t.tcp.port});
    for (auto& p : t.entries)
        o.pairs.push_back(p);
    if (o.pairs.empty())
        return "no bridge given: name one with --serial and --tcp, or with --pair, or a "
               "loopback plug with --loopback";
    bool bridge = false, device = false;
    for (const TRunPair& p : o.pairs) {
        if (p.mode == TRunMode::Bridge) bridge = true;
        if (p.HasTcp()) device = true;
    }
    // An option that applies to no entry would be recorded as used while it changed nothing.
    if (t.Given(kDirection) && !bridge)
        return "--direction applies to bridges, and only loopback plugs are given (a plug is "
               "measured the one way its stream goes)";
    if (t.Given(kRfc2217) && !device)
        return "--rfc2217 sets a device over its TCP side, and no entry has one";
    if (!t.Given(kSweep)) {
        for (int k : {kRates, kFrames, kFailFast, kDeviceFollows})
            if (t.Given(k))
                return std::string("--") + OptionName(k) + " belongs to a sweep; add --sweep";
    } else {
        if (t.Given(kBaud) && t.Given(kRates)) return "--baud and --rates exclude each other";
        if (t.Given(kFrame) && t.Given(kFrames)) return "--frame and --frames exclude each other";
        if (!t.Given(kRates)) t.sweep.rates = {o.baud};
        if (!t.Given(kFrames)) t.sweep.frames = {o.frame};
        // A device left at the old settings would make every step after the first fail for
        // the wrong reason.
        if (device && !o.rfc2217 && !t.sweep.deviceFollows)
            return "--sweep has to set the device at each step: add --rfc2217 to set it over "
                   "RFC 2217, or --device-follows if it follows the settings by itself";
        o.sweep = t.sweep;
    }
    if (!o.junitPath.empty() && o.jsonPath != "-" && SameReportPath(o.jsonPath, o.junitPath))
        return "--json and --junit both name " + o.junitPath + "; give each its own file";
    for (const std::string* other : {&o.jsonPath, &o.junitPath})
        if (!o.htmlPath.empty() && *other != "-" && SameReportPath(o.htmlPath, *other))
            return "--html and --" + std::string(other == &o.jsonPath ? "json" : "junit") +
                   " both name " + o.htmlPath + "; give each its own file";
    for (size_t i = 0; i < o.pairs.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            if (o.pairs[i].HasSerial() && o.pairs[j].HasSerial() &&
                o.pairs[i].serial == o.pairs[j].serial)
                return "serial port " + o.pairs[i].serial + " is named twice";
            // The bridge would drop the first connection for the second; names that reach
            // one bridge by other words are found once they are resolved.
            if (o.pairs[i].HasTcp() && o.pairs[j].HasTcp() && o.pairs[i].host == o.pairs[j].host &&
                o.pairs[i].port == o.pairs[j].port)
                return "the bridge " + o.pairs[i].host + ":" + std::to_string(o.pairs[i].port) +
                       " is named twice";
        }
    return {};
}

} // namespace

namespace {

// What a command line names, read past its mistakes: every report path, and the entries as
// typed. A usage error then replaces an earlier run's reports with one that says what went
// wrong, instead of leaving that run's result in them.
void ReadNamed(int argc, char* const argv[], TCliParse& r) {
    std::string serial, tcp;
    std::vector<TRunPair> entries;
    // A stray word stops getopt, and what follows it may still name a report: the scan goes
    // on past it from a fresh start, as getopt keeps state of its own about words it passed.
    for (int from = 1; from < argc;) {
        std::vector<char*> words = {argv[0]};
        words.insert(words.end(), argv + from, argv + argc);
        const int count = static_cast<int>(words.size());
        words.push_back(nullptr);
        optind = 0;
        opterr = 0;
        for (int c; (c = getopt_long(count, words.data(), "+:", kLongOptions, nullptr)) != -1;) {
            const std::string arg = optarg ? optarg : "";
            switch (c) {
            case kJson:
            case kJunit:
            case kHtml:
                if (!arg.empty() && (arg != "-" || c == kJson))
                    r.reports.push_back({c == kJson    ? "--json"
                                         : c == kJunit ? "--junit"
                                                       : "--html",
                                         arg});
                break;
            case kSerial:
                serial = arg;
                break;
            case kTcp:
                tcp = arg;
                break;
            case kPair: {
                TRunPair p;
                if (!ParsePairSpec(arg, p)) p = {arg, "", 0};
                entries.push_back(p);
            } break;
            case kLoopback: {
                TRunPair p;
                const std::string where = optind < count ? words[optind++] : "";
                if (!FromWord(kLoopbackWords, arg, p.mode) || where.empty()) break;
                if (p.mode == TRunMode::LoopbackSerial) {
                    p.serial = where;
                } else if (!ParseHostPort(where, p.host, p.port)) {
                    p.host = where;
                    p.port = 0;
                }
                entries.push_back(p);
            } break;
            default:
                break;
            }
        }
        // The end, or "--", after which nothing is an option.
        if (optind >= count || std::strcmp(words[optind - 1], "--") == 0) break;
        from += optind;
    }
    if (!r.options.pairs.empty()) return;
    if (!serial.empty() || !tcp.empty()) {
        TRunPair p{serial, tcp, 0};
        if (!ParseHostPort(tcp, p.host, p.port)) {
            p.host = tcp;
            p.port = 0;
        }
        r.options.pairs.push_back(p);
    }
    for (const TRunPair& p : entries)
        r.options.pairs.push_back(p);
}

TCliParse ParseStrict(int argc, char* const argv[]) {
    TCliParse r;
    TRunOptions& o = r.options;
    auto usage = [&r](const std::string& text) {
        r.action = TCliParse::Usage;
        r.error = text;
        return r;
    };
    TTyped t;
    std::vector<int>& given = t.given;
    TRunSweep& sweep = t.sweep;

    // getopt keeps its place in globals: a parse starts from the first argument again.
    optind = 0;
    opterr = 0;
    for (;;) {
        int index = 0;
        const int c = getopt_long(argc, argv, "+:", kLongOptions, &index);
        if (c == -1) break;
        const std::string arg = optarg ? optarg : "";
        uint64_t u = 0;
        double d = 0;
        // A second value would silently replace the first, and pair or judge the wrong thing.
        if (c >= kSerial && c < kPair) {
            for (int g : given)
                if (g == c)
                    return usage(std::string("--") + kLongOptions[index].name +
                                 " is given twice; give it once");
            given.push_back(c);
        }
        switch (c) {
        case kSerial:
            if (arg.empty()) return usage("--serial needs a port name or path");
            t.serial = arg;
            break;
        case kBaud:
            if (!ParseUnsigned(arg, 0xFFFFFFFFu, u) || u == 0)
                return usage("--baud needs a positive whole number, not '" + arg + "'");
            o.baud = static_cast<uint32_t>(u);
            break;
        case kFrame: {
            std::string rule;
            if (!ParseFrame(arg, o.frame, &rule))
                return usage(!rule.empty() ? "--frame " + rule
                                           : "--frame needs data bits 5-8, parity N/E/O/M/S and "
                                             "stop bits 1/1.5/2, such as 8N1, not '" +
                                                 arg + "'");
        } break;
        case kFlow:
            if (!FromWord(kFlowWords, arg, o.flow))
                return usage("--flow takes " + WordList(kFlowWords) + ", not '" + arg + "'");
            break;
        case kTcp:
            if (!ParseHostPort(arg, t.tcp.host, t.tcp.port))
                return usage("--tcp needs HOST:PORT with a port from 1 to 65535, not '" + arg +
                             "'");
            if (const std::string why = HostRefusal(arg, t.tcp.host); !why.empty())
                return usage("--tcp " + why);
            break;
        case kDirection:
            if (!FromWord(kDirectionWords, arg, o.direction))
                return usage("--direction takes " + WordList(kDirectionWords) + ", not '" + arg +
                             "'");
            break;
        case kSeconds:
            if (!ParsePositive(arg, d))
                return usage(DecimalWanted("--seconds", "a number of seconds above 0", arg));
            o.seconds = d;
            break;
        case kBytes:
            if (!ParseUnsigned(arg, UINT64_MAX / 2, u) || u == 0)
                return usage("--bytes needs a positive whole number, not '" + arg + "'");
            o.bytes = u;
            break;
        case kWindow:
            if (!ParseUnsigned(arg, UINT32_MAX, u) || u == 0)
                return usage("--window needs a positive whole number of bytes, not '" + arg + "'");
            o.window = u;
            break;
        case kInterval:
            if (!ParsePositive(arg, d) || d < 0.1)
                return usage(DecimalWanted("--interval", "a number of seconds from 0.1 up", arg));
            o.interval = d;
            break;
        case kPace:
            if (!FromWord(kPaceWords, arg, o.pace))
                return usage("--pace takes " + WordList(kPaceWords) + ", not '" + arg + "'");
            break;
        case kJson:
            if (arg.empty()) return usage("--json needs a file name or -");
            o.jsonPath = arg;
            break;
        case kJunit:
            if (arg.empty() || arg == "-") return usage("--junit needs a file name");
            o.junitPath = arg;
            break;
        case kHtml:
            if (arg.empty() || arg == "-") return usage("--html needs a file name");
            o.htmlPath = arg;
            break;
        case kMinRate:
            if (!ParsePositive(arg, d, true))
                return usage(DecimalWanted("--min-rate", "bytes per second", arg));
            o.minRate = d;
            break;
        case kMaxFaults:
            if (!ParseUnsigned(arg, UINT64_MAX / 2, u))
                return usage("--max-faults needs a whole number, not '" + arg + "'");
            o.maxFaults = u;
            break;
        case kMaxLatency:
            if (!ParsePositive(arg, d))
                return usage(DecimalWanted("--max-latency-ms", "milliseconds above 0", arg));
            o.maxLatencyMs = d;
            break;
        case kRfc2217:
            o.rfc2217 = true;
            break;
        case kSweep:
            break;
        case kRates:
            if (!ParseRateList(arg, sweep.rates))
                return usage("--rates needs rates in baud separated by commas, such as "
                             "9600,115200, or standard, not '" +
                             arg + "'");
            break;
        case kFrames: {
            std::string rule;
            if (!ParseFrameList(arg, sweep.frames, &rule))
                return usage(!rule.empty()
                                 ? "--frames " + rule
                                 : "--frames needs frames separated by commas, each with data bits "
                                   "5-8, parity N/E/O/M/S and stop bits 1/1.5/2, such as 8N1,8E1, "
                                   "not '" +
                                       arg + "'");
        } break;
        case kFailFast:
            sweep.failFast = true;
            break;
        case kDeviceFollows:
            sweep.deviceFollows = true;
            break;
        case kLoopback: {
            // Two words: the side the plug loops back, then where that side is.
            const char* const wanted = "--loopback needs tcp HOST:PORT or serial PORT";
            if (optind >= argc) return usage(wanted);
            const std::string where = argv[optind++];
            TRunPair p;
            if (!FromWord(kLoopbackWords, arg, p.mode))
                return usage(std::string(wanted) + ", not '" + arg + "'");
            if (p.mode == TRunMode::LoopbackTcp) {
                if (!ParseHostPort(where, p.host, p.port))
                    return usage(std::string(wanted) + ", with a port from 1 to 65535, not 'tcp " +
                                 where + "'");
                if (const std::string why = HostRefusal(where, p.host); !why.empty())
                    return usage("--loopback tcp " + why);
            } else {
                if (where.empty() || where[0] == '-')
                    return usage(std::string(wanted) + ", not 'serial " + where + "'");
                p.serial = where;
            }
            t.entries.push_back(p);
            break;
        }
        case kPair: {
            TRunPair p;
            if (!ParsePairSpec(arg, p))
                return usage("--pair needs PORT=HOST:PORT, not '" + arg + "'");
            if (const std::string why = HostRefusal(arg, p.host); !why.empty())
                return usage("--pair " + why);
            t.entries.push_back(p);
            break;
        }
        case kHelp:
            r.action = TCliParse::Help;
            return r;
        case kVersion:
            r.action = TCliParse::Version;
            return r;
        case ':':
            return usage(std::string("option ") + argv[optind - 1] + " needs a value");
        default: {
            // An unknown or ambiguous name; getopt_long has stepped past it.
            std::string bad = optind > 0 && optind <= argc ? argv[optind - 1] : "";
            if (optopt > 0 && optopt < 256) bad = std::string("-") + static_cast<char>(optopt);
            return usage("unknown option " + bad.substr(0, bad.find('=')));
        }
        }
    }
    if (optind < argc) return usage(std::string("unexpected argument '") + argv[optind] + "'");
    const std::string wrong = CheckCombination(t, o);
    if (!wrong.empty()) return usage(wrong);
    return r;
}

} // namespace

TCliParse ParseCliOptions(int argc, char* const argv[]) {
    TCliParse r = ParseStrict(argc, argv);
    if (r.action == TCliParse::Usage) ReadNamed(argc, argv, r);
    return r;
}
