/*
 * Renders a run report as one self-contained HTML page, built by joining strings from small cell
 * and row helpers up to whole sections. An unfinished run gets a short page with its settings;
 * otherwise a sweep gets plots, a steps table and folded details, and a plain run gets a verdict
 * table and a section per pair. Figures carry their JSON name and exact value in data-field and
 * data-v, relative to the data-json path of an enclosing element. A helper that returns markup has
 * already escaped its text, so its result must not be escaped again.
 */
#include "report/report_html.h"

#include "report/report_junit.h"
#include "report/report_text.h"
#include "report/svg_plot.h"
#include "traffic/line_ceiling.h"
#include "traffic/measure_text.h"
#include "traffic/units.h"

#include <cmath>
#include <limits>

namespace {

// Stands for a point without a measurement. It keeps x and y the same length while the plot leaves
// the point out.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The window's colours: its plot's four counters, its faulty red.
const char* const kPalette[] = {"#209fdf", "#99ca53", "#f6a625", "#6d5fd5",
                                "#d94f70", "#2a9d8f", "#8c564b", "#7f7f7f"};
const char* const kCeilingColour = "#8b0000";
const char* const kPaceColour = "#555555";
const char* const kBad = "#b00020";
const char* const kRefusedColour = "#8a6d00";

// The class names here must match those written below: pass, fail, error and refused come from
// ResultWord, unfinished from UnfinishedHtml. Head puts this text into the page unescaped.
const char* const kStyle = R"(
body{font:14px/1.4 sans-serif;color:#1b1b1b;margin:24px;max-width:1000px}
h1{font-size:22px;margin:0 0 8px}h2{font-size:18px;margin:28px 0 8px;border-bottom:1px solid #ccc}
h3{font-size:15px;margin:20px 0 6px}
table{border-collapse:collapse;margin:6px 0 12px}
th,td{border:1px solid #d0d0d0;padding:3px 8px;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}
th{background:#f3f3f3;font-weight:600}
.result{display:inline-block;font-weight:700;padding:4px 12px;border-radius:4px;font-size:18px}
.pass{color:#0b6b2b;background:#e3f4e8}.fail,.error{color:#b00020;background:#fde7ea}
.refused,.unfinished{color:#7a5d00;background:#fff3cd}
span.pass,span.fail,span.error,span.refused{padding:1px 6px;border-radius:3px;font-weight:600}
.tables{display:flex;flex-wrap:wrap;gap:16px}
details{margin:8px 0}summary{cursor:pointer;font-weight:600}
svg.plot{display:block;max-width:100%;height:auto;margin:6px 0 14px;font:12px sans-serif}
svg .grid line{stroke:#e4e4e4}svg .grid text,svg text.axis{fill:#444}
svg .frame{fill:none;stroke:#999}svg .plot-title{font-weight:600;font-size:13px}
.why{color:#b00020}
)";

// For element text and for attribute values, which are written in double quotes. Escape a string
// once only: a second pass would show the entities themselves on the page.
std::string E(const std::string& text) {
    return XmlEscape(text);
}

// Goes through SvgNumber, so that tables and plots write a number alike.
std::string Num(double v) {
    return SvgNumber(v);
}

// A uint32_t converts equally well to double and to uint64_t, which makes a plain call ambiguous;
// callers cast such values to uint64_t first.
std::string Num(uint64_t v) {
    return std::to_string(v);
}

// A cell with a figure of the JSON report: its name there, its exact value, and the words.
std::string Cell(const std::string& field, const std::string& value, const std::string& text,
                 bool number = true) {
    // The field name goes in unescaped, so it must be built from literals and indices, as the
    // callers do. The number flag only picks the class that aligns the cell to the right; cells
    // holding words pass false.
    return "<td" + std::string(number ? " class=\"n\"" : "") + " data-field=\"" + field +
           "\" data-v=\"" + E(value) + "\">" + E(text) + "</td>";
}

// The head is escaped here but the cell is not: it must be a complete td element already, from
// Cell or written out by the caller.
std::string Row(const std::string& head, const std::string& cell) {
    return "<tr><th>" + E(head) + "</th>" + cell + "</tr>\n";
}

// A run measured too briefly has no rate: the JSON says null, the page says so in words and
// leaves the point out of a plot, never a 0 that reads as a measured standstill.
constexpr const char* kNoRate = "none (measured too briefly)";

std::string RateCell(const std::string& field, const TDirectionReport& d, double rate) {
    return d.rateMeasured ? Cell(field, Num(rate), RateText(rate))
                          : Cell(field, "null", kNoRate, false);
}

std::string ShareCell(const std::string& field, const TDirectionReport& d, double ceiling) {
    if (!d.rateMeasured) return Cell(field, "null", kNoRate, false);
    // A mean of 10368 against a ceiling of 11520 gives 0.9. A ceiling of zero gives 0 instead of a
    // division by zero.
    const double share = ceiling > 0 ? d.meanRate / ceiling : 0.0;
    return Cell(field, Num(share), ShareText(share));
}

// The same share as in ShareCell, as a number for the sweep plot: a fraction in which 1.0 is the
// ceiling, and NaN where no rate was measured.
double LineShareOrNaN(const TDirectionReport& d) {
    if (!d.rateMeasured) return kNaN;
    return d.lineCeiling > 0 ? d.meanRate / d.lineCeiling : 0.0;
}

std::string CountRow(const std::string& head, const std::string& field, uint64_t v) {
    return Row(head, Cell(field, Num(v), Num(v)));
}

std::string Badge(TResult result) {
    // Whatever is not Pass, Fail or Refused reads ERROR. The class comes from ResultWord, so a new
    // result needs a rule in kStyle too.
    const char* words = result == TResult::Pass      ? "PASS"
                        : result == TResult::Fail    ? "FAIL"
                        : result == TResult::Refused ? "REFUSED"
                                                     : "ERROR";
    return "<span class=\"" + std::string(ResultWord(result)) + "\">" + words + "</span>";
}

// A rate axis in the unit its largest value is written in.
TSvgAxis RateAxis(double most) {
    // Callers pass the largest value they will draw, ceilings included, so that one unit suits the
    // whole plot.
    const TRateUnit unit = RateUnitFor(most);
    return {unit.name, unit.factor, false};
}

// A series without its numbers yet.
TSvgSeries Series(TSvgSeries::TStyle style, const std::string& key, const std::string& name,
                  const char* colour, bool dashed = false) {
    // The caller fills in the points, and their shape depends on the style: a Line or Marks series
    // takes an x for each y, a Level takes one y and no x, and Bars take one x more than they have
    // y.
    TSvgSeries s;
    s.style = style;
    s.key = key;
    s.name = name;
    s.colour = colour;
    s.dashed = dashed;
    return s;
}

TSvgPlot Plot(const std::string& title, const TSvgAxis& x, const TSvgAxis& y) {
    TSvgPlot p;
    p.title = title;
    p.x = x;
    p.y = y;
    return p;
}

std::string DirectionPlots(const TDirectionReport& d) {
    TSvgSeries rate = Series(TSvgSeries::Line, "rate", "received", kPalette[0]);
    TSvgSeries median = Series(TSvgSeries::Line, "latency-median", "median", kPalette[1]);
    TSvgSeries longest = Series(TSvgSeries::Line, "latency-max", "max", kPalette[3], true);
    // Starts from the ceilings, since they are drawn on the same axis. With a ceiling of 11520 and
    // intervals near 900, the unit is the one that suits 11520.
    double most = d.lineCeiling;
    if (d.paceCeiling) most = std::max(most, *d.paceCeiling);
    for (const TIntervalReport& iv : d.intervals) {
        // The three series share their x, the end of the interval, so each must get exactly one y
        // below, NaN where the interval has no figure.
        for (TSvgSeries* s : {&rate, &median, &longest})
            s->x.push_back(iv.endS);
        rate.y.push_back(iv.observed ? iv.rate : kNaN);
        median.y.push_back(iv.latency ? iv.latency->medianMs : kNaN);
        longest.y.push_back(iv.latency ? iv.latency->maxMs : kNaN);
        most = std::max(most, iv.rate);
    }
    TSvgPlot rates = Plot("Rate over time", {"seconds"}, RateAxis(most));
    rates.series.push_back(rate);
    // A ceiling of zero is not drawn, as it would only lie on the axis.
    if (d.lineCeiling > 0) {
        rates.series.push_back(
            Series(TSvgSeries::Level, "line-ceiling", "the line's ceiling", kCeilingColour, true));
        rates.series.back().y = {d.lineCeiling};
    }
    if (d.paceCeiling) {
        rates.series.push_back(
            Series(TSvgSeries::Level, "pace-ceiling", "the pacing", kPaceColour, true));
        rates.series.back().y = {*d.paceCeiling};
    }
    TSvgPlot latency = Plot("Latency over time (per interval)", {"seconds"}, {"latency, ms"});
    latency.series = {median, longest};
    TSvgSeries bars = Series(TSvgSeries::Bars, "latency-histogram", "samples", kPalette[3]);
    for (const TLatencyBucket& b : d.latencyHistogram) {
        // Bars are given by their edges, turned from microseconds to milliseconds. Buckets of 100
        // to 200 and 200 to 400 µs give the edges 0.1, 0.2 and 0.4 for two counts.
        bars.x.push_back(double(b.lowUs) / 1e3);
        bars.y.push_back(double(b.count));
    }
    // The closing edge of the last bar; with no buckets there is no last one to read, hence the
    // test.
    if (!d.latencyHistogram.empty())
        bars.x.push_back(double(d.latencyHistogram.back().highUs) / 1e3);
    TSvgPlot histogram = Plot("Latency distribution", {"latency, ms", 1, true}, {"samples"});
    histogram.series = {bars};
    return SvgPlot(rates) + SvgPlot(latency) + SvgPlot(histogram);
}

// The left-hand table of a direction: volume, rates and latency. The field names start at
// "summary." because the section written by Direction already carries the path of the direction.
std::string Figures(const TDirectionReport& d) {
    std::string s = "<table class=\"figures\">\n";
    s += CountRow("Sent", "summary.bytes_sent", d.sent);
    s += CountRow("Received", "summary.bytes_received", d.received);
    s += Row("Mean rate", RateCell("summary.mean_rate_Bps", d, d.meanRate));
    s += Row("Peak rate", RateCell("summary.peak_rate_Bps", d, d.peakRate));
    // Shown even when no rate was measured: the ceiling is given to the report, not measured by
    // it.
    s += Row("Line's ceiling",
             Cell("summary.line_ceiling_Bps", Num(d.lineCeiling), RateText(d.lineCeiling)));
    s += Row("Of the line", ShareCell("summary.line_share", d, d.lineCeiling));
    if (d.paceCeiling) {
        s += Row("Pacing",
                 Cell("summary.pace_ceiling_Bps", Num(*d.paceCeiling), RateText(*d.paceCeiling)));
        s += Row("Of the pacing", ShareCell("summary.pace_share", d, *d.paceCeiling));
    } else {
        // Without pacing the row stays, with a null value, so that its absence is stated instead
        // of left to be noticed. The share of the pacing has nothing to refer to and is left out.
        s += Row("Pacing",
                 Cell("summary.pace_ceiling_Bps", "null", "none (as fast as it goes)", false));
    }
    if (d.latency) {
        const TLatencySummary& l = *d.latency;
        s += Row("Latency min", Cell("summary.latency_ms.min", Num(l.minMs), LatencyText(l.minMs)));
        s += Row("Latency median",
                 Cell("summary.latency_ms.median", Num(l.medianMs), LatencyText(l.medianMs)));
        s += Row("Latency p99", Cell("summary.latency_ms.p99", Num(l.p99Ms), LatencyText(l.p99Ms)));
        s += Row("Latency max", Cell("summary.latency_ms.max", Num(l.maxMs), LatencyText(l.maxMs)));
        s += CountRow("Samples timed", "summary.latency_ms.samples", l.samples);
        // Looked at only inside the latency branch: the bridge's part explains the whole latency
        // above it and is not shown without it.
        if (d.bridgeLatency) {
            // The rest of each sample is the sender's own queue at the line's rate.
            const TLatencySummary& b = *d.bridgeLatency;
            s += Row("The bridge's part, median", Cell("summary.bridge_latency_ms.median",
                                                       Num(b.medianMs), LatencyText(b.medianMs)));
            s += Row("The bridge's part, p99",
                     Cell("summary.bridge_latency_ms.p99", Num(b.p99Ms), LatencyText(b.p99Ms)));
        }
    } else {
        s += Row("Latency", Cell("summary.latency_ms", "null", "not measured", false));
    }
    return s + "</table>\n";
}

// The table beside Figures: how the bytes arrived. The counts are shown even when they are zero,
// so that a clean direction says so in figures.
std::string Faults(const TDirectionReport& d) {
    std::string s = "<table class=\"faults\">\n";
    const std::string verdict = VerdictWord(d.verdict);
    s += Row("Verdict", Cell("summary.verdict", verdict, verdict, false));
    s += CountRow("In order", "summary.bytes_in_order", d.inOrder);
    s += CountRow("Faulty", "summary.bytes_faulty", d.faultyBytes);
    s += CountRow("Lost", "summary.bytes_lost", d.lost);
    s += CountRow("Corrupted", "summary.bytes_corrupted", d.corrupted);
    s += CountRow("Repeated", "summary.bytes_repeated", d.repeated);
    s += CountRow("Outside the pattern", "summary.bytes_outside_pattern", d.stray);
    s += CountRow("Never arrived", "summary.bytes_missing_at_end", d.missingAtEnd);
    s += CountRow("Faults", "summary.faults", d.faults);
    s += CountRow("Restarts", "summary.restarts", d.restarts);
    if (d.firstFault) {
        // The first fault puts three figures into one sentence in one cell, so each gets a span
        // with its own field and value in place of a Cell.
        const auto span = [](const std::string& field, const std::string& v) {
            return "<span data-field=\"" + field + "\" data-v=\"" + E(v) + "\">" + E(v) + "</span>";
        };
        s += Row("First fault",
                 "<td>at byte " + span("summary.first_fault.at_byte", Num(d.firstFault->offset)) +
                     ": " + span("summary.first_fault.bytes", Num(d.firstFault->bytes)) +
                     (d.firstFault->bytes == 1 ? " byte " : " bytes ") +
                     span("summary.first_fault.kind", FaultKindText(d.firstFault->kind)) + "</td>");
    } else
        s += Row("First fault", Cell("summary.first_fault", "null", "none", false));
    return s + "</table>\n";
}

// The probe's figures, a row per size: the delay, the bridge's part of it and how the
// messages arrived.
std::string ProbeTable(const TDirectionReport& d) {
    // A direction without probe results adds nothing, not even an empty table; Direction can call
    // this unconditionally.
    if (!d.probe || d.probe->sizes.empty()) return {};
    std::string s =
        "<table class=\"probe\">\n<tr><th>Probe</th><th>Samples</th>"
        "<th>Delay median</th><th>Delay p99</th><th>Added min</th>"
        "<th>Added median</th><th>Added p99</th><th>Added max</th><th>Arrived</th></tr>\n";
    for (size_t i = 0; i < d.probe->sizes.size(); ++i) {
        const TProbeSizeResult& z = d.probe->sizes[i];
        // The place in the sizes list becomes part of the field name: the first row's median delay
        // is "probe.0.delay_ms.median", read relative to the path of the enclosing direction.
        const std::string at = "probe." + std::to_string(i) + ".";
        // Joins the row's prefix to a field and formats the milliseconds. It holds a reference to
        // the prefix, so it must not outlive this turn of the loop.
        const auto ms = [&](const std::string& field, double v) {
            return Cell(at + field, Num(v), ProbeMsText(v));
        };
        s += "<tr>" + Cell(at + "bytes", Num(uint64_t(z.bytes)), std::to_string(z.bytes) + " B") +
             Cell(at + "samples", Num(z.samples), std::to_string(z.samples)) +
             ms("delay_ms.median", z.delay.medianMs) + ms("delay_ms.p99", z.delay.p99Ms) +
             ms("added_ms.min", z.added.minMs) + ms("added_ms.median", z.added.medianMs) +
             ms("added_ms.p99", z.added.p99Ms) + ms("added_ms.max", z.added.maxMs) + "<td>" +
             E(z.reads ? ProbeReadsText(z) : "-") + "</td></tr>\n";
    }
    return s + "</table>\n";
}

// Joins one direction's reasons, tables and plots under a section whose data-json is the path
// given. Cells inside name their fields from there, so the same helpers serve a plain run and a
// step of a sweep.
std::string Direction(const TDirectionReport& d, const std::string& path) {
    std::string s = "<section class=\"direction\" data-json=\"" + path + "\">\n";
    // One word is both the CSS class and the recorded value; the visible PASS or FAIL comes from
    // passed().
    const std::string result = ResultWord(d.result());
    s += "<h3>" + E(DirectionWords(d.direction)) + " <span class=\"" + result +
         "\" data-field=\"result\" data-v=\"" + result + "\">" + (d.passed() ? "PASS" : "FAIL") +
         "</span></h3>\n";
    // An empty list element is avoided when nothing failed.
    if (!d.failures.empty()) {
        s += "<ul class=\"why\">";
        for (const std::string& f : d.failures)
            s += "<li>" + E(f) + "</li>";
        s += "</ul>\n";
    }
    // As the text summary and the JSON say it: the rate is no measure of the bridge then.
    if (d.fasterThanLine)
        s += "<p class=\"why\" data-field=\"summary.faster_than_line\" data-v=\"true\">" +
             E(FasterThanLineText(d.meanRate, d.lineCeiling)) + "</p>\n";
    s += "<div class=\"tables\">" + Figures(d) + Faults(d) + "</div>\n";
    s += ProbeTable(d);
    s += DirectionPlots(d);
    return s + "</section>\n";
}

// The path is the prefix before "pairs.": empty for the run's own pairs, "steps.2." for the third
// step, which gives places such as "steps.2.pairs.0.directions.1". A prefix that is not empty must
// end in a dot.
std::string PairSections(const std::vector<TPairReport>& pairs, const std::string& path) {
    std::string s;
    for (size_t p = 0; p < pairs.size(); ++p) {
        const TPairReport& pair = pairs[p];
        const std::string at = path + "pairs." + std::to_string(p);
        s += "<section class=\"entry\" data-json=\"" + at + "\">\n";
        // People count from 1 and paths from 0, so "pairs.0" is headed [1], as in the verdict
        // table.
        s += "<h2>[" + std::to_string(p + 1) + "] " + E(pair.title()) + "</h2>\n";
        if (!pair.error.empty())
            s += "<p class=\"why\" data-field=\"error\" data-v=\"" + E(pair.error) + "\">" +
                 E(pair.error) + "</p>\n";
        if (pair.lineStateNotices || pair.modemStateNotices)
            s += "<p>RFC 2217 notices from the bridge: " + Num(pair.lineStateNotices) +
                 " line state, " + Num(pair.modemStateNotices) + " modem state</p>\n";
        // Directions are written even when the pair has an error; the one does not exclude the
        // other.
        for (size_t d = 0; d < pair.directions.size(); ++d)
            s += Direction(pair.directions[d], at + ".directions." + std::to_string(d));
        s += "</section>\n";
    }
    return s;
}

// One row per direction of every pair: the verdicts at a glance.
std::string Verdicts(const std::vector<TPairReport>& pairs) {
    // Unlike the sections below it, this table carries the path on the row, as a row stands for a
    // whole direction.
    std::string s = "<table class=\"verdicts\">\n<tr><th>Entry</th><th>Direction</th>"
                    "<th>Verdict</th><th>Result</th><th>Why</th></tr>\n";
    for (size_t p = 0; p < pairs.size(); ++p) {
        const TPairReport& pair = pairs[p];
        // A pair without directions has no verdict of its own. It still gets a row, marked ERROR
        // with the pair's message, so that it cannot go unnoticed at the top of the page.
        if (pair.directions.empty())
            s += "<tr><td>[" + std::to_string(p + 1) + "] " + E(pair.title()) +
                 "</td><td>–</td><td>–</td><td>" + Badge(TResult::Error) +
                 "</td><td class=\"why\">" + E(pair.error) + "</td></tr>\n";
        for (size_t i = 0; i < pair.directions.size(); ++i) {
            const TDirectionReport& d = pair.directions[i];
            // The verdict cell is coloured by the verdict and the badge by result(). The two can
            // differ: a direction with an Ok verdict may still have failed.
            const std::string verdict = VerdictWord(d.verdict);
            std::string why;
            // Several reasons share one cell: "a" and "b" become "a; b".
            for (const std::string& f : d.failures)
                why += (why.empty() ? "" : "; ") + f;
            s += "<tr data-json=\"pairs." + std::to_string(p) + ".directions." + std::to_string(i) +
                 "\"><td>[" + std::to_string(p + 1) + "] " + E(pair.title()) + "</td><td>" +
                 E(DirectionWords(d.direction)) + "</td>" + "<td class=\"" +
                 (d.verdict == TVerdictKind::Ok ? "pass" : "fail") +
                 "\" data-field=\"summary.verdict\" data-v=\"" + E(verdict) + "\">" + E(verdict) +
                 "</td><td data-field=\"result\" data-v=\"" + ResultWord(d.result()) + "\">" +
                 Badge(d.result()) + "</td><td class=\"why\">" + E(why) + "</td></tr>\n";
        }
    }
    return s + "</table>\n";
}

// The text is also the key that groups the steps of a sweep, so two frames that read alike fall on
// one line of the plots.
std::string FrameName(const TStepReport& s) {
    return FrameText(s.frame);
}

// One line of the sweep's plots: a frame, a pair and a direction over the rates.
struct TSweepLine {
    std::string frame;
    // Index into the pairs of a step, counted from 0. The same index is taken to mean the same
    // pair in all steps.
    size_t pair;
    TRunDirection direction;
};

// Every frame, pair and direction that a step measured, in the order they first ran.
std::vector<TSweepLine> SweepLines(const TRunReport& r) {
    // A vector searched from the start keeps the order of first appearance, on which SweepPlots
    // bases the colours. Steps 9600 8N1, 9600 7E1 and 19200 8N1, one pair and both directions
    // each, give four lines: two for 8N1, then two for 7E1.
    std::vector<TSweepLine> lines;
    for (const TStepReport& step : r.steps)
        for (size_t p = 0; p < step.pairs.size(); ++p)
            for (const TDirectionReport& d : step.pairs[p].directions) {
                bool known = false;
                for (const TSweepLine& l : lines)
                    known |=
                        l.frame == FrameName(step) && l.pair == p && l.direction == d.direction;
                if (!known) lines.push_back({FrameName(step), p, d.direction});
            }
    return lines;
}

struct TSweepSeries {
    // Both series share name, colour and dashing, so that a line is recognised from one plot to
    // the other.
    TSvgSeries share, latency;
};

// A line's share of the line's ceiling and its median latency at each rate its frame ran at;
// a frame has one colour, the direction back is dashed, and the pair is named when there
// are several.
TSweepSeries LineSeries(const TRunReport& r, const TSweepLine& l, const char* colour,
                        size_t mostPairs) {
    // The key holds the pair even when there is only one, so it stays distinct however the visible
    // name is shortened.
    const std::string key =
        l.frame + ":" + std::to_string(l.pair) + ":" + DirectionName(l.direction);
    std::string name = l.frame + " " + DirectionArrow(l.direction);
    // Pair index 1 reads [2], the number used in the headings of the pairs.
    if (mostPairs > 1) name += " [" + std::to_string(l.pair + 1) + "]";
    const bool dashed = l.direction == TRunDirection::SerialToTcp;
    TSweepSeries s{Series(TSvgSeries::Line, "share:" + key, name, colour, dashed),
                   Series(TSvgSeries::Line, "latency:" + key, name, colour, dashed)};
    for (const TStepReport& step : r.steps) {
        // A step may hold fewer pairs than the longest one, so the index is checked before it is
        // used.
        if (FrameName(step) != l.frame || l.pair >= step.pairs.size()) continue;
        for (const TDirectionReport& d : step.pairs[l.pair].directions) {
            if (d.direction != l.direction) continue;
            // The two series grow in step, one x and one y each. A direction that ran but has no
            // figure gets NaN; a step where it did not run adds no point.
            s.share.x.push_back(step.baud);
            s.share.y.push_back(LineShareOrNaN(d));
            s.latency.x.push_back(step.baud);
            s.latency.y.push_back(d.latency ? d.latency->medianMs : kNaN);
        }
    }
    return s;
}

// The steps that did not pass, marked where they stand on both plots, each with its why.
struct TSweepMarks {
    // All three series start without points; StepMarks and MarkFailedStep add x, y and title
    // together, so the three lists stay the same length.
    TSvgSeries refused = Series(TSvgSeries::Marks, "refused", "refused", kRefusedColour);
    TSvgSeries failedShare = Series(TSvgSeries::Marks, "failed", "failed", kBad);
    // Copies failedShare, so it must stay declared after it: members are initialised in the order
    // of declaration.
    TSvgSeries failedLatency = failedShare;
    // The cross tells a refused step from a failed one by shape as well as by colour.
    TSweepMarks() { refused.cross = true; }
};

// Adds a mark for each failed direction on both plots, or a single one for the step when no
// direction failed. The text in front of each reason is passed in as at, so that it reads the same
// for refused steps.
void MarkFailedStep(const TStepReport& step, const std::string& at, TSweepMarks& marks) {
    bool marked = false;
    for (const TPairReport& pair : step.pairs)
        for (const TDirectionReport& d : pair.directions) {
            if (d.passed()) continue;
            marked = true;
            std::string why;
            for (const std::string& f : d.failures)
                why += (why.empty() ? "" : "; ") + f;
            // The mark sits at the very share the line has at that rate. Directions that passed in
            // the same step get none.
            marks.failedShare.x.push_back(step.baud);
            // Without a rate the mark stands on the axis, as a step that failed outright.
            marks.failedShare.y.push_back(d.rateMeasured ? LineShareOrNaN(d) : 0.0);
            marks.failedShare.titles.push_back(at + DirectionArrow(d.direction) + ": " + why);
            marks.failedLatency.x.push_back(step.baud);
            // The latency plot needs its mark even for a direction without latency samples, which
            // then stands on the axis.
            marks.failedLatency.y.push_back(d.latency ? d.latency->medianMs : 0.0);
            marks.failedLatency.titles.push_back(marks.failedShare.titles.back());
        }
    // One mark for a failed direction is enough; the step itself is marked only if none was placed
    // above.
    if (marked) return;
    // Failed before any direction ran: marked on the axis.
    for (TSvgSeries* s : {&marks.failedShare, &marks.failedLatency}) {
        s->x.push_back(step.baud);
        s->y.push_back(0);
        // Falls back to the word for the result, so that the title is not left without a reason.
        s->titles.push_back(at + (step.reason.empty() ? ResultWord(step.result) : step.reason));
    }
}

TSweepMarks StepMarks(const TRunReport& r) {
    TSweepMarks marks;
    for (const TStepReport& step : r.steps) {
        // A title begins with the rate and the frame, such as "115200 8N1: ", followed by the
        // reason.
        const std::string at = std::to_string(step.baud) + " " + FrameName(step) + ": ";
        // Refused is kept apart from failure, on the axis of both plots. Whatever else is not a
        // Pass, an error in setting up included, goes to MarkFailedStep.
        if (step.result == TResult::Refused) {
            marks.refused.x.push_back(step.baud);
            marks.refused.y.push_back(0);
            marks.refused.titles.push_back(at + step.reason);
        } else if (step.result != TResult::Pass) {
            MarkFailedStep(step, at, marks);
        }
    }
    return marks;
}

// The sweep at a glance: the share of the line and the median latency against the baud
// rate, one line per frame, direction (and pair, when there are several); steps the port or
// the device refused, and failed ones, marked where they stand.
std::string SweepPlots(const TRunReport& r) {
    // Reads r.options.sweep below without a test, so it may be called for a sweep only. The count
    // starts at 1 because it only decides whether the names need a pair number.
    size_t mostPairs = 1;
    for (const TStepReport& step : r.steps)
        mostPairs = std::max(mostPairs, step.pairs.size());
    TSvgPlot share =
        Plot("Rate as a share of the line's ceiling", {"baud", 1, true}, {"% of the line", 0.01});
    TSvgPlot latency = Plot("Median latency", {"baud", 1, true}, {"latency, ms"});
    std::vector<std::string> frames; // in the order they first ran: their colours
    // Finds the colour by the frame's place in the list, adding the frame if it is new. Both
    // directions and all pairs of a frame thus share a colour.
    for (const TSweepLine& l : SweepLines(r)) {
        size_t f = 0;
        while (f < frames.size() && frames[f] != l.frame)
            ++f;
        if (f == frames.size()) frames.push_back(l.frame);
        // The palette has eight colours and the ninth frame takes the first again. Keep the 8
        // equal to the length of kPalette, or the index runs past its end or leaves colours
        // unused.
        TSweepSeries s = LineSeries(r, l, kPalette[f % 8], mostPairs);
        share.series.push_back(s.share);
        latency.series.push_back(s.latency);
    }
    // A few rates read best at their own ticks.
    if (r.options.sweep->rates.size() <= 8)
        for (uint32_t baud : r.options.sweep->rates)
            for (TSvgPlot* p : {&share, &latency})
                p->x.ticks.push_back(baud);
    TSvgSeries full =
        Series(TSvgSeries::Level, "line-ceiling", "the line's ceiling", kCeilingColour, true);
    // Shares are fractions, so the ceiling lies at 1.0. It is added to the share plot alone, as
    // latency has no such level.
    full.y = {1.0};
    share.series.push_back(full);
    const TSweepMarks marks = StepMarks(r);
    // The refused marks are the same on both plots, since they stand on the axis; the failed ones
    // differ in their y.
    for (TSvgPlot* p : {&share, &latency}) {
        p->series.push_back(marks.refused);
        p->series.push_back(p == &share ? marks.failedShare : marks.failedLatency);
    }
    return SvgPlot(share) + SvgPlot(latency);
}

// One row per direction under a step's first row, or a single row with the reason if no direction
// ran. The ten columns are the step's four and six for the direction.
std::string StepsTable(const TRunReport& r) {
    std::string s = "<table class=\"steps\">\n<tr><th>Step</th><th>Baud</th><th>Frame</th>"
                    "<th>Result</th><th>Direction</th><th>Rate</th><th>Of the line</th>"
                    "<th>Faults</th><th>Latency median</th><th>Latency max</th></tr>\n";
    for (size_t i = 0; i < r.steps.size(); ++i) {
        const TStepReport& step = r.steps[i];
        const std::string at = "steps." + std::to_string(i);
        const std::string result = ResultWord(step.result);
        // The step's four cells, made once and used in its first row only. Later rows span them
        // with one empty cell, so a column added here must be added to that colspan as well.
        const std::string head = "<td>" + std::to_string(i + 1) + "</td>" +
                                 Cell("baud", Num(uint64_t(step.baud)), Num(uint64_t(step.baud))) +
                                 Cell("frame", FrameName(step), FrameName(step), false) +
                                 "<td class=\"" + result + "\" data-field=\"result\" data-v=\"" +
                                 result + "\">" + E(result) + "</td>";
        // Counts across all pairs of the step, so a second pair does not repeat the step's cells.
        size_t rows = 0;
        for (size_t p = 0; p < step.pairs.size(); ++p)
            for (size_t k = 0; k < step.pairs[p].directions.size(); ++k) {
                const TDirectionReport& d = step.pairs[p].directions[k];
                const std::string dir =
                    at + ".pairs." + std::to_string(p) + ".directions." + std::to_string(k);
                s += "<tr data-json=\"" + (rows == 0 ? at : dir) + "\">" +
                     (rows == 0 ? head : "<td colspan=\"4\"></td>");
                // The direction's cells name their own place when they share the step's row.
                const std::string pre = rows == 0 ? "pairs." + std::to_string(p) + ".directions." +
                                                        std::to_string(k) + "."
                                                  : "";
                s += "<td>" + std::string(DirectionArrow(d.direction)) +
                     (step.pairs.size() > 1 ? " [" + std::to_string(p + 1) + "]" : "") + "</td>";
                s += RateCell(pre + "summary.mean_rate_Bps", d, d.meanRate);
                s += ShareCell(pre + "summary.line_share", d, d.lineCeiling);
                s += Cell(pre + "summary.faults", Num(d.faults), Num(d.faults));
                // Two dashes keep the columns in line when there is no latency; they carry no
                // field.
                if (d.latency)
                    s += Cell(pre + "summary.latency_ms.median", Num(d.latency->medianMs),
                              LatencyText(d.latency->medianMs)) +
                         Cell(pre + "summary.latency_ms.max", Num(d.latency->maxMs),
                              LatencyText(d.latency->maxMs));
                else
                    s += "<td>–</td><td>–</td>";
                s += "</tr>\n";
                ++rows;
            }
        // The step has no directions, so the reason fills the other six columns. An empty reason
        // is recorded as null and shows as an empty cell.
        if (rows == 0)
            s += "<tr data-json=\"" + at + "\">" + head +
                 "<td colspan=\"6\" class=\"why\" data-field=\"reason\" data-v=\"" +
                 (step.reason.empty() ? "null" : E(step.reason)) + "\">" + E(step.reason) +
                 "</td></tr>\n";
    }
    return s + "</table>\n";
}

std::string YesNo(bool v) {
    return v ? "yes" : "no";
}

// The settings as the JSON names them.
std::string Settings(const TRunReport& r, const THtmlOrigin& origin) {
    std::string s = "<h2>Settings</h2>\n<table class=\"settings\" data-json=\"\">\n";
    // Settings handed over with the origin replace the whole table. They are plain names and
    // values without field names, and the run options are not consulted.
    if (!origin.settings.empty()) {
        for (const auto& [name, value] : origin.settings)
            s += Row(name, "<td>" + E(value) + "</td>");
        return s + "</table>\n";
    }
    const TRunOptions& o = r.options;
    // A sweep's steps each say their own rate and frame, as the JSON's settings do.
    if (o.sweep) {
        s += Row("Baud", Cell("settings.baud", "null", "each step's own", false));
        s += Row("Frame", Cell("settings.frame", "null", "each step's own", false));
    } else {
        s += Row("Baud", Cell("settings.baud", Num(uint64_t(o.baud)), Num(uint64_t(o.baud))));
        s += Row("Frame", Cell("settings.frame", FrameText(o.frame), FrameText(o.frame), false));
    }
    s += Row("Flow control", Cell("settings.flow", FlowName(o.flow), FlowName(o.flow), false));
    s += Row("Direction", Cell("settings.direction", DirectionName(o.direction),
                               DirectionName(o.direction), false));
    s += Row("Pacing", Cell("settings.pace", PaceName(o.pace), PaceName(o.pace), false));
    // A byte count other than zero takes the place of the duration, so only the setting that
    // bounds the run is listed.
    if (o.bytes)
        s += Row("Bytes each way", Cell("settings.bytes", Num(o.bytes), Num(o.bytes)));
    else
        s += Row("Seconds", Cell("settings.seconds", Num(o.seconds), SecondsText(o.seconds)));
    s += Row("Interval", Cell("settings.interval_s", Num(o.interval), SecondsText(o.interval)));
    s += Row("RFC 2217",
             Cell("settings.rfc2217", o.rfc2217 ? "true" : "false", YesNo(o.rfc2217), false));
    if (o.sweep) {
        // The lists are joined for reading, as in "9600, 19200", and carry no field name, unlike
        // the single values around them.
        std::string rates, frames;
        for (uint32_t b : o.sweep->rates)
            rates += (rates.empty() ? "" : ", ") + std::to_string(b);
        for (const TRunFrame& f : o.sweep->frames)
            frames += (frames.empty() ? "" : ", ") + FrameText(f);
        s += Row("Sweep rates", "<td>" + E(rates) + "</td>");
        s += Row("Sweep frames", "<td>" + E(frames) + "</td>");
        s += Row("Fail fast", Cell("settings.sweep.fail_fast", o.sweep->failFast ? "true" : "false",
                                   YesNo(o.sweep->failFast), false));
    }
    // The criteria follow the settings, so that the page shows what the result was judged against.
    // A limit that was not set is null, with "none" or "any" in words; the number of faults
    // allowed has a value in any case.
    s += Row("Minimum rate",
             o.minRate ? Cell("criteria.min_rate_Bps", Num(*o.minRate), RateText(*o.minRate))
                       : Cell("criteria.min_rate_Bps", "null", "none", false));
    s += Row("Faults allowed", Cell("criteria.max_faults", Num(o.maxFaults), Num(o.maxFaults)));
    s += Row("Latency allowed", o.maxLatencyMs
                                    ? Cell("criteria.max_latency_ms", Num(*o.maxLatencyMs),
                                           LatencyText(*o.maxLatencyMs))
                                    : Cell("criteria.max_latency_ms", "null", "any", false));
    return s + "</table>\n";
}

std::string Head(const std::string& title) {
    // Opens html and body and leaves the body open: ReportHtml and UnfinishedHtml close both. The
    // policy allows inline style and nothing else, so a script or an outside image added to the
    // page would not load.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           // Nothing may be fetched: the page is whole as it is, offline or mailed.
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           E(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
}

// Ends inside the open table and header. The caller may add rows and must then close both, as the
// two page builders do. The result is a class name and goes in unescaped, while the words are
// escaped.
std::string Heading(const TRunReport& r, const THtmlOrigin& origin, const std::string& result,
                    const std::string& words) {
    const bool sweep = r.options.sweep.has_value();
    std::string s = "<header data-json=\"\">\n<h1>" + std::string(sweep ? "Sweep" : "Bridge test") +
                    " report</h1>\n";
    s += "<p class=\"result " + result + "\" data-field=\"result\" data-v=\"" + result + "\">" +
         E(words) + "</p>\n<table class=\"run\">\n";
    s += Row("Started (UTC)", Cell("started_utc", r.startedUtc, r.startedUtc, false));
    s +=
        Row("Program", "<td>" + E(origin.program) + " " + "<span data-field=\"version\" data-v=\"" +
                           E(origin.version) + "\">" + E(origin.version) + "</span></td>");
    return s;
}

// The page that stands in for the report while the run is under way.
std::string UnfinishedHtml(const TRunReport& r, const THtmlOrigin& origin) {
    std::string s = Head("Unfinished run, " + r.startedUtc);
    // "unfinished" is not a result of a run but a class of its own in kStyle, so the page cannot
    // be taken for a pass or a fail.
    s += Heading(r, origin, "unfinished", "NOT FINISHED");
    // Closes the table at once: duration and exit status are not known yet, and rows for them
    // would look like figures.
    s += "</table>\n</header>\n<p>This run began at " + E(r.startedUtc) +
         " and has not written its report. If it is no longer running, it was killed or the "
         "machine stopped, and its results are lost.</p>\n";
    s += Settings(r, origin);
    return s + "</body>\n</html>\n";
}

} // namespace

// Puts the page together from top to bottom: heading, settings, then the sweep or the pairs. It
// only reads the report, so it can be called again when the report has changed.
std::string ReportHtml(const TRunReport& r, const THtmlOrigin& origin) {
    // Must come first: the result of a run still under way means nothing yet.
    if (r.unfinished) return UnfinishedHtml(r, origin);
    const TResult result = RunResult(r);
    const bool sweep = r.options.sweep.has_value();
    // The headline covers the whole run, and a result that is neither Pass nor Fail reads as an
    // error in setting up.
    const std::string words =
        result == TResult::Pass
            ? sweep ? "PASS: every step that ran passed" : "PASS: every direction passed"
        : result == TResult::Fail
            ? sweep ? "FAIL: a step failed, none ran, or the sweep was cut short"
                    : "FAIL: a direction failed or the run was cut short"
            : "ERROR: the run could not be set up";
    std::string s =
        Head(std::string(r.options.sweep ? "Sweep" : "Bridge test") + " report, " + r.startedUtc);
    s += Heading(r, origin, ResultWord(result), words);
    s += Row("Duration", Cell("duration_s", Num(r.durationS), SecondsText(r.durationS)));
    s += Row("Exit status",
             Cell("exit_status", std::to_string(r.exitStatus), std::to_string(r.exitStatus)));
    s += Row("Interrupted",
             Cell("interrupted", r.interrupted ? "true" : "false",
                  r.interrupted ? "yes, by signal " + std::to_string(r.signal) : "no", false));
    s += "</table>\n</header>\n";
    s += Settings(r, origin);
    if (r.options.sweep) {
        // Indexed in the order passed, failed, refused, other. Twelve steps with 9, 2, 1 and 0
        // read "12 steps: 9 passed, 2 failed, 1 refused."; the fourth count is named only when it
        // is not zero.
        size_t counts[4] = {};
        for (const TStepReport& step : r.steps)
            ++counts[step.result == TResult::Pass      ? 0
                     : step.result == TResult::Fail    ? 1
                     : step.result == TResult::Refused ? 2
                                                       : 3];
        s += "<h2>Sweep</h2>\n<p>" + std::to_string(r.steps.size()) +
             " steps: " + std::to_string(counts[0]) + " passed, " + std::to_string(counts[1]) +
             " failed, " + std::to_string(counts[2]) + " refused" +
             (counts[3] ? ", " + std::to_string(counts[3]) + " could not be set up" : "") +
             ".</p>\n";
        s += SweepPlots(r);
        s += StepsTable(r);
        for (size_t i = 0; i < r.steps.size(); ++i) {
            const TStepReport& step = r.steps[i];
            // Such steps have nothing to unfold and appear in the table alone. The number still
            // comes from the index, so "Step 5" here is row 5 there.
            if (step.pairs.empty() || step.result == TResult::Refused) continue;
            s += "<details><summary>Step " + std::to_string(i + 1) + ": " +
                 std::to_string(step.baud) + " baud " + E(FrameName(step)) + " " +
                 Badge(step.result) + "</summary>\n";
            // The prefix makes the paths inside lead through the step, for example
            // "steps.4.pairs.0".
            s += PairSections(step.pairs, "steps." + std::to_string(i) + ".");
            s += "</details>\n";
        }
        // Pairs held by the run itself, outside its steps, are written too, with paths from the
        // top of the report.
        if (!r.pairs.empty()) s += PairSections(r.pairs, "");
    } else {
        s += "<h2>Verdicts</h2>\n" + Verdicts(r.pairs);
        s += PairSections(r.pairs, "");
    }
    return s + "</body>\n</html>\n";
}
