#include "cli/cli_options.h"

#include "net/resolve.h"
#include "settings_dialog/choice_tables.h"
#include "traffic/probe.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <iterator>
#include <string_view>

namespace {

// Empty text is refused here, so callers need no check of their own for "--baud=" or for a missing
// port after a colon.
bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Nineteen digits at most keeps strtoull from overflowing: 9999999999999999999 still fits in 64
// bits, while some 20-digit numbers do not. The digit check comes first because strtoull would
// accept leading spaces and wrap "-1" round to a huge value. When the number is above max the
// result is false but value has been overwritten already, so callers use it only after true.
bool ParseUnsigned(const std::string& s, uint64_t max, uint64_t& value) {
    if (!AllDigits(s) || s.size() > 19) return false;
    value = std::strtoull(s.c_str(), nullptr, 10);
    return value <= max;
}

// A plain decimal number: digits with at most one point, no sign, no exponent, finite.
bool ParsePositive(const std::string& s, double& value, bool zeroAllowed = false) {
    // strtod alone would also take "inf", "nan", "1e5", "0x10" and signs. The character loop shuts
    // these out before the conversion, while "5." and ".5" still pass.
    if (s.empty() || s.size() > 32) return false;
    int points = 0;
    for (char c : s) {
        if (c == '.')
            ++points;
        else if (c < '0' || c > '9')
            return false;
    }
    // A lone point has no digits and strtod would turn it into 0, which would then pass where zero
    // is allowed.
    if (points > 1 || s == ".") return false;
    value = std::strtod(s.c_str(), nullptr);
    return std::isfinite(value) && (zeroAllowed ? value >= 0 : value > 0);
}

// The side --loopback names, the first of its two words.
const TWord<TRunMode> kLoopbackWords[] = {{"tcp", TRunMode::LoopbackTcp},
                                          {"serial", TRunMode::LoopbackSerial}};

// One path for the reports: "o", "./o" and "a//o" name the same file as "o" and "a/o".
std::string PathText(const std::string& path) {
    // The path is handled as text and the disk is never looked at. "./a//o" splits into ".", "a",
    // "" and "o", of which "a" and "o" remain, giving "a/o". A leading slash is kept so that "/o"
    // and "o" stay different, and ".." is kept like an ordinary name.
    std::string out = !path.empty() && path[0] == '/' ? "/" : "";
    size_t i = 0;
    // The bound includes size() because the last part ends there and not at a slash; i then
    // becomes size() + 1 and the loop stops. After a trailing slash the last part is empty and is
    // dropped, so "o/" gives "o".
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(i, slash - i);
        if (!part.empty() && part != ".") {
            // The separator is left out before the first part and straight after the root slash,
            // so "/o" does not become "//o".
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

// Links and ".." are not resolved, so two spellings that differ in those count as different files.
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

// Splitting at the last colon lets the host hold colons itself: "::1:4000" gives host "::1" and
// port 4000. The host only has to be non-empty, and brackets around it would stay part of it. Port
// 0 is refused, and on failure host and port keep their old values.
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

// Comma-separated items, none of them empty.
bool SplitList(const std::string& text, std::vector<std::string>& items) {
    // On failure items may hold the entries read so far, so callers pass a scratch vector and drop
    // it.
    items.clear();
    size_t i = 0;
    for (;;) {
        const size_t comma = text.find(',', i);
        // When no comma is left, npos serves as the length and substr takes everything to the end.
        const std::string item = text.substr(i, comma == std::string::npos ? comma : comma - i);
        if (item.empty()) return false;
        items.push_back(item);
        if (comma == std::string::npos) return true;
        // After a trailing comma i equals the text's size, which substr allows; the item comes out
        // empty and the list is refused. "", "a," and "a,,b" all fail this way.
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

namespace {

// An option by its name, checked when compiled: a rule can name only an option that has a row.
struct TOptName {
    consteval TOptName(const char* name);
    int index;
};

// What the command line named, before the options are checked against each other.
struct TTyped {
    TTyped(TRunOptions& options, size_t rows) : o(options), given(rows) {}
    TRunOptions& o;
    std::string serial;
    TRunPair tcp;                  // --tcp's host and port
    std::vector<TRunPair> entries; // --pair and --loopback, in order
    TRunSweep sweep;
    std::vector<bool> given; // by row
    TCliParse::TAction action = TCliParse::Run;
    // The entries the run would have: the --serial and --tcp bridge, then the rest in order.
    std::vector<TRunPair> pairs;
    bool Given(TOptName o) const { return given[o.index]; }
};

// What a refused line still names, read past its mistakes.
struct TNamed {
    explicit TNamed(std::vector<TCliReportPath>& paths) : reports(paths) {}
    std::vector<TCliReportPath>& reports;
    std::string serial, tcp;
    std::vector<TRunPair> entries;
};

struct TOptionRow;

// One option as the line gives it.
struct TGiven {
    const TOptionRow* row = nullptr; // none for a name no row has, or a value left out
    std::string option;              // "--baud" however it was typed, as the messages name it
    std::string arg;
    const char* second = nullptr; // a two-word option's second word; none at the end of the line
};

// Takes an option's value into the typed line: empty, or the one line that refuses it.
using TTakeFn = std::string (*)(const TGiven&, TTyped&);
// Notes what an option names for the error report of a refused line.
using TNoteFn = void (*)(const TGiven&, TNamed&);

enum class TArg { Flag, One, Two }; // Two: the value, then the next word of the line

// An option, written once: getopt's entry, the check of its value and its lines in the usage
// all come from its row.
struct TOptionRow {
    const char* heading = nullptr; // the usage's heading above it, where a group begins
    const char* name;
    TArg arg = TArg::One;
    const char* value = ""; // its words in the usage: "N", "tcp HOST:PORT"
    // Its usage lines, the first beside the option; a line "WORDS\ttext" shows another form
    // of it. Options without lines are listed together at the end.
    const char* help = nullptr;
    TTakeFn take = nullptr;
    TNoteFn note = nullptr;
    bool repeatable = false; // a single value given twice would pair or judge the wrong thing
};

std::string Refusal(const TGiven& g, const std::string& wanted) {
    return g.option + " needs " + wanted + ", not '" + g.arg + "'";
}

template <typename T>
std::string Whole(const TGiven& g, uint64_t max, uint64_t least, const char* wanted, T& into) {
    uint64_t u = 0;
    if (!ParseUnsigned(g.arg, max, u) || u < least) return Refusal(g, wanted);
    into = static_cast<T>(u);
    return {};
}

template <typename T>
std::string Decimal(const TGiven& g, const std::string& what, T& into, bool zeroAllowed = false,
                    double least = 0) {
    double d = 0;
    if (!ParsePositive(g.arg, d, zeroAllowed) || d < least)
        return Refusal(g, what + " written as a plain decimal such as 2 or 0.5 (no sign, no "
                                 "exponent)");
    into = d;
    return {};
}

template <typename Row, size_t N, typename T>
std::string Word(const TGiven& g, const Row (&words)[N], T& into) {
    if (FromWord(words, g.arg, into)) return {};
    return g.option + " takes " + WordList(words) + ", not '" + g.arg + "'";
}

// Why a host as given cannot be one, or empty when it can be.
std::string HostRefusal(const std::string& option, const std::string& given,
                        const std::string& host) {
    const std::string fault = zt_net::HostTextFault(host);
    if (fault.empty()) return {};
    return option + " '" + given + "': the host holds " + fault +
           ", which no host name or address has";
}

std::string ReportPath(const TGiven& g, bool dashToo, std::string& into) {
    if (g.arg.empty() || (g.arg == "-" && !dashToo))
        return g.option + (dashToo ? " needs a file name or -" : " needs a file name");
    into = g.arg;
    return {};
}

// Only the JSON may go to standard output.
void NoteReport(const TGiven& g, TNamed& n, bool dashToo) {
    if (!g.arg.empty() && (g.arg != "-" || dashToo)) n.reports.push_back({g.option, g.arg});
}

template <bool TRunOptions::*flag> std::string Set(const TGiven&, TTyped& t) {
    t.o.*flag = true;
    return {};
}

template <bool TRunSweep::*flag> std::string SetInSweep(const TGiven&, TTyped& t) {
    t.sweep.*flag = true;
    return {};
}

template <TCliParse::TAction action> std::string Ask(const TGiven&, TTyped& t) {
    t.action = action;
    return {};
}

// An option whose being given is all it says.
std::string Noted(const TGiven&, TTyped&) {
    return {};
}

const std::string kFrameParts = "data bits 5-8, parity N/E/O/M/S and stop bits 1/1.5/2";

std::string TakeLoopback(const TGiven& g, TTyped& t) {
    std::string wanted = "--loopback needs tcp HOST:PORT or serial PORT";
    if (!g.second) return wanted;
    const std::string where = g.second;
    TRunPair p;
    if (!FromWord(kLoopbackWords, g.arg, p.mode)) return wanted + ", not '" + g.arg + "'";
    if (p.mode == TRunMode::LoopbackTcp) {
        if (!ParseHostPort(where, p.host, p.port))
            return wanted + ", with a port from 1 to 65535, not 'tcp " + where + "'";
        if (std::string why = HostRefusal("--loopback tcp", where, p.host); !why.empty())
            return why;
    } else {
        if (where.empty() || where[0] == '-') return wanted + ", not 'serial " + where + "'";
        p.serial = where;
    }
    t.entries.push_back(p);
    return {};
}

void NoteLoopback(const TGiven& g, TNamed& n) {
    TRunPair p;
    if (!g.second || !*g.second || !FromWord(kLoopbackWords, g.arg, p.mode)) return;
    const std::string where = g.second;
    if (p.mode == TRunMode::LoopbackSerial) {
        p.serial = where;
    } else if (!ParseHostPort(where, p.host, p.port)) {
        p.host = where;
        p.port = 0;
    }
    n.entries.push_back(p);
}

constexpr TOptionRow kOptions[] = {
    {.heading = "Bridge:",
     .name = "serial",
     .value = "NAME|PATH",
     .help = "serial port wired to the bridge (ttyUSB0, /dev/ttyUSB0, COM5)",
     .take = [](const TGiven& g, TTyped& t) -> std::string {
         if (g.arg.empty()) return g.option + " needs a port name or path";
         t.serial = g.arg;
         return {};
     },
     .note = [](const TGiven& g, TNamed& n) { n.serial = g.arg; }},
    {.name = "tcp",
     .value = "HOST:PORT",
     .help = "the bridge's TCP server",
     .take =
         [](const TGiven& g, TTyped& t) {
             if (!ParseHostPort(g.arg, t.tcp.host, t.tcp.port))
                 return Refusal(g, "HOST:PORT with a port from 1 to 65535");
             return HostRefusal(g.option, g.arg, t.tcp.host);
         },
     .note = [](const TGiven& g, TNamed& n) { n.tcp = g.arg; }},
    {.name = "pair",
     .value = "PORT=HOST:PORT",
     .help = "one more bridge; repeat for several at once",
     .take =
         [](const TGiven& g, TTyped& t) {
             TRunPair p;
             if (!ParsePairSpec(g.arg, p)) return Refusal(g, "PORT=HOST:PORT");
             if (std::string why = HostRefusal(g.option, g.arg, p.host); !why.empty()) return why;
             t.entries.push_back(p);
             return std::string();
         },
     .note =
         [](const TGiven& g, TNamed& n) {
             TRunPair p;
             if (!ParsePairSpec(g.arg, p)) p = {g.arg, "", 0};
             n.entries.push_back(p);
         },
     .repeatable = true},
    {.name = "baud",
     .value = "N",
     .help = "line rate (default 1000000)",
     .take =
         [](const TGiven& g, TTyped& t) {
             return Whole(g, 0xFFFFFFFFu, 1, "a positive whole number", t.o.baud);
         }},
    {.name = "frame",
     .value = "DPS",
     .help = "data bits 5-8, parity N/E/O/M/S, stop bits 1/1.5/2 (8N1);\n"
             "1.5 goes with 5 data bits only. The pattern needs 8 data\n"
             "bits: fewer are refused before the run",
     .take =
         [](const TGiven& g, TTyped& t) {
             std::string rule;
             if (ParseFrame(g.arg, t.o.frame, &rule)) return std::string();
             return !rule.empty() ? g.option + " " + rule
                                  : Refusal(g, kFrameParts + ", such as 8N1");
         }},
    {.name = "flow",
     .value = "rtscts|xonxoff|none",
     .help = "flow control (rtscts); xonxoff is refused before the\n"
             "run: it would take the pattern's 0x11 and 0x13 as signals",
     .take = [](const TGiven& g, TTyped& t) { return Word(g, kFlowWords, t.o.flow); }},
    {.name = "rfc2217",
     .arg = TArg::Flag,
     .help = "talk Telnet with the COM port option (RFC 2217): the\n"
             "bridge's UART is set as the port is",
     .take = Set<&TRunOptions::rfc2217>},
    {.name = "loopback",
     .arg = TArg::Two,
     .value = "tcp HOST:PORT",
     .help = "a device whose UART has a loopback plug: the pattern\n"
             "goes into the connection and back; repeatable\n"
             "--loopback serial PORT\ta plug on this machine's port: out of it and back in;\n"
             "repeatable, and may be mixed with bridges",
     .take = TakeLoopback,
     .note = NoteLoopback,
     .repeatable = true},
    {.heading = "Sweep:",
     .name = "sweep",
     .arg = TArg::Flag,
     .help = "one step per rate and frame, each setting both ends anew",
     .take = Noted},
    {.name = "rates",
     .value = "LIST|standard",
     .help = "rates in baud, 9600,115200; standard: the settings\n"
             "dialog's table, 9600 to 3000000 (default: --baud); a\n"
             "rate given twice runs once",
     .take =
         [](const TGiven& g, TTyped& t) {
             if (ParseRateList(g.arg, t.sweep.rates)) return std::string();
             return Refusal(g,
                            "rates in baud separated by commas, such as 9600,115200, or standard");
         }},
    {.name = "frames",
     .value = "LIST",
     .help = "frames such as 8N1,8N2,8E1 (default: --frame)",
     .take =
         [](const TGiven& g, TTyped& t) {
             std::string rule;
             if (ParseFrameList(g.arg, t.sweep.frames, &rule)) return std::string();
             return !rule.empty() ? g.option + " " + rule
                                  : Refusal(g, "frames separated by commas, each with " +
                                                   kFrameParts + ", such as 8N1,8E1");
         }},
    {.name = "fail-fast",
     .arg = TArg::Flag,
     .help = "stop at the first step that fails; the rest are listed\n"
             "as not run",
     .take = SetInSweep<&TRunSweep::failFast>},
    {.name = "device-follows",
     .arg = TArg::Flag,
     .help = "the device takes each step's settings by itself; without\n"
             "it a sweep with a TCP side needs --rfc2217",
     .take = SetInSweep<&TRunSweep::deviceFollows>},
    {.heading = "Traffic:",
     .name = "direction",
     .value = "both|tcp-to-serial|serial-to-tcp",
     .help = "(both); bridges only",
     .take = [](const TGiven& g, TTyped& t) { return Word(g, kDirectionWords, t.o.direction); }},
    {.name = "seconds",
     .value = "N",
     .help = "run for N seconds (10)",
     .take = [](const TGiven& g,
                TTyped& t) { return Decimal(g, "a number of seconds above 0", t.o.seconds); }},
    {.name = "bytes",
     .value = "N",
     .help = "instead, send at least N bytes each way; a bridge whose\n"
             "pattern moves on by less than a tenth of the line's pace\n"
             "over 10 s has stalled",
     .take =
         [](const TGiven& g, TTyped& t) {
             return Whole(g, UINT64_MAX / 2, 1, "a positive whole number", t.o.bytes);
         }},
    {.name = "pace",
     .value = "window|max",
     .help = "the window's pacing, or as fast as the bridge takes (window)",
     .take = [](const TGiven& g, TTyped& t) { return Word(g, kPaceWords, t.o.pace); }},
    {.name = "window",
     .value = "BYTES",
     .help = "bytes sent and not yet arrived at most, in either pacing\n"
             "(default: found during the run, the least that keeps the line\n"
             "full, up to a second of the line)",
     .take =
         [](const TGiven& g, TTyped& t) {
             return Whole(g, UINT32_MAX, 1, "a positive whole number of bytes", t.o.window);
         }},
    {.name = "interval",
     .value = "S",
     .help = "seconds between interval lines (1)",
     .take =
         [](const TGiven& g, TTyped& t) {
             return Decimal(g, "a number of seconds from 0.1 up", t.o.interval, false, 0.1);
         }},
    {.heading = "Probe:",
     .name = "probe-sizes",
     .value = "LIST",
     .help = "before streaming, small messages one at a time each way,\n"
             "each sent once the one before arrived whole, time what\n"
             "the bridge adds beyond the line's time: sizes in bytes,\n"
             "1 to 4096 (1,16,64,256). As many of each as fit in a fifth\n"
             "of the run (of --seconds with --probe-only), 3 to 20: in a\n"
             "10 s run both ways take about 2.5 s at 9600 baud (3 of\n"
             "each) and 2 s at 115200 (14 of each)",
     .take =
         [](const TGiven& g, TTyped& t) {
             std::vector<std::string> items;
             std::vector<uint32_t> sizes;
             bool fine = SplitList(g.arg, items);
             for (const std::string& item : items) {
                 uint64_t u = 0;
                 fine = fine && ParseUnsigned(item, kProbeMostBytes, u) && u > 0;
                 sizes.push_back(static_cast<uint32_t>(u));
             }
             if (!fine)
                 return Refusal(g, "sizes in bytes from 1 to " + std::to_string(kProbeMostBytes) +
                                       " separated by commas, such as 1,16,64");
             t.o.probeSizes = sizes;
             return std::string();
         }},
    {.name = "probe-count",
     .value = "N",
     .help = "messages of each size, instead (1 to 1000)",
     .take =
         [](const TGiven& g, TTyped& t) {
             return Whole(g, 1000, 1, "a whole number from 1 to 1000", t.o.probeCount);
         }},
    {.name = "probe-only",
     .arg = TArg::Flag,
     .help = "the probe alone, no streaming",
     .take = Set<&TRunOptions::probeOnly>},
    {.name = "no-probe",
     .arg = TArg::Flag,
     .help = "stream without probing first",
     .take =
         [](const TGiven&, TTyped& t) {
             t.o.probe = false;
             return std::string();
         }},
    {.heading = "Reports and criteria:",
     .name = "json",
     .value = "FILE|-",
     .help = "JSON report (schema_version 2, 3 with loopbacks or a\n"
             "sweep); - for standard output",
     .take = [](const TGiven& g, TTyped& t) { return ReportPath(g, true, t.o.jsonPath); },
     .note = [](const TGiven& g, TNamed& n) { NoteReport(g, n, true); }},
    {.name = "junit",
     .value = "FILE",
     .help = "JUnit XML, one test case per direction and pair (and step)\n"
             "Each report file says \"incomplete\" (JSON) or has an error\n"
             "case (JUnit) from the start, and is replaced whole at the end",
     .take = [](const TGiven& g, TTyped& t) { return ReportPath(g, false, t.o.junitPath); },
     .note = [](const TGiven& g, TNamed& n) { NoteReport(g, n, false); }},
    {.name = "html",
     .value = "FILE",
     .help = "one page for people, with plots; opens offline",
     .take = [](const TGiven& g, TTyped& t) { return ReportPath(g, false, t.o.htmlPath); },
     .note = [](const TGiven& g, TNamed& n) { NoteReport(g, n, false); }},
    {.name = "min-rate",
     .value = "B/s",
     .help = "fail a direction whose mean rate is lower, or that ran\n"
             "too short for a rate; the mean is the pattern bytes in\n"
             "order over the measuring time: from the start of\n"
             "sending to the arrival of the last byte sent, or to the\n"
             "end of the run when not every byte arrived (1 s at least)",
     .take = [](const TGiven& g,
                TTyped& t) { return Decimal(g, "bytes per second", t.o.minRate, true); }},
    {.name = "max-faults",
     .value = "N",
     .help = "fail a direction with more faults (0). A fault is a break\n"
             "in the stream (bytes lost, repeated or spoilt at one\n"
             "place), or each 8192 bytes or part of them that never\n"
             "arrived, never followed the pattern or were never sent;\n"
             "a direction with most of its stream missing always fails",
     .take =
         [](const TGiven& g, TTyped& t) {
             return Whole(g, UINT64_MAX / 2, 0, "a whole number", t.o.maxFaults);
         }},
    {.name = "max-latency-ms",
     .value = "X",
     .help = "fail a direction whose largest latency is higher",
     .take = [](const TGiven& g,
                TTyped& t) { return Decimal(g, "milliseconds above 0", t.o.maxLatencyMs); }},
    {.name = "max-added-latency-ms",
     .value = "X",
     .help = "fail a direction whose probe finds the bridge adding more\n"
             "than X ms at p99, over all sizes",
     .take = [](const TGiven& g,
                TTyped& t) { return Decimal(g, "milliseconds above 0", t.o.maxAddedLatencyMs); }},
    {.name = "help", .arg = TArg::Flag, .take = Ask<TCliParse::Help>},
    {.name = "version", .arg = TArg::Flag, .take = Ask<TCliParse::Version>},
};

consteval TOptName::TOptName(const char* name) : index(0) {
    for (const TOptionRow& row : kOptions) {
        if (std::string_view(row.name) == name) return;
        ++index;
    }
    throw "no option has this name";
}

// getopt's codes for the rows, above every character it returns itself.
constexpr int kFirstCode = 256;

const option* LongOptions() {
    static const std::vector<option> options = [] {
        std::vector<option> v;
        int code = kFirstCode;
        for (const TOptionRow& row : kOptions)
            v.push_back({row.name, row.arg == TArg::Flag ? no_argument : required_argument, nullptr,
                         code++});
        v.push_back({nullptr, 0, nullptr, 0});
        return v;
    }();
    return options.data();
}

std::string Dashed(const TOptionRow& row) {
    return std::string("--") + row.name;
}

std::string Dashed(TOptName o) {
    return Dashed(kOptions[o.index]);
}

// The next option of the line and its words, or -1 at its end; ':' for a value left out and
// '?' for a name no row has or that fits several (getopt_long takes unambiguous prefixes).
int NextOption(int argc, char* const argv[], TGiven& g) {
    g = {};
    const int c = getopt_long(argc, argv, "+:", LongOptions(), nullptr);
    if (c < kFirstCode) return c;
    g.row = &kOptions[c - kFirstCode];
    g.option = Dashed(*g.row);
    g.arg = optarg ? optarg : "";
    if (g.row->arg == TArg::Two && optind < argc) g.second = argv[optind++];
    return c;
}

// The option lines of the usage, each as its row has it.
constexpr size_t kHelpColumn = 26;

std::string HelpLines(std::string words, const std::string& help) {
    std::string out;
    for (size_t i = 0; i <= help.size();) {
        size_t end = help.find('\n', i);
        if (end == std::string::npos) end = help.size();
        std::string line = help.substr(i, end - i);
        if (const size_t tab = line.find('\t'); tab != std::string::npos) {
            words = line.substr(0, tab);
            line.erase(0, tab + 1);
        }
        std::string left = words.empty() ? "" : "  " + words;
        left += left.size() < kHelpColumn ? std::string(kHelpColumn - left.size(), ' ') : "   ";
        out += left + line + "\n";
        words.clear();
        i = end + 1;
    }
    return out;
}

std::string OptionLines() {
    std::string out, together;
    for (const TOptionRow& row : kOptions) {
        const std::string words = Dashed(row) + (*row.value ? " " : "") + row.value;
        if (!row.help) {
            together += (together.empty() ? "  " : ", ") + words;
            continue;
        }
        if (row.heading) out += std::string(row.heading) + "\n";
        out += HelpLines(words, row.help);
    }
    return out + together + "\n";
}

} // namespace

std::string CliUsage() {
    return "Usage: zembrak-tester-cli --serial PORT --tcp HOST:PORT [options]\n"
           "       zembrak-tester-cli --pair PORT=HOST:PORT [--pair ...] [options]\n"
           "       zembrak-tester-cli --loopback tcp HOST:PORT|serial PORT [...] [options]\n"
           "Streams counting-pattern test blocks through a network-to-serial bridge, checks\n"
           "what arrives and reports rate, faults and latency per direction.\n"
           "\n" +
           OptionLines() +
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

bool AnyBridge(const TTyped& t) {
    return std::any_of(t.pairs.begin(), t.pairs.end(),
                       [](const TRunPair& p) { return p.mode == TRunMode::Bridge; });
}

bool AnyTcpSide(const TTyped& t) {
    return std::any_of(t.pairs.begin(), t.pairs.end(),
                       [](const TRunPair& p) { return p.HasTcp(); });
}

std::string Excluding(const TTyped& t, TOptName a, TOptName b) {
    if (!t.Given(a) || !t.Given(b)) return {};
    return Dashed(a) + " and " + Dashed(b) + " exclude each other";
}

// Two reports in one file: the later would overwrite the earlier. "-" is standard output, and
// a report not asked for has no file, even beside a path such as "." that names no file either.
std::string SameFile(TOptName a, TOptName b, const std::string& named, const std::string& other) {
    if (named.empty() || other.empty() || other == "-" || !SameReportPath(named, other)) return {};
    return Dashed(a) + " and " + Dashed(b) + " both name " + named + "; give each its own file";
}

std::string EntriesApart(const TTyped& t) {
    const std::vector<TRunPair>& p = t.pairs;
    for (size_t i = 0; i < p.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            if (p[i].HasSerial() && p[j].HasSerial() && p[i].serial == p[j].serial)
                return "serial port " + p[i].serial + " is named twice";
            // The bridge would drop the first connection for the second; names that reach
            // one bridge by other words are found once they are resolved.
            if (p[i].HasTcp() && p[j].HasTcp() && p[i].host == p[j].host && p[i].port == p[j].port)
                return "the bridge " + p[i].host + ":" + std::to_string(p[i].port) +
                       " is named twice";
        }
    return {};
}

// The rules that options keep with each other to make one run, in the order they are
// checked: each is empty when the line keeps it, else the line's one error.
using TRule = std::string (*)(const TTyped&);
constexpr TRule kRunRules[] = {
    [](const TTyped& t) { return Excluding(t, "seconds", "bytes"); },
    [](const TTyped& t) -> std::string {
        if (t.Given("serial") && !t.Given("tcp")) return "--serial needs --tcp HOST:PORT as well";
        if (!t.Given("serial") && t.Given("tcp")) return "--tcp needs --serial PORT as well";
        return {};
    },
    [](const TTyped& t) -> std::string {
        if (!t.pairs.empty()) return {};
        return "no bridge given: name one with --serial and --tcp, or with --pair, or a "
               "loopback plug with --loopback";
    },
    // An option that applies to no entry would be recorded as used while it changed nothing.
    [](const TTyped& t) -> std::string {
        if (!t.Given("direction") || AnyBridge(t)) return {};
        return "--direction applies to bridges, and only loopback plugs are given (a plug is "
               "measured the one way its stream goes)";
    },
    [](const TTyped& t) -> std::string {
        if (!t.Given("rfc2217") || AnyTcpSide(t)) return {};
        return "--rfc2217 sets a device over its TCP side, and no entry has one";
    },
    [](const TTyped& t) -> std::string {
        if (t.Given("sweep")) return {};
        const TOptName sweepOnly[] = {"rates", "frames", "fail-fast", "device-follows"};
        for (TOptName k : sweepOnly)
            if (t.Given(k)) return Dashed(k) + " belongs to a sweep; add --sweep";
        return {};
    },
    [](const TTyped& t) { return Excluding(t, "probe-only", "no-probe"); },
    [](const TTyped& t) -> std::string {
        if (!t.Given("no-probe")) return {};
        const TOptName probeOnly[] = {"probe-sizes", "probe-count", "max-added-latency-ms"};
        for (TOptName k : probeOnly)
            if (t.Given(k)) return Dashed(k) + " needs the probe, and --no-probe leaves it out";
        return {};
    },
    // What only streaming measures cannot be judged from the probe alone.
    [](const TTyped& t) -> std::string {
        if (!t.Given("probe-only")) return {};
        const TOptName streamOnly[] = {"bytes", "min-rate", "max-latency-ms", "pace", "window"};
        for (TOptName k : streamOnly)
            if (t.Given(k)) return Dashed(k) + " applies to streaming, and --probe-only has none";
        return {};
    },
    [](const TTyped& t) { return Excluding(t, "baud", "rates"); },
    [](const TTyped& t) { return Excluding(t, "frame", "frames"); },
    // A device left at the old settings would make every step after the first fail for the
    // wrong reason.
    [](const TTyped& t) -> std::string {
        if (!t.Given("sweep") || !AnyTcpSide(t) || t.o.rfc2217 || t.sweep.deviceFollows) return {};
        return "--sweep has to set the device at each step: add --rfc2217 to set it over "
               "RFC 2217, or --device-follows if it follows the settings by itself";
    },
};

// What one run has to keep apart, checked once the line makes a run, so that the error report
// of a line refused here has that run's entries and sweep.
constexpr TRule kApartRules[] = {
    [](const TTyped& t) { return SameFile("json", "junit", t.o.junitPath, t.o.jsonPath); },
    [](const TTyped& t) { return SameFile("html", "json", t.o.htmlPath, t.o.jsonPath); },
    [](const TTyped& t) { return SameFile("html", "junit", t.o.htmlPath, t.o.junitPath); },
    EntriesApart,
};

template <size_t N> std::string FirstBroken(const TRule (&rules)[N], const TTyped& t) {
    for (const TRule rule : rules)
        if (std::string broken = rule(t); !broken.empty()) return broken;
    return {};
}

// The checks of options against each other: empty when they make one run, else one line.
// Fills in the pairs and the sweep.
std::string CheckCombination(TTyped& t) {
    if (t.Given("serial") && t.Given("tcp")) t.pairs.push_back({t.serial, t.tcp.host, t.tcp.port});
    t.pairs.insert(t.pairs.end(), t.entries.begin(), t.entries.end());
    if (std::string broken = FirstBroken(kRunRules, t); !broken.empty()) return broken;
    t.o.pairs = t.pairs;
    if (t.Given("sweep")) {
        if (!t.Given("rates")) t.sweep.rates = {t.o.baud};
        if (!t.Given("frames")) t.sweep.frames = {t.o.frame};
        t.o.sweep = t.sweep;
    }
    return FirstBroken(kApartRules, t);
}

// An unknown or ambiguous name, as typed up to its '='; getopt_long has stepped past it.
std::string UnknownOption(int argc, char* const argv[]) {
    std::string bad = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (optopt > 0 && optopt < kFirstCode) bad = std::string("-") + static_cast<char>(optopt);
    return "unknown option " + bad.substr(0, bad.find('='));
}

// Takes the options in the order given, each by its row: empty, or the first refusal.
std::string TakeOptions(int argc, char* const argv[], TTyped& t) {
    // getopt keeps its place in globals: a parse starts from the first argument again.
    optind = 0;
    opterr = 0;
    TGiven g;
    for (int c; (c = NextOption(argc, argv, g)) != -1;) {
        if (c == ':') return std::string("option ") + argv[optind - 1] + " needs a value";
        if (!g.row) return UnknownOption(argc, argv);
        if (t.given[g.row - kOptions] && !g.row->repeatable)
            return g.option + " is given twice; give it once";
        t.given[g.row - kOptions] = true;
        if (std::string refused = g.row->take(g, t); !refused.empty()) return refused;
        if (t.action != TCliParse::Run) return {};
    }
    if (optind < argc) return std::string("unexpected argument '") + argv[optind] + "'";
    return {};
}

// What a command line names, read past its mistakes: every report path, and the entries as
// typed. A usage error then replaces an earlier run's reports with one that says what went
// wrong, instead of leaving that run's result in them.
void ReadNamed(int argc, char* const argv[], TCliParse& r) {
    TNamed named(r.reports);
    // A stray word stops getopt, and what follows it may still name a report: the scan goes
    // on past it from a fresh start, as getopt keeps state of its own about words it passed.
    for (int from = 1; from < argc;) {
        std::vector<char*> words = {argv[0]};
        words.insert(words.end(), argv + from, argv + argc);
        const int count = static_cast<int>(words.size());
        words.push_back(nullptr);
        optind = 0;
        opterr = 0;
        TGiven g;
        while (NextOption(count, words.data(), g) != -1)
            if (g.row && g.row->note) g.row->note(g, named);
        // The end, or "--", after which nothing is an option.
        if (optind >= count || std::strcmp(words[optind - 1], "--") == 0) break;
        from += optind;
    }
    if (!r.options.pairs.empty()) return;
    if (!named.serial.empty() || !named.tcp.empty()) {
        TRunPair p{named.serial, named.tcp, 0};
        if (!ParseHostPort(named.tcp, p.host, p.port)) {
            p.host = named.tcp;
            p.port = 0;
        }
        r.options.pairs.push_back(p);
    }
    r.options.pairs.insert(r.options.pairs.end(), named.entries.begin(), named.entries.end());
}

} // namespace

TCliParse ParseCliOptions(int argc, char* const argv[]) {
    TCliParse r;
    r.options.probe = true;
    TTyped t(r.options, std::size(kOptions));
    std::string refused = TakeOptions(argc, argv, t);
    r.action = t.action;
    if (refused.empty() && r.action == TCliParse::Run) refused = CheckCombination(t);
    if (refused.empty()) return r;
    r.action = TCliParse::Usage;
    r.error = refused;
    ReadNamed(argc, argv, r);
    return r;
}
