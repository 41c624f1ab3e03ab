#include "report/report_junit.h"

#include "report/report_text.h"
#include "traffic/outside_text.h"
#include "traffic/units.h"

#include <cstdio>

namespace {

std::string Seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

// What a reader of the CI page wants beside the verdict: the figures of the summary.
std::string Figures(const TDirectionReport& d) {
    std::string s =
        "sent " + std::to_string(d.sent) + " B, received " + std::to_string(d.received) +
        " B, mean " + (d.rateMeasured ? RateText(d.meanRate) : "none (too short)") + ", lost " +
        std::to_string(d.lost) + " B, corrupted " + std::to_string(d.corrupted) + " B, repeated " +
        std::to_string(d.repeated) + " B, faults " + std::to_string(d.faults);
    if (d.firstFault) s += ", " + FirstFaultWords(*d.firstFault);
    if (d.latency)
        s += ", latency median " + LatencyText(d.latency->medianMs) + " max " +
             LatencyText(d.latency->maxMs);
    if (d.bridgeLatency)
        s += ", the bridge's part median " + LatencyText(d.bridgeLatency->medianMs) + " p99 " +
             LatencyText(d.bridgeLatency->p99Ms);
    if (d.probe)
        for (const TProbeSizeResult& z : d.probe->sizes)
            s += "; probe " + std::to_string(z.bytes) + " B: delay median " +
                 ProbeMsText(z.delay.medianMs) + ", added median " + ProbeMsText(z.added.medianMs) +
                 " p99 " + ProbeMsText(z.added.p99Ms) + " max " + ProbeMsText(z.added.maxMs) +
                 (z.reads ? ", " + ProbeReadsText(z) : "");
    return s;
}

} // namespace

std::string XmlEscape(const std::string& text) {
    std::string s;
    for (char c : ShownMarkup(text)) {
        switch (c) {
        case '&':
            s += "&amp;";
            break;
        case '<':
            s += "&lt;";
            break;
        case '>':
            s += "&gt;";
            break;
        case '"':
            s += "&quot;";
            break;
        case '\'':
            s += "&apos;";
            break;
        default:
            s += c;
        }
    }
    return s;
}

namespace {

// A case's class is the pair's mode and place in the run, "bridge-1", "loopback-2": a viewer
// that reads dots as packages shows it as one name, as it would not an address or a path.
// The pair's endpoints are the case's properties.
std::string CaseClass(TRunMode mode, size_t index) {
    return std::string(mode == TRunMode::Bridge ? "bridge" : "loopback") + "-" +
           std::to_string(index + 1);
}

std::string Properties(const TPairReport& pair) {
    std::string xml = "      <properties>\n";
    auto add = [&xml](const char* name, const std::string& value) {
        xml += "        <property name=\"" + std::string(name) + "\" value=\"" + XmlEscape(value) +
               "\"/>\n";
    };
    add("mode", ModeName(pair.mode));
    if (pair.mode != TRunMode::LoopbackTcp) add("serial", pair.serial);
    if (pair.mode != TRunMode::LoopbackSerial) {
        add("host", pair.host);
        add("port", std::to_string(pair.port));
    }
    return xml + "      </properties>\n";
}

struct TCases {
    int tests = 0, failures = 0, errors = 0, skipped = 0;
    std::string xml;

    // One case per direction of each entry, named after the step in a sweep.
    void Add(const std::vector<TPairReport>& pairs, const std::string& step, double seconds) {
        for (size_t i = 0; i < pairs.size(); ++i) {
            const TPairReport& pair = pairs[i];
            const std::string cls = CaseClass(pair.mode, i);
            if (pair.directions.empty() && !pair.error.empty()) {
                // Set-up failed before any direction ran: one case carries the error.
                ++tests;
                ++errors;
                xml += "    <testcase classname=\"" + cls + "\" name=\"" + XmlEscape(step) +
                       "setup\" time=\"0\">\n";
                xml += Properties(pair);
                xml += "      <error message=\"" + XmlEscape(pair.error) + "\"/>\n";
                xml += "    </testcase>\n";
                continue;
            }
            for (const TDirectionReport& d : pair.directions) {
                ++tests;
                xml += "    <testcase classname=\"" + cls + "\" name=\"" + XmlEscape(step) +
                       DirectionName(d.direction) + "\" time=\"" + Seconds(seconds) + "\">\n";
                xml += Properties(pair);
                if (!pair.error.empty()) {
                    ++errors;
                    xml += "      <error message=\"" + XmlEscape(pair.error) + "\">" +
                           XmlEscape(Figures(d)) + "</error>\n";
                } else if (!d.passed()) {
                    ++failures;
                    std::string all;
                    for (const std::string& f : d.failures)
                        all += (all.empty() ? "" : "; ") + f;
                    xml += "      <failure message=\"" + XmlEscape(all) + "\">" +
                           XmlEscape(Figures(d)) + "</failure>\n";
                }
                xml += "      <system-out>" + XmlEscape(Figures(d)) + "</system-out>\n";
                xml += "    </testcase>\n";
            }
        }
    }

    // A step the port or the device refused, or one the sweep never reached: its cases are
    // skipped, as a CI server shows a test that could not run here.
    void Skipped(const TRunOptions& o, const std::string& message, const std::string& name) {
        for (size_t i = 0; i < o.pairs.size(); ++i) {
            const TRunPair& p = o.pairs[i];
            TPairReport pair{p.serial, p.host, p.port, {}, {}};
            pair.mode = p.mode;
            for (TRunDirection d : PairDirections(o, p)) {
                ++tests;
                ++skipped;
                xml += "    <testcase classname=\"" + CaseClass(p.mode, i) + "\" name=\"" +
                       XmlEscape(name) + DirectionName(d) + "\" time=\"0\">\n";
                xml += Properties(pair);
                xml += "      <skipped message=\"" + XmlEscape(message) + "\"/>\n";
                xml += "    </testcase>\n";
            }
        }
    }

    // A case for the run as a whole: a CI server must never show green for a run that
    // exits with a failure no single case carries (every step refused, say), nor for a run
    // that has not finished.
    void Whole(const std::string& kind, const std::string& message) {
        ++tests;
        ++(kind == "error" ? errors : failures);
        xml += "    <testcase classname=\"zembrak-tester-cli\" name=\"run\" time=\"0\">\n";
        xml += "      <" + kind + " message=\"" + XmlEscape(message) + "\"/>\n";
        xml += "    </testcase>\n";
    }
};

// Why a run failed as a whole, in one line.
std::string WholeReason(const TRunReport& r) {
    if (r.interrupted) return "interrupted by signal " + std::to_string(r.signal);
    if (r.options.sweep) {
        bool ran = false;
        for (const TStepReport& step : r.steps)
            if (step.result == TResult::Pass || step.result == TResult::Fail) ran = true;
        if (!ran) return "no step of the sweep ran: every step was refused";
    }
    return "the run failed (exit status " + std::to_string(r.exitStatus) + ")";
}

} // namespace

std::string ReportJunit(const TRunReport& r) {
    TCases cases;
    if (r.unfinished) {
        cases.Whole("error", "the run has not finished: it is still going, or it was killed");
    } else if (r.options.sweep) {
        for (const TStepReport& step : r.steps) {
            const std::string name = std::to_string(step.baud) + " " + FrameText(step.frame) + " ";
            if (step.result == TResult::Refused || step.result == TResult::NotRun)
                cases.Skipped(r.options, ResultWord(step.result) + (": " + step.reason), name);
            else
                cases.Add(step.pairs, name, step.durationS);
        }
    } else {
        cases.Add(r.pairs, "", r.durationS);
    }
    if (!r.unfinished && r.exitStatus != 0 && cases.failures + cases.errors == 0)
        cases.Whole(r.exitStatus == 2 ? "error" : "failure", WholeReason(r));
    const std::string counts =
        "tests=\"" + std::to_string(cases.tests) + "\" failures=\"" +
        std::to_string(cases.failures) + "\" errors=\"" + std::to_string(cases.errors) + "\"" +
        (cases.skipped ? " skipped=\"" + std::to_string(cases.skipped) + "\"" : std::string()) +
        " time=\"" + Seconds(r.durationS) + "\"";
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<testsuites name=\"zembrak-tester-cli\" " + counts + ">\n";
    s += "  <testsuite name=\"zembrak-tester-cli\" " + counts + " timestamp=\"" +
         XmlEscape(r.startedUtc) + "\">\n";
    s += cases.xml;
    s += "  </testsuite>\n</testsuites>\n";
    return s;
}
