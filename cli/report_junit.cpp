/*
 * Renders the run as JUnit XML with one suite, where a test case stands for one direction of a
 * pair, or for a pair's failed set-up. ReportJunit builds the cases first while counting them,
 * then writes the opening tags with the totals and appends the cases. A pair's error outranks the
 * outcome of its directions.
 */
#include "cli/report_junit.h"

#include "cli/report_text.h"

#include <cstdio>

namespace {

std::string Seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

// What a reader of the CI page wants beside the verdict: the figures of the summary.
std::string Figures(const TDirectionReport& d) {
    std::string s = "sent " + std::to_string(d.sent) + " B, received " +
                    std::to_string(d.received) + " B, mean " + FormatRate(d.meanRate) + ", lost " +
                    std::to_string(d.lost) + " B, corrupted " + std::to_string(d.corrupted) +
                    " B, repeated " + std::to_string(d.repeated) + " B, faults " +
                    std::to_string(d.faults);
    if (d.latency)
        s += ", latency median " + FormatMs(d.latency->medianMs) + " max " +
             FormatMs(d.latency->maxMs);
    return s;
}

} // namespace

std::string XmlEscape(const std::string& text) {
    std::string s;
    // Each input byte is looked at once, so the ampersands of the entities added here are not
    // escaped again. Both kinds of quote are covered, which lets the result stand in an attribute
    // as well as in element text.
    for (unsigned char c : ValidUtf8(text)) {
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
            // XML 1.0 allows no other control characters, not even escaped.
            if (c < 0x20 && c != '\n' && c != '\t' && c != '\r')
                s += '?';
            else
                s += static_cast<char>(c);
        }
    }
    return s;
}

std::string ReportJunit(const TRunReport& r) {
    int tests = 0, failures = 0, errors = 0;
    std::string cases;
    for (const TPairReport& pair : r.pairs) {
        // Escaped once here, so cls goes into the tags below as it is.
        const std::string cls = XmlEscape("bridge." + pair.name());
        std::vector<TCliDirection> dirs;
        for (const TDirectionReport& d : pair.directions)
            dirs.push_back(d.direction);
        if (dirs.empty() && !pair.error.empty()) {
            // Set-up failed before any direction ran: one case carries the error.
            ++tests;
            ++errors;
            cases += "    <testcase classname=\"" + cls + "\" name=\"setup\" time=\"0\">\n";
            cases += "      <error message=\"" + XmlEscape(pair.error) + "\"/>\n";
            cases += "    </testcase>\n";
            continue;
        }
        for (const TDirectionReport& d : pair.directions) {
            ++tests;
            // Each case carries the whole run's duration, so with several directions the case
            // times add up to more than the suite's time.
            cases += "    <testcase classname=\"" + cls + "\" name=\"" +
                     DirectionName(d.direction) + "\" time=\"" + Seconds(r.durationS) + "\">\n";
            // The pair's error marks each of its directions, even one that passed its own checks,
            // and is not counted as a failure too. A pair with an error and two directions adds 2
            // to tests, 2 to errors and 0 to failures.
            if (!pair.error.empty()) {
                ++errors;
                cases += "      <error message=\"" + XmlEscape(pair.error) + "\">" +
                         XmlEscape(Figures(d)) + "</error>\n";
            } else if (!d.passed()) {
                ++failures;
                std::string all;
                // The reasons are joined into one message, so a direction with two of them still
                // counts as one failure.
                for (const std::string& f : d.failures)
                    all += (all.empty() ? "" : "; ") + f;
                cases += "      <failure message=\"" + XmlEscape(all) + "\">" +
                         XmlEscape(Figures(d)) + "</failure>\n";
            }
            // Written whatever the outcome, since a passing case has no other element to carry the
            // figures.
            cases += "      <system-out>" + XmlEscape(Figures(d)) + "</system-out>\n";
            cases += "    </testcase>\n";
        }
    }
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The suite is the only one, so both opening tags carry the same totals.
    s += "<testsuites name=\"zembrak-tester-cli\" tests=\"" + std::to_string(tests) +
         "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
         "\" time=\"" + Seconds(r.durationS) + "\">\n";
    s += "  <testsuite name=\"zembrak-tester-cli\" tests=\"" + std::to_string(tests) +
         "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
         "\" time=\"" + Seconds(r.durationS) + "\" timestamp=\"" + XmlEscape(r.startedUtc) +
         "\">\n";
    s += cases;
    s += "  </testsuite>\n</testsuites>\n";
    return s;
}
