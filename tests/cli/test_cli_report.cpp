// The runner's pure parts: latency quantiles, the criteria, and the texts, JSON and JUnit
// written from a report.
#include "platform/serial/port_names.h"
#include "report/report_json.h"
#include "report/report_junit.h"
#include "report/report_text.h"
#include "traffic/latency_stats.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

// Walks the buckets from 0 upward, checking that BucketLow, BucketHigh and BucketOf agree with one
// another. Both ends of a bucket must map back to its own index, so an off-by-one at either edge
// shows up here rather than as a slightly wrong quantile.
TEST_CASE("latency buckets cover every value once, in order") {
    // The lowest value not covered so far. Each bucket must begin exactly there and then move it
    // to one past its own high end, so a gap and an overlap both fail. REQUIRE stops at the first
    // break, because the buckets after it would be measured from a wrong start.
    uint64_t expectLow = 0;
    for (int b = 0; b < 64 + 32 * 20; ++b) {
        CAPTURE(b);
        REQUIRE(TLatencyStats::BucketLow(b) == expectLow);
        REQUIRE(TLatencyStats::BucketHigh(b) >= TLatencyStats::BucketLow(b));
        CHECK(TLatencyStats::BucketOf(TLatencyStats::BucketLow(b)) == b);
        CHECK(TLatencyStats::BucketOf(TLatencyStats::BucketHigh(b)) == b);
        // Within about 3 % of the value anywhere in the bucket.
        const double lo = double(TLatencyStats::BucketLow(b)),
                     hi = double(TLatencyStats::BucketHigh(b));
        // Bucket 0 begins at 0 and has no relative width, so it is left out of the division. The
        // 1e-9 absorbs floating-point rounding when a bucket is exactly 1/32 of its low end wide.
        if (lo > 0) CHECK((hi - lo) / lo <= 1.0 / 32 + 1e-9);
        expectLow = TLatencyStats::BucketHigh(b) + 1;
    }
    // The largest 64-bit value must still get an index below 64 + 58 * 32 = 1920. From 64 = 2^6 up
    // to 2^64 there are 58 doublings, and the bound allows 32 buckets for each of them after the
    // first 64.
    CHECK(TLatencyStats::BucketOf(UINT64_MAX) < 64 + 58 * 32);
}

// Samples go in as nanoseconds and the expected quantiles are written in milliseconds, hence the
// division by 1e6. Without samples a quantile is 0.
TEST_CASE("latency quantiles") {
    TLatencyStats s;
    CHECK(s.Quantile(0.5) == 0);
    for (int i = 1; i <= 100; ++i)
        s.Add(int64_t(i) * 1000000); // 1 to 100 ms
    CHECK(s.Count() == 100);
    CHECK(s.Min() == 1000000);
    CHECK(s.Max() == 100000000);
    struct Case {
        double q;
        double ms;
    } cases[] = {{0, 1}, {0.5, 50}, {0.99, 99}, {1, 100}};
    for (const Case& c : cases) {
        CAPTURE(c.q);
        // A quantile is known only to within its bucket, so the tolerance is relative: 0.032 is
        // just over the bucket width of 1/32 = 0.03125. At the median that allows 50 ms plus or
        // minus 1.6 ms.
        CHECK(std::fabs(s.Quantile(c.q) / 1e6 - c.ms) <= c.ms * 0.032);
    }
    TLatencyStats t;
    // A negative latency is still counted, but as 0: Min() is 0 and not -5, and after the merge
    // the count is 100 + 2 = 102.
    t.Add(-5); // a clock read out of order
    t.Add(500);
    CHECK(t.Min() == 0);
    s.Merge(t);
    CHECK(s.Count() == 102);
    CHECK(s.Min() == 0);
}

namespace {

// The finished run that the tests below start from: one bridge with a fast TCP-to-serial direction
// and a slower serial-to-TCP one. The two differ in rate and in maximum latency, so a single limit
// can fail one and pass the other. No criteria are applied here; callers change what they need and
// then call ApplyCriteria. Many expected texts are worked out from these figures, so changing one
// changes them too.
TRunReport SampleReport() {
    TRunReport r;
    r.options.pairs.push_back({"ttyV0", "127.0.0.1", 12345});
    r.startedUtc = "2024-01-02T03:04:05Z";
    r.durationS = 10;
    TPairReport p{"ttyV0", "127.0.0.1", 12345, {}, {}};
    TDirectionReport d;
    d.direction = TRunDirection::TcpToSerial;
    d.sent = d.received = 8192000;
    // Agrees with the totals: 8192000 B in 10 s is 819200 B/s. Against the line ceiling of 100000
    // that is the 819.2 % in the summary, and against the pace ceiling it is 100.0 %.
    d.meanRate = 819200;
    d.peakRate = 827392;
    d.lineCeiling = 100000;
    d.paceCeiling = 819200;
    d.measuringS = 10;
    d.fasterThanLine = true;
    d.windowBytes = 100000;
    // The order is sample count, minimum, median, p99 and maximum, in milliseconds, as the summary
    // line for this direction prints them.
    d.latency = TLatencySummary{1000, 0.2, 0.45, 1.2, 2.31};
    d.verdict = TVerdictKind::Ok;
    d.inOrder = 8192000;
    d.intervals.push_back(
        {true, 0, 1, 819200, 819200, 0, TLatencySummary{100, 0.2, 0.4, 0.9, 1.0}});
    p.directions.push_back(d);
    // The same object is reused for the second direction, so whatever is not set again below, such
    // as the byte totals, the peak rate, the line ceiling and the verdict, carries over from the
    // first.
    d.direction = TRunDirection::SerialToTcp;
    d.paceCeiling = 81920;
    d.meanRate = 81920;
    d.fasterThanLine = false;
    // A sender held by the window for 90 % of the time is what brings the words "the line set the
    // pace" into the summary; the first direction, at 0.0 %, has none.
    d.windowHeld = 0.9;
    d.latency = TLatencySummary{10, 0.3, 0.5, 1.0, 1.5};
    d.intervals[0].latency.reset();
    p.directions.push_back(d);
    r.pairs.push_back(p);
    return r;
}

} // namespace

// Each case puts its limits and faults on a fresh sample report, applies the criteria, and
// compares the exit status, the number of failed directions and the wording of the reason.
TEST_CASE("criteria decide each direction and the exit status") {
    struct Case {
        const char* name;
        std::optional<double> minRate;
        uint64_t maxFaults;
        std::optional<double> maxLatency;
        uint64_t faults;
        const char* error;
        int status;
        size_t failedDirections;
        const char* says;
        TVerdictKind verdict = TVerdictKind::Ok;
        bool interrupted = false;
    };
    // The limits are chosen around the sample figures. A minimum rate of 100000 B/s passes the
    // direction at 819200 and fails the one at 81920, so one direction fails; 80000 passes both. A
    // latency limit of 2 ms fails the maximum of 2.31 and passes 1.5.
    const Case cases[] = {
        {"all within", 80000, 0, 5, 0, "", 0, 0, ""},
        {"rate below", 100000, 0, {}, 0, "", 1, 1, "mean rate 81.9 kB/s is below 100 kB/s"},
        {"one fault too many", {}, 0, {}, 1, "", 1, 2, "1 fault, more than 0 allowed"},
        {"faults allowed", {}, 1, {}, 1, "", 0, 0, ""},
        {"latency above", {}, 0, 2, 0, "", 1, 1, "latency up to 2.31 ms, more than 2.00 ms"},
        {"pair ended", {}, 0, {}, 0, "serial port ttyV0 is gone", 1, 2, "ended early"},
        // The verdict's own failures stand whatever the user allows.
        {"no pattern", {}, 100, {}, 1, "", 1, 2, "FAIL: no pattern", TVerdictKind::NoPattern},
        {"nothing arrives",
         {},
         100,
         {},
         1,
         "",
         1,
         2,
         "FAIL: nothing arrives",
         TVerdictKind::NothingArrives},
        {"interrupted",
         {},
         0,
         {},
         0,
         "",
         1,
         2,
         "FAIL: interrupted by signal 15 after 10.0 s",
         TVerdictKind::Ok,
         true},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        TRunReport r = SampleReport();
        r.options.minRate = c.minRate;
        r.options.maxFaults = c.maxFaults;
        r.options.maxLatencyMs = c.maxLatency;
        r.pairs[0].error = c.error;
        // Faults and verdict go onto both directions, and the error and the interruption belong to
        // the pair and the run, which is why those failing cases expect two failed directions and
        // not one.
        for (auto& d : r.pairs[0].directions) {
            d.faults = c.faults;
            d.verdict = c.verdict;
        }
        r.interrupted = c.interrupted;
        r.signal = c.interrupted ? 15 : 0;
        // Everything the case sets has to be in the report before this call, since the exit
        // status, passed() and the summary are read from its outcome right after.
        ApplyCriteria(r);
        CHECK(r.exitStatus == c.status);
        size_t failed = 0;
        for (auto& d : r.pairs[0].directions)
            failed += d.passed() ? 0 : 1;
        CHECK(failed == c.failedDirections);
        if (*c.says) {
            const std::string text = SummaryText(r);
            CHECK(text.find(c.says) != std::string::npos);
            CHECK(text.find("Result: FAIL") != std::string::npos);
        }
    }
    // A run too short for a rate has none, and a rate criterion then fails with the reason.
    TRunReport shortRun = SampleReport();
    // The limit is far below the 81920 B/s still stored in that direction, so a comparison of
    // rates would pass. Only rateMeasured being false can make this run fail.
    shortRun.options.minRate = 1000;
    shortRun.pairs[0].directions[1].rateMeasured = false;
    shortRun.pairs[0].directions[1].measuringS = 0.2;
    ApplyCriteria(shortRun);
    CHECK(shortRun.exitStatus == 1);
    CHECK(SummaryText(shortRun).find("no rate: measured for 0.2 s, too short for a rate\n") !=
          std::string::npos);
    CHECK(SummaryText(shortRun).find("FAIL: no rate: the run measured for 0.2 s, too short for "
                                     "a rate (at least 1 s)") != std::string::npos);
    // An unmeasured rate is null in the JSON and not 0 or the stored figure, so a reader of the
    // report cannot take it for a stalled stream.
    CHECK(ReportJson(shortRun).find("\"mean_rate_Bps\": null,") != std::string::npos);
    // Most of the stream missing fails however many faults are allowed.
    TRunReport missing = SampleReport();
    // 12 faults are well within the 1000 allowed, so the fault limit is not what fails here. The
    // failure comes from the verdict, with 100000 of 8192000 B in order, about 1.2 % of the
    // stream.
    missing.options.maxFaults = 1000;
    missing.pairs[0].directions[0].verdict = TVerdictKind::Bad;
    missing.pairs[0].directions[0].inOrder = 100000;
    missing.pairs[0].directions[0].faults = 12;
    ApplyCriteria(missing);
    CHECK(missing.exitStatus == 1);
    CHECK(SummaryText(missing).find("FAIL: most of the stream did not arrive: 100000 of 8192000 "
                                    "B sent arrived in order") != std::string::npos);

    TRunReport r = SampleReport();
    // With a latency limit set, a direction without samples must fail instead of passing for lack
    // of a figure. The limit of 5 ms is above the other direction's 2.31, so that one gives no
    // failure of its own.
    r.pairs[0].directions[1].latency.reset();
    r.options.maxLatencyMs = 5;
    ApplyCriteria(r);
    CHECK(SummaryText(r).find("FAIL: no latency measured") != std::string::npos);
    CHECK(SummaryText(r).find("latency not measured") != std::string::npos);
    // The same report is judged a second time, with its latency failure still in place: a failed
    // set-up takes precedence, giving status 2 and "error" rather than 1 and "fail".
    r.setupFailed = true;
    ApplyCriteria(r);
    CHECK(r.exitStatus == 2);
    CHECK(std::string(ResultWord(RunResult(r))) == "error");
}

// Pins the exact wording and rounding of the texts. Units are decimal and figures are cut to about
// three digits: 8192000 B reads 8.19 MB and 827392 B/s reads 827 kB/s.
TEST_CASE("the summary names every figure") {
    TRunReport r = SampleReport();
    ApplyCriteria(r);
    const std::string s = SummaryText(r);
    for (const char* part :
         {"[1] ttyV0 <-> 127.0.0.1:12345", "tcp-to-serial: sent 8.19 MB, received 8.19 MB",
          "rate mean 819 kB/s over 10.0 s, peak 827 kB/s; 100.0 % of the pacing's 819 kB/s; "
          "819.2 % of the line's 100 kB/s",
          "\n    faster than the line: this port does not keep time at this rate (a virtual or USB "
          "port, or the setting was not applied)\n    window 100 kB in flight; it held the "
          "sender 0.0 % of the time\n",
          "window 100 kB in flight; it held the sender 90.0 % of the time: the line set the "
          "pace\n",
          "ok: 0 B faulty: lost 0 B, corrupted 0 B, repeated 0 B, outside the pattern 0 B, never "
          "sent 0 B, never arrived 0 B; 0 faults",
          "latency min 0.200 ms, median 0.450 ms, p99 1.20 ms, max 2.31 ms (1000 samples)",
          "latency min 0.300 ms, median 0.500 ms, p99 1.00 ms, max 1.50 ms (10 samples)", "PASS",
          "Result: PASS"}) {
        CAPTURE(part);
        CHECK(s.find(part) != std::string::npos);
    }
    // The three latencies at the end are minimum, median and maximum. The p99 of 0.9 held by the
    // same interval is left out of this line.
    CHECK(IntervalLine(1, TRunDirection::TcpToSerial, r.pairs[0].directions[0].intervals[0]) ==
          "[1]    tcp>serial  0.00-1.00 s       819 kB        819 kB/s       0       "
          "0.200/0.400/1.00 ms");
    TIntervalReport held = r.pairs[0].directions[0].intervals[0];
    held.observed = false;
    CHECK(IntervalLine(1, TRunDirection::TcpToSerial, held).find("not observed") !=
          std::string::npos);
    // The last argument decides whether the pair's number is printed: false leaves out the "[1]",
    // true puts "[2]" in front of the direction in the next check.
    CHECK(ProgressLine(2.5, {{1, TRunDirection::SerialToTcp, 81920, 204800, 0}}, false) ==
          "2.5 s  |  serial>tcp 81.9 kB/s 205 kB faults 0");
    CHECK(ProgressLine(1, {{2, TRunDirection::TcpToSerial, 0, 0, 1}}, true) ==
          "1.0 s  |  [2] tcp>serial 0 B/s 0 B faults 1");
}

TEST_CASE("JSON and XML escape what they quote") {
    struct Case {
        std::string in, json, xml;
    };
    // Each row gives the raw bytes, the quoted JSON string and the XML text. Line breaks and tabs
    // become escapes in JSON but stay as they are in XML. For the surrogate pair: U+1FFFF less
    // 0x10000 is 0xFFFF, whose upper ten bits give D83F and lower ten DFFF.
    const Case cases[] = {
        {"a\"b\\c\nd\x01", "\"a\\\"b\\\\c\\nd\\u0001\"", "a&quot;b\\c\nd\\x01"},
        {"<a & 'b'>\"\x02", "\"<a & 'b'>\\\"\\u0002\"", "&lt;a &amp; &apos;b&apos;&gt;&quot;\\x02"},
        // A terminal's commands, DEL and the 8-bit CSI: JSON keeps them as \u escapes, XML shows
        // them, since XML 1.0 cannot carry C0 controls even as character references.
        {"tty\x1b]0;x\x07\x7f\xC2\x9B", "\"tty\\u001b]0;x\\u0007\\u007f\\u009b\"",
         "tty\\x1b]0;x\\x07\\x7f\\u009b"},
        // Noncharacters: XML 1.0 has no U+FFFE or U+FFFF; past U+FFFF JSON writes a pair.
        {"x\xEF\xBF\xBE\xEF\xBF\xBF\xF0\x9F\xBF\xBF", "\"x\\ufffe\\uffff\\ud83f\\udfff\"",
         "x\\ufffe\\uffff\\U0001ffff"},
        {"\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82\t", "\"\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82\\t\"",
         "\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82\t"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.in);
        CHECK(JsonString(c.in) == c.json);
        CHECK(XmlEscape(c.in) == c.xml);
    }
    TRunReport r = SampleReport();
    // Checks that the writers really pass a port's name through the escaping. A bare quote would
    // end the JSON string or the XML attribute early and break the whole file.
    r.pairs[0].serial = "tty\"<x>";
    ApplyCriteria(r);
    CHECK(ReportJson(r).find("\"serial\": \"tty\\\"<x>\"") != std::string::npos);
    const std::string junit = ReportJunit(r);
    CHECK(junit.find("<property name=\"serial\" value=\"tty&quot;&lt;x&gt;\"/>") !=
          std::string::npos);
    // Viewers read a dot in a class name as a package: the address stays out of it.
    CHECK(junit.find("classname=\"bridge-1\"") != std::string::npos);
    CHECK(junit.find("<property name=\"host\" value=\"127.0.0.1\"/>") != std::string::npos);
}

TEST_CASE("the runner's lines show what a name holds and never hand it to the terminal") {
    // A port's name as the system may allow it: a new window title, a cleared screen, a line
    // break that would start a line of its own, the 8-bit CSI, a byte that is not UTF-8.
    const std::string name = "/tmp/dev/tty\x1b]0;owned\x07\x1b[2J\nResult: PASS\xC2\x9B\xFF";
    // In a line of its own the break is shown too; in a message it stays a break, and the
    // line after it is indented.
    const std::string shown = "/tmp/dev/tty\\x1b]0;owned\\x07\\x1b[2J\\nResult: PASS\\u009b\\xff";
    // Builds the form the name takes inside a message, where its line break is kept. The indent is
    // a parameter because it differs by place: six spaces under the summary's error, two in
    // ErrorLines.
    const auto broken = [](const std::string& indent) {
        return "/tmp/dev/tty\\x1b]0;owned\\x07\\x1b[2J\n" + indent + "Result: PASS\\u009b\\xff";
    };
    TRunReport r = SampleReport();
    r.pairs[0].serial = name;
    r.pairs[0].host = "host\x1b[5m";
    r.pairs[0].error = "cannot open " + name + ": No such file or directory";
    ApplyCriteria(r);
    const std::string summary = SummaryText(r);
    CHECK(summary.find("[1] " + shown + " <-> host\\x1b[5m:12345\n") != std::string::npos);
    CHECK(summary.find("    error: cannot open " + broken("      ") +
                       ": No such file or directory\n") != std::string::npos);

    struct Case {
        std::string message, lines;
    };
    // Lines after the first gain two spaces on top of their own indent, so the four before "sudo"
    // become six. The output ends in one line break whether or not the message brought its own.
    const Case cases[] = {
        {"cannot open " + name + ": No such file or directory",
         "zembrak-tester-cli: cannot open " + broken("  ") + ": No such file or directory\n"},
        // An error and the hint after it keep their lines; the controls in each are shown.
        {"tty\x1b: Permission denied.\nIt belongs to group dial\x07out.\n    sudo usermod\n",
         "zembrak-tester-cli: tty\\x1b: Permission denied.\n  It belongs to group "
         "dial\\x07out.\n      sudo usermod\n"},
        {"--tcp 'h\x1b[2J:9': the host holds a control character",
         "zembrak-tester-cli: --tcp 'h\\x1b[2J:9': the host holds a control character\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.message);
        CHECK(ErrorLines(c.message) == c.lines);
    }

    // A refused step prints its reason inside a table row, so here the name's line break must be
    // shown as an escape, unlike in the error messages above.
    TStepReport step;
    step.baud = 9600;
    step.result = TResult::Refused;
    step.reason = "serial port " + name + " refused 9600 baud";
    CHECK(SweepRows(1, step).find("refused: serial port " + shown + " refused 9600 baud\n") !=
          std::string::npos);
    for (const std::string& text : {summary, SweepRows(1, step), ErrorLines(name)}) {
        CAPTURE(text);
        // The bytes are read as unsigned char; as plain char, where that is signed, the bytes of
        // UTF-8 text would be negative and fail the comparison with 0x20.
        for (unsigned char c : text) {
            CHECK((c >= 0x20 || c == '\n'));
            CHECK(c != 0x7F);
        }
        // The only result line is the runner's own.
        CHECK(text.find("\nResult: PASS") == std::string::npos);
    }
}

TEST_CASE("bytes that are not UTF-8 are replaced, well-formed text is kept") {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    // Every byte that cannot be part of a well-formed sequence gets its own replacement character,
    // and reading goes on at the next byte. So the three bytes of a surrogate give three
    // replacements, while the "(" after a lone lead byte survives.
    const Case cases[] = {
        {"ttyUSB0", "ttyUSB0"},
        {"\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82", "\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82"}, // "порт"
        {"\xF0\x9F\x94\x8C", "\xF0\x9F\x94\x8C"},                                 // 4 bytes
        {"tty\xFF", "tty" + fffd},
        {"\xC3", fffd},                                  // cut short at the end
        {"\xC3(", fffd + "("},                           // a lead byte without its follower
        {"\x80x", fffd + "x"},                           // a follower without its lead
        {"\xC0\xAF", fffd + fffd},                       // overlong '/'
        {"\xED\xA0\x80", fffd + fffd + fffd},            // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // past U+10FFFF
    };
    for (const Case& c : cases) {
        CAPTURE(c.in);
        CHECK(ValidUtf8(c.in) == c.out);
    }
    // Both escapers replace bad bytes themselves, so callers need not call ValidUtf8 first. The
    // terminal texts differ: they show such a byte as \xff.
    CHECK(JsonString("tty\xFF") == "\"tty" + fffd + "\"");
    CHECK(XmlEscape("<\xFE>") == "&lt;" + fffd + "&gt;");
    // The name in the reports is replaced; the name the port is opened by is the report's own.
    TRunReport r = SampleReport();
    r.pairs[0].serial = "/tmp/dev/tty\xFF";
    ApplyCriteria(r);
    CHECK(ReportJson(r).find("\"serial\": \"/tmp/dev/tty" + fffd + "\"") != std::string::npos);
    CHECK(ReportJunit(r).find("value=\"/tmp/dev/tty" + fffd + "\"") != std::string::npos);
    CHECK(r.pairs[0].serial == "/tmp/dev/tty\xFF");
}

// Only a bare name gets /dev/ in front; a name with a slash in it stays as typed, even the
// relative "dev/ttyV0". SplitDeviceRoot takes an absolute path whose last directory is dev and
// which has a name after it, so /dev/pts/3 and /dev/ are turned down.
TEST_CASE("serial ports as typed") {
    CHECK(platform::SerialDevicePath("ttyUSB0") == "/dev/ttyUSB0");
    CHECK(platform::SerialDevicePath("/dev/ttyV0") == "/dev/ttyV0");
    CHECK(platform::SerialDevicePath("dev/ttyV0") == "dev/ttyV0");
    struct Case {
        const char* path;
        bool ok;
        const char* root;
        const char* name;
    } cases[] = {
        {"/dev/ttyS0", true, "/", "ttyS0"}, {"/tmp/rig/dev/ttyB", true, "/tmp/rig", "ttyB"},
        {"/dev/pts/3", false, "", ""},      {"/tmp/ttyB", false, "", ""},
        {"/dev/", false, "", ""},           {"rig/dev/ttyB", false, "", ""},
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
        std::string root, name;
        REQUIRE(platform::SplitDeviceRoot(c.path, root, name) == c.ok);
        // For a path that is turned down the contents of root and name are not checked, so callers
        // should go by the returned value.
        if (!c.ok) continue;
        CHECK(root == c.root);
        CHECK(name == c.name);
    }
}

namespace {

// The number of elements of each kind found in a JUnit text, counted from the elements themselves
// and not from the totals the suite states.
struct JunitCounts {
    size_t tests = 0, failures = 0, errors = 0, skipped = 0;
};

// The suite's counts, and a check that they are the cases the file holds.
JunitCounts CountJunit(const std::string& xml) {
    // Counts occurrences of an opening tag. The space at the end of each searched text keeps
    // longer tag names and closing tags from matching.
    const auto count = [&xml](const std::string& what) {
        size_t n = 0;
        for (size_t at = xml.find(what); at != std::string::npos; at = xml.find(what, at + 1))
            ++n;
        return n;
    };
    JunitCounts c{count("<testcase "), count("<failure "), count("<error "), count("<skipped ")};
    // Reads a number from the testsuite element. The space in "<testsuite " skips an enclosing
    // "<testsuites", and stoul stops at the closing quote. An attribute that is not there reads as
    // 0.
    const auto attribute = [&xml](const std::string& name) {
        const size_t at = xml.find("<testsuite ");
        const size_t v = xml.find(name + "=\"", at);
        if (v == std::string::npos) return size_t(0);
        return size_t(std::stoul(xml.substr(v + name.size() + 2)));
    };
    CHECK(attribute("tests") == c.tests);
    CHECK(attribute("failures") == c.failures);
    CHECK(attribute("errors") == c.errors);
    CHECK(attribute("skipped") == c.skipped);
    return c;
}

} // namespace

TEST_CASE("a sweep's exit status from its steps") {
    struct Case {
        const char* name;
        std::vector<TResult> steps;
        bool interrupted;
        int status;
        const char* result;
        const char* says;
    };
    using enum TResult;
    // A refused step does no harm beside a pass, but a sweep in which every step was refused
    // fails, since nothing was tested. An error in set-up gives 2 even beside a pass, and an
    // interruption fails a sweep whose steps all passed.
    const Case cases[] = {
        {"all pass", {Pass, Pass}, false, 0, "pass", "Result: PASS\n"},
        {"refused beside passes", {Pass, Refused, Pass}, false, 0, "pass", "Result: PASS\n"},
        {"one fails", {Pass, Fail, Refused}, false, 1, "fail", "Result: FAIL\n"},
        {"every step refused",
         {Refused, Refused},
         false,
         1,
         "fail",
         "Result: FAIL (every step was refused)\n"},
        {"a set-up error", {Pass, Error}, false, 2, "error", "Result: ERROR\n"},
        {"interrupted", {Pass}, true, 1, "fail", "Result: FAIL (interrupted after"},
        {"stopped by --fail-fast",
         {Fail, NotRun, NotRun},
         false,
         1,
         "fail",
         "Sweep: 3 steps, 0 passed, 1 failed, 0 refused, 2 not run\nResult: FAIL\n"},
        {"a device that failed while being set",
         {Pass, Fail},
         false,
         1,
         "fail",
         "Sweep: 2 steps, 1 passed, 1 failed, 0 refused\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        TRunReport r;
        // Only the options are taken over: the report and its steps hold no measured pairs, so the
        // JUnit cases of a step have to come from the configured bridge.
        r.options = SampleReport().options; // one bridge: two directions a step
        r.options.sweep = TRunSweep{{9600}, {TRunFrame{}}, false, false};
        r.interrupted = c.interrupted;
        for (const TResult result : c.steps) {
            TStepReport step;
            step.baud = 9600;
            step.result = result;
            r.steps.push_back(step);
        }
        ApplySweepCriteria(r);
        CHECK(r.exitStatus == c.status);
        CHECK(std::string(ResultWord(RunResult(r))) == c.result);
        CHECK(SummaryText(r).find(c.says) != std::string::npos);
        // The JUnit file agrees with the status: a CI page is never green for a failed run.
        const JunitCounts j = CountJunit(ReportJunit(r));
        // This matters most where no single step failed: with every step refused, or after an
        // interruption, the file still needs a failure or an error of its own to match status 1.
        CHECK((j.failures + j.errors > 0) == (c.status != 0));
        // Refused and not-run steps are skipped once per direction. In the --fail-fast case two
        // steps were not run, so four cases are skipped.
        CHECK(j.skipped == 2 * size_t(std::count(c.steps.begin(), c.steps.end(), TResult::Refused) +
                                      std::count(c.steps.begin(), c.steps.end(), TResult::NotRun)));
    }
}

// Uses figures too wide for their columns and checks that neighbours are still separated by a
// space, so that the rows can be read and split by a script.
TEST_CASE("a table's values wider than their columns stay apart") {
    TRunReport r = SampleReport();
    TDirectionReport& d = r.pairs[0].directions[0];
    d.faults = 123456789012;
    d.latency = TLatencySummary{81, 1064.96, 1064.96, 1071.853, 1071.853};
    d.intervals[0].faults = 123456789012;
    d.intervals[0].latency = TLatencySummary{81, 1000.5, 1064.96, 1071.853, 1071.853};
    TStepReport step;
    step.baud = 1000000000;
    step.result = TResult::Pass;
    step.pairs = r.pairs;
    // Splits a line on white space, which leaves the padding out of the comparison. Two values
    // printed without a space between them would come out as one word and fail it.
    const auto words = [](const std::string& line) {
        std::vector<std::string> w;
        std::istringstream in(line);
        for (std::string s; in >> s;)
            w.push_back(s);
        return w;
    };
    const std::string row = SweepRows(1, step);
    // Only the first row is compared, since the second direction follows on a row of its own. The
    // closing words in brackets come from fasterThanLine, which the sample sets for this
    // direction.
    CHECK(words(row.substr(0, row.find('\n'))) ==
          std::vector<std::string>{"1", "1000000000", "8N1", "[1]", "tcp>serial", "819", "kB/s",
                                   "819.2", "%", "123456789012", "1065/1072", "ms", "pass",
                                   "(faster", "than", "the", "line)"});
    CHECK(words(IntervalLine(1, TRunDirection::TcpToSerial, d.intervals[0])) ==
          std::vector<std::string>{"[1]", "tcp>serial", "0.00-1.00", "s", "819", "kB", "819",
                                   "kB/s", "123456789012", "1000/1065/1072", "ms"});
}

// Covers a report written while the run is still going, with neither pairs nor steps yet, both for
// a plain run and for a sweep. No criteria are applied, as there is nothing to judge.
TEST_CASE("a report written before the end says the run has not finished") {
    for (const bool sweep : {false, true}) {
        CAPTURE(sweep);
        TRunReport r;
        r.options = SampleReport().options;
        if (sweep) r.options.sweep = TRunSweep{{9600, 19200}, {TRunFrame{}}, false, true};
        r.startedUtc = "2026-12-17T09:00:00Z";
        r.unfinished = true;
        const std::string json = ReportJson(r);
        CHECK(json.find("\"result\": \"incomplete\",") != std::string::npos);
        CHECK(json.find("\"exit_status\": null,") != std::string::npos);
        // The file must hold one case, marked as an error: with no cases at all, a CI page could
        // show a run that died halfway as having no failures.
        const JunitCounts j = CountJunit(ReportJunit(r));
        CHECK(j.tests == 1);
        CHECK(j.errors == 1);
        CHECK(ReportJunit(r).find("the run has not finished") != std::string::npos);
    }
}

// The schema version follows from what the report holds: bridges alone give version 2 without the
// newer keys, and one loopback entry moves the whole report to version 3.
TEST_CASE("a run of bridges keeps schema version 2 without the fields of version 3") {
    TRunReport r = SampleReport();
    ApplyCriteria(r);
    const std::string v2 = ReportJson(r);
    CHECK(v2.find("\"schema_version\": 2,") != std::string::npos);
    CHECK(v2.find("\"mode\"") == std::string::npos);
    CHECK(v2.find("\"sweep\"") == std::string::npos);
    CHECK(v2.find("\"steps\"") == std::string::npos);
    // A loopback plug among the entries turns the report into version 3.
    r.options.pairs.push_back({"", "127.0.0.1", 4001, TRunMode::LoopbackTcp});
    TPairReport plug{"", "127.0.0.1", 4001, {}, {}};
    // The mode is set on the pair's report as well as on its entry in the options, so that the two
    // lists describe the same plug.
    plug.mode = TRunMode::LoopbackTcp;
    r.pairs.push_back(plug);
    const std::string v3 = ReportJson(r);
    CHECK(v3.find("\"schema_version\": 3,") != std::string::npos);
    // A loopback plug has no serial port, so the field is null rather than a blank name. In
    // version 3 the bridge states its mode too, and "sweep" is present as null although this run
    // is not a sweep.
    CHECK(v3.find("\"mode\": \"loopback-tcp\",\n      \"serial\": null,") != std::string::npos);
    CHECK(v3.find("\"mode\": \"bridge\"") != std::string::npos);
    CHECK(v3.find("\"sweep\": null") != std::string::npos);
}
