/*
 * Puts a run's figures into words, as strings handed back to the caller; nothing is printed here
 * and no state is kept between calls. The row functions set their columns with Pad, and the heads
 * above them are literals spaced by hand to the same widths, so the two change together.
 * SummaryText hands a sweep to SweepSummary and otherwise walks pairs and their directions; both
 * close with the verdict from ResultLine. Failure reasons, warnings and titles pass through
 * ShownLine or ShownMessage before they join the text.
 */
#include "report/report_text.h"
#include "report/window_words.h"

#include "traffic/line_ceiling.h"
#include "traffic/measure_text.h"
#include "traffic/outside_text.h"
#include "traffic/units.h"

#include <algorithm>
#include <cstdio>

namespace {

// "1 time", "3 times".
std::string Times(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " time" : " times");
}

// "Result: PASS", "Result: FAIL (interrupted after 5.7 s)", without its line's end.
std::string ResultLine(const TRunReport& report) {
    const TResult result = RunResult(report);
    // Whatever is neither Pass nor Fail reads as ERROR, so an Incomplete result would too.
    std::string s = std::string("Result: ") + (result == TResult::Pass   ? "PASS"
                                               : result == TResult::Fail ? "FAIL"
                                                                         : "ERROR");
    if (report.interrupted) s += " (interrupted after " + SecondsText(report.durationS) + ")";
    return s;
}

// A column's text and the space that ends it: a value wider than its column (a latency of
// seconds, a sweep at a slow rate) pushes the rest of the row right instead of running into
// the next column.
std::string Pad(std::string s, size_t width) {
    // At least one space is added: with width 7, "[1]" gets four, while a text of seven characters
    // or more gets one and shifts the rest of its row.
    s.append(s.size() < width ? width - s.size() : 1, ' ');
    return s;
}

} // namespace

std::string FirstFaultWords(const TDirectionReport::TFirstFault& f) {
    return "first fault at byte " + std::to_string(f.offset) + ": " + std::to_string(f.bytes) +
           (f.bytes == 1 ? " byte " : " bytes ") + FaultKindText(f.kind);
}

std::string ShownMessage(const std::string& message, const std::string& indent) {
    std::string text = message;
    // Line ends at the back go first; otherwise the loop below would put an indent after the last
    // one and leave a line of blanks. Callers add their own line end.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::string s;
    for (char c : ShownLines(text)) {
        s += c;
        // The indent follows each line break, so "a\nb" with two spaces becomes "a\n  b". The
        // first line gets none, as the caller has already written what stands before it.
        if (c == '\n') s += indent;
    }
    return s;
}

std::string ErrorLines(const std::string& message) {
    return "zembrak-tester-cli: " + ShownMessage(message, "  ") + "\n";
}

std::string FormatUtc(std::chrono::system_clock::time_point when) {
    // Calendar arithmetic on the system clock, which counts UTC, so no time zone or
    // system call is involved.
    using namespace std::chrono;
    // Rounds down, not towards zero, so the time left over within the day is not negative even for
    // a moment before 1970.
    const auto day = floor<days>(when);
    const year_month_day date(day);
    // The fraction of a second is dropped, not rounded: 13:45:00.9 is written as 13:45:00.
    const hh_mm_ss<seconds> time(floor<seconds>(when - day));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return buf;
}

std::string ProgressLine(double elapsedS, const std::vector<TProgressItem>& items, bool manyPairs) {
    std::string s = SecondsText(elapsedS);
    for (const TProgressItem& i : items) {
        // The elapsed time always stands first, so the separator goes before each item and none is
        // left hanging at the end.
        s += "  |  ";
        if (manyPairs) s += "[" + std::to_string(i.pair) + "] ";
        s += std::string(DirectionArrow(i.direction)) + " " + RateText(i.rate) + " " +
             SizeText(i.received) + " faults " + std::to_string(i.faults);
    }
    return s;
}

std::string IntervalHeader() {
    // The gaps follow the Pad widths in IntervalLine: 7, 12, 18, 14, 15 and 8, with the latency
    // last and unpadded. A width changed there has to change here.
    return "[pair] direction   interval          received      rate           faults  "
           "latency min/median/max, the bridge's part median";
}

std::string IntervalLine(int pair, TRunDirection direction, const TIntervalReport& iv) {
    char range[48];
    std::snprintf(range, sizeof range, "%.2f-%.2f s", iv.startS, iv.endS);
    // The figures of such a span are left out, because zeros in their place would read as a link
    // that passed nothing. Pair, direction and span keep their columns.
    if (!iv.observed)
        return Pad("[" + std::to_string(pair) + "]", 7) + Pad(DirectionArrow(direction), 12) +
               Pad(range, 18) + "not observed: the runner was held (stopped or starved)";
    std::string s = Pad("[" + std::to_string(pair) + "]", 7) + Pad(DirectionArrow(direction), 12) +
                    Pad(range, 18) + Pad(SizeText(iv.bytes), 14) + Pad(RateText(iv.rate), 15) +
                    Pad(std::to_string(iv.faults), 8);
    if (iv.latency) {
        const TLatencySummary& l = *iv.latency;
        // The unit is written once, after the last figure, as in "0.410/0.880/1.20 ms". The
        // bridge's median is added only beside a latency, never alone.
        s += LatencyFigure(l.minMs) + "/" + LatencyFigure(l.medianMs) + "/" + LatencyText(l.maxMs);
        if (iv.bridgeLatency) s += ", bridge " + LatencyText(iv.bridgeLatency->medianMs);
    } else {
        s += "-";
    }
    return s;
}

std::vector<std::string> ProbeLines(const TProbeResult& probe) {
    std::vector<std::string> lines;
    for (const TProbeSizeResult& z : probe.sizes) {
        std::string line = std::to_string(z.bytes) + " B: delay median " +
                           ProbeMsText(z.delay.medianMs) + ", p99 " + ProbeMsText(z.delay.p99Ms) +
                           "; added min " + ProbeMsText(z.added.minMs) + ", median " +
                           ProbeMsText(z.added.medianMs) + ", p99 " + ProbeMsText(z.added.p99Ms) +
                           ", max " + ProbeMsText(z.added.maxMs) + " (" +
                           std::to_string(z.samples) + (z.samples == 1 ? " sample)" : " samples)");
        // A size without reads ends at its sample count, with no empty clause after it.
        if (z.reads) line += "; " + ProbeReadsText(z);
        lines.push_back(line);
    }
    // The failure comes after the sizes, so the figures gathered for them stay in view.
    if (!probe.failure.empty()) lines.push_back("failed: " + ShownLine(probe.failure));
    return lines;
}

std::string SweepHeader() {
    // Spaced to the Pad widths in SweepRows: 6, 9 and 7 for the head, then 5, 12, 14, 12, 8 and
    // 20, with the result unpadded at the end.
    return "step  baud     frame  [#]  direction   rate          of line     faults  "
           "latency median/max  result";
}

std::string SweepRows(size_t index, const TStepReport& step) {
    // Repeated at the start of each of the step's rows, so that a row can be read without the one
    // above it.
    const std::string head = Pad(std::to_string(index), 6) + Pad(std::to_string(step.baud), 9) +
                             Pad(FrameText(step.frame), 7);
    // These steps get a single row with the reason in place of figures, whatever their pairs hold.
    if (step.result == TResult::Refused || step.result == TResult::Error ||
        step.result == TResult::NotRun)
        return head + ResultWord(step.result) + ": " + ShownLine(step.reason) + "\n";
    // A step that failed before any direction ran (the device stopped answering while
    // being set, a signal while connecting) still has its row.
    if (step.result == TResult::Fail && !step.reason.empty())
        return head + "FAIL: " + ShownLine(step.reason) + "\n";
    std::string s;
    int n = 0;
    for (const TPairReport& pair : step.pairs) {
        ++n;
        for (const TDirectionReport& d : pair.directions) {
            std::string latency = "-";
            if (d.latency)
                latency = LatencyFigure(d.latency->medianMs) + "/" + LatencyText(d.latency->maxMs);
            std::string result = "pass";
            if (!d.passed()) {
                result = "FAIL:";
                // "FAIL:" is five characters long, so the length tells whether a failure has been
                // added yet: the first follows a space, later ones a semicolon, as in "FAIL: a;
                // b".
                for (const std::string& f : d.failures)
                    result += (result.size() > 5 ? "; " : " ") + ShownLine(f);
            }
            // Said of a passing direction as well as a failing one, since it casts doubt on the
            // rate and is not itself a verdict.
            if (d.fasterThanLine) result += " (faster than the line)";
            // Without a measured rate both the rate and its share of the line are "-", because the
            // share is worked out from the mean.
            s += head + Pad("[" + std::to_string(n) + "]", 5) +
                 Pad(DirectionArrow(d.direction), 12) +
                 Pad(d.rateMeasured ? RateText(d.meanRate) : "-", 14) +
                 Pad(d.rateMeasured ? ShareText(LineShare(d.meanRate, d.lineCeiling)) : "-", 12) +
                 Pad(std::to_string(d.faults), 8) + Pad(latency, 20) + result + "\n";
        }
    }
    return s;
}

namespace {

// Builds the closing lines of a sweep: the count of steps by result, the distinct warnings of all
// steps, then the verdict. It reads report.steps and leaves report.pairs alone.
std::string SweepSummary(const TRunReport& report) {
    size_t passed = 0, failed = 0, refused = 0, notRun = 0;
    for (const TStepReport& step : report.steps) {
        if (step.result == TResult::Pass) ++passed;
        if (step.result == TResult::Fail) ++failed;
        if (step.result == TResult::Refused) ++refused;
        if (step.result == TResult::NotRun) ++notRun;
    }
    std::string s = "Sweep: " + std::to_string(report.steps.size()) + " steps, " +
                    std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
                    std::to_string(refused) + " refused";
    if (notRun) s += ", " + std::to_string(notRun) + " not run";
    s += "\n";
    // A device's deviation shows at every step; it is said once.
    std::vector<std::string> warnings;
    // A linear search keeps the warnings in the order first met, which a sorted set would lose.
    // They are compared as whole texts, so two that differ in one figure are both printed.
    for (const TStepReport& step : report.steps)
        for (const TPairReport& pair : step.pairs)
            for (const std::string& w : pair.warnings)
                if (std::find(warnings.begin(), warnings.end(), w) == warnings.end())
                    warnings.push_back(w);
    for (const std::string& w : warnings)
        s += "warning: " + ShownLine(w) + "\n";
    s += ResultLine(report);
    // Explains a verdict that no failed step accounts for. The check for an empty sweep is needed
    // because 0 refused of 0 steps would match too, and an interrupted sweep already carries its
    // own bracket.
    if (!report.interrupted && !report.steps.empty() && refused == report.steps.size())
        s += " (every step was refused)";
    return s + "\n";
}

} // namespace

// Writes one block per pair, numbered from 1, and within it one block per direction: amounts,
// rate, window, verdict counts, latency, probe, and then PASS or the failures. Optional figures
// add a line only when present.
std::string SummaryText(const TRunReport& report) {
    if (report.options.sweep) return SweepSummary(report);
    std::string s;
    int n = 0;
    for (const TPairReport& pair : report.pairs) {
        ++n;
        s += "[" + std::to_string(n) + "] " + ShownLine(pair.title()) + "\n";
        // The deeper indent sets the later lines of an error two columns inside its first.
        if (!pair.error.empty()) s += "    error: " + ShownMessage(pair.error, "      ") + "\n";
        // The notice counts are printed even at zero, so their absence is visible; line errors and
        // suspensions appear only when there were some. The warnings sit inside this condition as
        // well, so they show only for these pairs.
        if (report.options.rfc2217 && pair.mode != TRunMode::LoopbackSerial) {
            s += "    RFC 2217 notices: " + std::to_string(pair.lineStateNotices) +
                 " line state, " + std::to_string(pair.modemStateNotices) + " modem state\n";
            if (pair.lineErrors.total())
                s += "    line errors the bridge reported: " + LineErrorsText(pair.lineErrors) +
                     "\n";
            if (pair.suspensions)
                s += "    the bridge suspended sending " + Times(pair.suspensions) + ", " +
                     SecondsText(pair.suspendedS) +
                     " in all (FLOWCONTROL-SUSPEND); nothing was sent meanwhile\n";
            for (const std::string& w : pair.warnings)
                s += "    warning: " + ShownLine(w) + "\n";
        }
        for (const TDirectionReport& d : pair.directions) {
            s += "  " + std::string(DirectionName(d.direction)) + ": sent " + SizeText(d.sent) +
                 ", received " + SizeText(d.received) + "\n";
            // Without a rate the ceilings are passed over too, as their shares would be taken of a
            // mean that was not measured.
            if (!d.rateMeasured) {
                s += "    no rate: measured for " + SecondsText(d.measuringS) +
                     ", too short for a rate";
            } else {
                s += "    rate mean " + RateText(d.meanRate) + " over " +
                     SecondsText(d.measuringS) + ", peak " + RateText(d.peakRate);
                if (d.paceCeiling)
                    s += "; " + ShareText(d.meanRate / *d.paceCeiling) + " of the pacing's " +
                         RateText(*d.paceCeiling);
                // A ceiling of 0 means there is none to compare with, and the test also keeps the
                // division from a zero divisor.
                if (d.lineCeiling > 0)
                    s += "; " + ShareText(d.meanRate / d.lineCeiling) + " of the line's " +
                         RateText(d.lineCeiling);
            }
            s += "\n";
            if (d.fasterThanLine)
                s += "    " + FasterThanLineText(d.meanRate, d.lineCeiling) + "\n";
            if (d.windowBytes > 0)
                s += "    window " + SizeText(d.windowBytes) + " in flight" +
                     WindowSizingWords(d.windowSizing) + "; it held the sender " +
                     ShareText(d.windowHeld) + " of the time" + PaceWords(d) + "\n";
            // The verdict's counts are written even when zero, so that the line has the same shape
            // for each direction; restarts are added only when there were some.
            s += "    " + std::string(VerdictWord(d.verdict)) + ": " +
                 std::to_string(d.faultyBytes) + " B faulty: lost " + std::to_string(d.lost) +
                 " B, corrupted " + std::to_string(d.corrupted) + " B, repeated " +
                 std::to_string(d.repeated) + " B, outside the pattern " + std::to_string(d.stray) +
                 " B, never sent " + std::to_string(d.foreign) + " B, never arrived " +
                 std::to_string(d.missingAtEnd) + " B; " + std::to_string(d.faults) +
                 (d.faults == 1 ? " fault" : " faults");
            if (d.restarts) s += ", " + std::to_string(d.restarts) + " restarts";
            s += "\n";
            if (d.firstFault) s += "    " + FirstFaultWords(*d.firstFault) + "\n";
            s += "    in order " + std::to_string(d.inOrder) + " B";
            if (d.inFlight) s += ", still in flight " + std::to_string(d.inFlight) + " B";
            s += "\n";
            // Without samples a default summary is passed on, so the latency line still appears.
            s += "    " + LatencySummaryText(d.latency.value_or(TLatencySummary{})) + "\n";
            if (d.bridgeLatency) s += "    " + BridgeLatencyText(*d.bridgeLatency) + "\n";
            if (d.probe)
                for (const std::string& line : ProbeLines(*d.probe))
                    s += "    probe " + line + "\n";
            // passed() means that the list of failures is empty, so a direction shows either PASS
            // or one FAIL line per failure, never both.
            if (d.passed()) s += "    PASS\n";
            for (const std::string& f : d.failures)
                s += "    FAIL: " + ShownMessage(f, "      ") + "\n";
        }
    }
    return s + ResultLine(report) + "\n";
}
