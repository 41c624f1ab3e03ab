// One figure on every face of the runner. Each case builds one run through real parts (a line
// that keeps time, or ptys with the fault proxy in front of ser2net, or a bridge killed
// mid-run), then reads its figures back from the text summary and interval lines, the JSON
// (read_report.py), the HTML page (read_html.py) and the JUnit file: the peak, the mean and
// the share of the line, the faults and the first of them, the "faster than the line" notice
// must be the same wherever they show, and no interval of a second or more may read above the
// peak.
#include "cli_process.h"
#include "support/bridge_rig.h"
#include "support/fault_proxy.h"
#include "support/ser2net_process.h"
#include "support/timed_line.h"

#include <doctest/doctest.h>

#include <cmath>
#include <memory>
#include <regex>

using namespace zt::test;

namespace {

using Fields = std::map<std::string, std::string>;

// A figure as the text shows it, "102 kB/s", "99.9 %", with the half of its last digit that
// rounding may have taken; NaN when the text holds none.
struct Shown {
    double value = NAN;
    double slack = 0;
    // Whether it says v to the digits shown.
    bool Says(double v) const { return std::fabs(value - v) <= slack * 1.0001; }
};

Shown ShownFigure(const std::string& number, const std::string& unit) {
    static const std::map<std::string, double> scale = {
        {"B/s", 1}, {"kB/s", 1e3}, {"MB/s", 1e6}, {"GB/s", 1e9}, {"%", 0.01}};
    const auto dot = number.find('.');
    const int digits = dot == std::string::npos ? 0 : int(number.size() - dot - 1);
    const double s = scale.at(unit);
    return {std::stod(number) * s, 0.5 * std::pow(10.0, -digits) * s};
}

double Real(const Fields& f, const std::string& key) {
    const std::string v = Field(f, key);
    return v.empty() || v[0] == '<' || v == "null" ? NAN : std::stod(v);
}

// "first fault at byte 123456: 3 bytes lost", as every face words it.
std::string FirstFaultWords(const Fields& f, const std::string& at) {
    const uint64_t bytes = Number(f, at + "bytes");
    return "first fault at byte " + Field(f, at + "at_byte") + ": " + std::to_string(bytes) +
           (bytes == 1 ? " byte " : " bytes ") + Field(f, at + "kind");
}

struct Case {
    const char* name;
    enum Rig { Timed, Pty, Breaks } rig;
    ProxyFaults faults;
    bool proxied;
    std::vector<std::string> args;
    const char* verdict;
    const char* firstKind; // nullptr: no fault at all
};

// The runner through one case's rig; for Breaks the timed line's, whose bridge is killed
// after the first interval.
struct Run {
    std::unique_ptr<TimedLine> line;
    std::unique_ptr<Ser2NetProcess> timedBridge;
    std::unique_ptr<BridgeRig> rig;
    std::unique_ptr<FaultProxy> proxy;
    std::unique_ptr<CliProcess> cli;

    explicit Run(const Case& c) {
        std::string serial;
        int port = 0;
        if (c.rig == Case::Timed || c.rig == Case::Breaks) {
            line = std::make_unique<TimedLine>();
            REQUIRE_MESSAGE(line->ok(), line->error());
            timedBridge = std::make_unique<Ser2NetProcess>(line->pathA());
            REQUIRE_MESSAGE(timedBridge->ok(), timedBridge->error());
            serial = line->pathB();
            port = timedBridge->port();
        } else {
            rig = std::make_unique<BridgeRig>();
            REQUIRE_MESSAGE(rig->ok(), rig->error());
            serial = rig->pair.pathB();
            port = rig->bridge.port();
        }
        if (c.proxied) {
            proxy = std::make_unique<FaultProxy>(port, c.faults);
            REQUIRE_MESSAGE(proxy->ok(), proxy->error());
            port = proxy->port();
        }
        cli = std::make_unique<CliProcess>(
            With(With({"--serial", serial, "--tcp", Endpoint(port), "--direction", "tcp-to-serial",
                       "--interval", "1", "--html", "@DIR@/report.html"},
                      c.args),
                 kReports));
        if (c.rig == Case::Breaks) {
            REQUIRE(WaitForInterval(*cli));
            timedBridge->kill();
        }
        REQUIRE(cli->wait());
    }
};

} // namespace

TEST_CASE("every face of the runner gives each figure alike, over the faults a bridge makes") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    const std::vector<std::string> bytes = {"--bytes", std::to_string(50 * 8192)};
    const Case cases[] = {
        {"clean, through a line that keeps time",
         Case::Timed,
         {},
         false,
         {"--seconds", "5"},
         "ok",
         nullptr},
        {"bytes dropped",
         Case::Pty,
         {.dropAt = 123456, .dropBytes = 3},
         true,
         bytes,
         "bad",
         "lost"},
        {"a byte inverted", Case::Pty, {.flipAt = 300001}, true, bytes, "bad", "corrupted"},
        // ser2net killed with a second of the line in flight in it: what was on its way never
        // arrives, a fault for each block of it, and the first of them.
        {"a bridge that breaks mid-run",
         Case::Breaks,
         {},
         false,
         {"--seconds", "4"},
         nullptr,
         "never arrived"},
        {"a bridge that swallows everything",
         Case::Pty,
         {.swallowAll = true},
         true,
         bytes,
         "nothing arrives",
         "never arrived"},
        // A pty keeps no time: at 115200 baud it carries many times the line's 11.5 kB/s.
        {"an untimed pty, faster than the line",
         Case::Pty,
         {},
         false,
         {"--seconds", "3", "--baud", "115200"},
         "ok",
         nullptr},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        Run run(c);
        const CliProcess& cli = *run.cli;
        const std::string text = cli.out();
        INFO(text, cli.err());
        const ReaderResult json = ReadJsonReport(cli.file("report.json"));
        INFO(json.errors);
        REQUIRE(json.status == 0);
        const Fields& j = json.fields;
        const std::string at = "pairs.0.by.tcp-to-serial.";
        const std::string s = at + "summary.";
        if (c.verdict) CHECK(Field(j, s + "verdict") == c.verdict);

        // The counts add up as everywhere.
        const uint64_t sent = Number(j, s + "bytes_sent");
        CHECK(sent > 0);
        CHECK(Number(j, s + "bytes_in_order") + Number(j, s + "bytes_lost") +
                  Number(j, s + "bytes_missing_at_end") + Number(j, s + "bytes_in_flight") <=
              sent);

        // The page carries the JSON's figures, each as the JSON has it.
        const ReaderResult checked =
            CheckHtmlReport(cli.file("report.html"), cli.file("report.json"));
        CHECK_MESSAGE(checked.status == 0, checked.errors);
        const ReaderResult page = ReadHtmlFields(cli.file("report.html"));
        REQUIRE(page.status == 0);
        const Fields& h = page.fields;
        const std::string ph = "pairs.0.directions.0.summary.";
        const ReaderResult junit = ReadJunitReport(cli.file("report.xml"));
        REQUIRE(junit.status == 0);
        const std::string figures = Field(junit.fields, "case.bridge-1.tcp-to-serial.out");
        CAPTURE(figures);

        // The summary's rate line, and the peak no interval of a second or more reads above.
        const std::regex rateLine("rate mean ([0-9.]+) (B/s|kB/s|MB/s) over [0-9.]+ s, peak "
                                  "([0-9.]+) (B/s|kB/s|MB/s)(; .*)?\n");
        std::smatch m;
        const bool rated = std::regex_search(text, m, rateLine);
        CHECK(rated == (Field(j, s + "mean_rate_Bps") != "null"));
        const double peak = Real(j, s + "peak_rate_Bps");
        if (rated) {
            CHECK(ShownFigure(m[1], m[2]).Says(Real(j, s + "mean_rate_Bps")));
            const Shown shownPeak = ShownFigure(m[3], m[4]);
            CHECK(shownPeak.Says(peak));
            // The same words on the page and in the JUnit file.
            const std::string mean = m[1].str() + " " + m[2].str();
            CHECK(Field(h, ph + "mean_rate_Bps.shown") == mean);
            CHECK(Field(h, ph + "peak_rate_Bps.shown") == m[3].str() + " " + m[4].str());
            CHECK(figures.find(", mean " + mean + ",") != std::string::npos);
            CHECK(Field(h, ph + "peak_rate_Bps") == Field(j, s + "peak_rate_Bps"));
            for (uint64_t i = 0; i < Number(j, at + "intervals.count"); ++i) {
                const std::string iv = at + "intervals." + std::to_string(i) + ".";
                if (Field(j, iv + "observed") != "true") continue;
                if (Real(j, iv + "end_s") - Real(j, iv + "start_s") < 1) continue;
                CAPTURE(i);
                CHECK(Real(j, iv + "rate_Bps") <= peak);
            }
            // And so the interval lines, as printed, against the summary's peak as printed.
            const std::regex intervalLine("\\[1\\] +tcp>serial +([0-9.]+)-([0-9.]+) s +[0-9.]+ "
                                          "k?M?B +([0-9.]+) (B/s|kB/s|MB/s) ");
            for (auto it = std::sregex_iterator(text.begin(), text.end(), intervalLine);
                 it != std::sregex_iterator(); ++it) {
                const std::smatch& l = *it;
                if (std::stod(l[2]) - std::stod(l[1]) < 1) continue;
                const std::string line = l[0];
                CAPTURE(line);
                CHECK(ShownFigure(l[3], l[4]).value <= shownPeak.value + shownPeak.slack);
            }
        }
        const std::regex shareOfLine("; ([0-9.]+) (%) of the line's ");
        if (rated && std::regex_search(text, m, shareOfLine)) {
            CHECK(ShownFigure(m[1], m[2]).Says(Real(j, s + "line_share")));
            CHECK(Field(h, ph + "line_share.shown") == m[1].str() + " " + m[2].str());
            CHECK(Field(h, ph + "line_share") == Field(j, s + "line_share"));
        }

        // Faults, and the first of them wherever they are counted.
        const uint64_t faults = Number(j, s + "faults");
        CHECK(text.find("; " + std::to_string(faults) + (faults == 1 ? " fault" : " faults")) !=
              std::string::npos);
        CHECK(figures.find(", faults " + std::to_string(faults)) != std::string::npos);
        CHECK(Field(h, ph + "faults") == std::to_string(faults));
        if (c.firstKind) {
            CHECK(faults > 0);
            CHECK(Field(j, s + "first_fault.kind") == c.firstKind);
        }
        if (faults > 0) {
            const std::string words = FirstFaultWords(j, s + "first_fault.");
            CHECK(Field(j, s + "first_fault") != "null");
            CHECK(text.find("    " + words + "\n") != std::string::npos);
            CHECK(figures.find(words) != std::string::npos);
            CHECK(Field(h, ph + "first_fault.at_byte") == Field(j, s + "first_fault.at_byte"));
            CHECK(Field(h, ph + "first_fault.bytes") == Field(j, s + "first_fault.bytes"));
            CHECK(Field(h, ph + "first_fault.kind") == Field(j, s + "first_fault.kind"));
        } else {
            CHECK(Field(j, s + "first_fault") == "null");
            CHECK(text.find("first fault") == std::string::npos);
            CHECK(Field(h, ph + "first_fault") == "null");
        }

        // The notice that the rate outran the line, on every face that gives the rate.
        const bool faster = Field(j, s + "faster_than_line") == "true";
        if (c.rig != Case::Pty) CHECK_FALSE(faster);
        if (std::string(c.name).find("faster") != std::string::npos) CHECK(faster);
        CHECK((text.find("    faster than the line: ") != std::string::npos) == faster);
        CHECK((Field(h, ph + "faster_than_line") == "true") == faster);
        if (faster)
            CHECK(Field(h, ph + "faster_than_line.shown").find("faster than the line: ") == 0);
    }
}
