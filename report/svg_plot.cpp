/*
 * Draws a chart as one SVG element in a string. SvgPlot first measures the series, then derives
 * from that extent the two scales that turn values into pixels, and the grid and the series'
 * shapes are placed through these same scales. The legend is laid out before anything is written,
 * because its number of rows sets the height in the opening tag. Labels, names and titles go
 * through XmlEscape; pixel positions are rounded by Px, while the series' own numbers are kept
 * finer by SvgNumber.
 */
#include "report/svg_plot.h"

#include "report/report_junit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Margins around the axes, in pixels. The left one holds the y numbers and the upright label, the
// bottom one the x numbers and their label. A plot 720 wide has its axes from 68 to 692.
constexpr double kLeft = 68, kRight = 28, kTop = 26, kBottom = 40;
constexpr double kLegendRow = 20;
constexpr double kCharWidth = 7; // of the legend's 12 px sans-serif, near enough to lay out

std::string Px(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// "0", "2.5", "9600", "115.2k", "1M": short enough to stand under a tick.
std::string Tick(double v) {
    char buf[32];
    // Ticks are made by adding steps, so one meant as 0 on an axis that starts below zero can come
    // out as a tiny remainder, which would print as something like 2.8e-17.
    if (std::fabs(v) < 1e-12) v = 0;
    // A suffix is used only where the number stays short: 1250000 gives "1.25M" and 115200
    // "115.2k", but 12345 is written out. Millions are tested first, or 1000000 would become
    // "1000k".
    if (std::fabs(v) >= 1e6 && std::fmod(v, 1e4) == 0)
        std::snprintf(buf, sizeof buf, "%gM", v / 1e6);
    else if (std::fabs(v) >= 1e4 && std::fmod(v, 100) == 0)
        std::snprintf(buf, sizeof buf, "%gk", v / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// 1, 2 or 5 times a power of ten: the step that divides 0..top into at most five parts.
double NiceStep(double top) {
    // Written as a negation so that NaN is caught along with zero and negatives, none of which has
    // a usable logarithm.
    if (!(top > 0)) return 1;
    // For a top of 819 the rough step is 163.8 and the power 100; 100 is too small, so the step is
    // 200. A rough step of 700 is beyond 5 times 100 and falls through to 1000.
    const double rough = top / 5;
    const double power = std::pow(10, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= rough) return m * power;
    return 10 * power;
}

// Maps values to pixels along one axis. from may be the larger pixel, as it is for y, where SVG
// counts downwards. hi must differ from lo, which the functions that build scales see to, since At
// divides by their difference.
struct TScale {
    bool log = false;
    double lo = 0, hi = 1;     // in plotted units: the value, or its log10
    double from = 0, to = 1;   // pixels
    std::vector<double> ticks; // values
    // To be asked before At on a log axis, where zero and negative values have no place.
    bool Drawable(double v) const { return std::isfinite(v) && (!log || v > 0); }
    double At(double v) const {
        const double u = log ? std::log10(v) : v;
        // With lo 0, hi 1000 and pixels 68 to 692, the value 500 lands at 68 + 0.5 * 624 = 380.
        return from + (u - lo) / (hi - lo) * (to - from);
    }
};

TScale LinearFromZero(double most, double from, double to) {
    TScale s;
    s.from = from;
    s.to = to;
    const double step = NiceStep(most);
    // Rounds up to whole steps: 819 with a step of 200 gives 1000. The 1e-9 keeps a quotient that
    // rounding left just above a whole number from adding an empty step, and the max gives the
    // axis a width when most is 0.
    const double top = std::max(step, std::ceil(most / step - 1e-9) * step);
    s.lo = 0;
    s.hi = top;
    // The half step of slack keeps the last tick when the added steps drift slightly past top.
    for (double t = 0; t <= top + step / 2; t += step)
        s.ticks.push_back(t);
    return s;
}

TScale Linear(double least, double most, double from, double to) {
    // A range without negatives starts at 0, not at its least value, so 5 to 9 is drawn from 0.
    if (least >= 0) return LinearFromZero(most, from, to);
    TScale s;
    s.from = from;
    s.to = to;
    const double step = NiceStep(most - least);
    // Both ends go outwards to whole steps, which puts a tick at 0: for -3 to 12 the step is 5 and
    // the axis runs from -5 to 15.
    s.lo = std::floor(least / step) * step;
    s.hi = std::max(s.lo + step, std::ceil(most / step) * step);
    for (double t = s.lo; t <= s.hi + step / 2; t += step)
        s.ticks.push_back(t);
    return s;
}

TScale Log(double least, double most, double from, double to) {
    TScale s;
    s.log = true;
    s.from = from;
    s.to = to;
    // The axis covers whole decades: 300 to 115200 becomes 100 to 1000000. least must be above 0,
    // which Extent provides for. The 1e-9 keeps an exact power of ten from opening another decade
    // through rounding.
    const int first = static_cast<int>(std::floor(std::log10(least) + 1e-9));
    int last = static_cast<int>(std::ceil(std::log10(most) - 1e-9));
    // At least one decade, so that hi and lo differ.
    if (last <= first) last = first + 1;
    s.lo = first;
    s.hi = last;
    // Few decades: the 2 and 5 between them too, so the axis has something to read.
    const bool fine = last - first <= 2;
    for (int d = first; d <= last; ++d)
        for (double m : {1.0, 2.0, 5.0}) {
            // The 2 and 5 of the last decade would lie beyond the end of the axis. From 1 to 100
            // the ticks are 1, 2, 5, 10, 20, 50 and 100.
            if ((m != 1 && !fine) || (d == last && m != 1)) continue;
            s.ticks.push_back(m * std::pow(10, d));
        }
    return s;
}

std::string Dash(const TSvgSeries& s) {
    return s.dashed ? " stroke-dasharray=\"6 4\"" : "";
}

// Where bar i starts on the axis: a bar from 0 on a log axis starts half its end instead.
double BarStart(const TSvgPlot& plot, const TSvgSeries& s, size_t i) {
    // The x values of bars are edges, bar i running from x[i] to x[i+1]. A log axis cannot show 0,
    // so with edges 0 and 0.5 the first bar starts at 0.25. The last edge has no successor and is
    // returned as it is.
    if (s.style != TSvgSeries::Bars || !plot.x.log || s.x[i] > 0 || i + 1 >= s.x.size())
        return s.x[i];
    return s.x[i + 1] / 2;
}

std::string Numbers(const std::vector<double>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? " " : "") + SvgNumber(v[i]);
    return s;
}

// What the series hold, over the values the axes can show; y always takes in 0, so that a
// rate or a count stands on its zero.
struct TExtent {
    // Starts inside out, from plus to minus infinity, so the first value sets both ends and an
    // empty extent can be told by least being above most. xMost is set from xLeast, so their order
    // matters.
    double xLeast = std::numeric_limits<double>::infinity(), xMost = -xLeast;
    double yLeast = 0, yMost = 0;
};

TExtent Extent(const TSvgPlot& plot) {
    TExtent e;
    for (const TSvgSeries& s : plot.series) {
        for (size_t i = 0; i < s.x.size(); ++i) {
            // Takes the start as drawn, not the raw edge, so that the axis has room for a first
            // bar moved off 0.
            const double v = BarStart(plot, s, i);
            if (!std::isfinite(v) || (plot.x.log && v <= 0)) continue;
            e.xLeast = std::min(e.xLeast, v);
            e.xMost = std::max(e.xMost, v);
        }
        // y is gone through apart from x, so a Level series, which needs no x, still widens the
        // axis to show its line.
        for (double v : s.y) {
            if (!std::isfinite(v)) continue;
            e.yLeast = std::min(e.yLeast, v);
            e.yMost = std::max(e.yMost, v);
        }
    }
    // Nothing, or a single x, still makes an axis of some width.
    if (!(e.xLeast <= e.xMost)) e.xLeast = e.xMost = plot.x.log ? 1 : 0;
    // A single x of 9600 becomes 4800 to 19200 on a log axis; on a linear one the end moves 1
    // further.
    if (e.xLeast == e.xMost) {
        if (plot.x.log) {
            e.xLeast /= 2;
            e.xMost *= 2;
        } else {
            e.xMost = e.xLeast + 1;
        }
    }
    // With nothing above zero the top is set to 1, so the axis still has a height.
    if (e.yMost == 0) e.yMost = 1;
    return e;
}

TScale XScale(const TSvgPlot& plot, const TExtent& e) {
    const double from = kLeft, to = plot.width - kRight;
    TScale xs = plot.x.log ? Log(e.xLeast, e.xMost, from, to) : Linear(e.xLeast, e.xMost, from, to);
    if (plot.x.ticks.empty()) return xs;
    // Ticks of its own: the axis spans them with a little room at each end.
    xs.ticks = plot.x.ticks;
    // The ticks need not be in order, but on a log axis they must be above 0. They replace the
    // range found from the data as well as the computed ticks.
    const auto [least, most] = std::minmax_element(xs.ticks.begin(), xs.ticks.end());
    const double lo = xs.log ? std::log10(*least) : *least;
    const double hi = xs.log ? std::log10(*most) : *most;
    // Ticks 0 and 100 give an axis from -6 to 106. A single tick gets half a unit on each side,
    // which puts it in the middle and keeps At from dividing by zero.
    const double room = hi > lo ? (hi - lo) * 0.06 : 0.5;
    xs.lo = lo - room;
    xs.hi = hi + room;
    return xs;
}

// The bottom pixel comes first, so larger values are drawn higher. The extra 5 percent keeps the
// highest point off the frame: a peak of 1000 asks for 1050, which rounds up to an axis of 1500.
TScale YScale(const TSvgPlot& plot, const TExtent& e) {
    return Linear(e.yLeast, e.yMost * 1.05, plot.height - kBottom, kTop);
}

// A legend entry's sample of the series, in the box at lx, ly.
std::string LegendSample(const TSvgSeries& s, double lx, double ly) {
    const std::string mid = Px(ly + kLegendRow / 2);
    switch (s.style) {
    case TSvgSeries::Marks:
        // The two strokes cross at lx + 12, ly + 10, the same centre as the ring below.
        if (s.cross)
            return "<path d=\"M" + Px(lx + 8) + " " + Px(ly + 6) + "l8 8m0 -8l-8 8\" stroke=\"" +
                   s.colour + "\" stroke-width=\"2\"/>";
        return "<circle cx=\"" + Px(lx + 12) + "\" cy=\"" + mid +
               "\" r=\"4\" fill=\"none\" stroke=\"" + s.colour + "\" stroke-width=\"2\"/>";
    case TSvgSeries::Bars:
        return "<rect x=\"" + Px(lx + 4) + "\" y=\"" + Px(ly + 4) +
               "\" width=\"16\" height=\"12\" fill=\"" + s.colour + "\"/>";
    case TSvgSeries::Line:
    case TSvgSeries::Level:
        break;
    }
    return "<line x1=\"" + Px(lx) + "\" y1=\"" + mid + "\" x2=\"" + Px(lx + 24) + "\" y2=\"" + mid +
           "\" stroke=\"" + s.colour + "\" stroke-width=\"2\"" + Dash(s) + "/>";
}

struct TLegend {
    std::string svg;
    int rows = 0;
};

// Below the axes, as many entries a row as fit; a series without a name has none.
TLegend Legend(const TSvgPlot& plot) {
    TLegend legend;
    const double w = plot.width, h = plot.height;
    double lx = kLeft, ly = h + 4;
    for (const TSvgSeries& s : plot.series) {
        if (s.name.empty()) continue;
        // An estimate, as no font is measured here: "rate" takes 34 + 4 * 7 = 62 pixels. size()
        // counts bytes, so a name with letters beyond ASCII is given more room than it needs.
        const double width = 34 + kCharWidth * double(s.name.size());
        // The first named entry opens a row even if it is too wide for one. rows is raised after
        // its use, so the first row sits at h + 4 and the next at h + 24.
        if (legend.rows == 0 || lx + width > w - kRight) {
            lx = kLeft;
            ly = h + 4 + kLegendRow * legend.rows++;
        }
        legend.svg += LegendSample(s, lx, ly) + "<text x=\"" + Px(lx + 30) + "\" y=\"" +
                      Px(ly + 14) + "\">" + XmlEscape(s.name) + "</text>";
        lx += width + 12;
    }
    return legend;
}

// The svg element, sized for the axes and the legend's rows, and the plot's title.
std::string Opening(const TSvgPlot& plot, int legendRows) {
    const double w = plot.width;
    // A plot 260 high with two legend rows comes to 260 + 40 + 8 = 308; without a legend nothing
    // is added.
    const double total = plot.height + kLegendRow * legendRows + (legendRows ? 8 : 0);
    const std::string title = XmlEscape(plot.title);
    return "<svg class=\"plot\" viewBox=\"0 0 " + Px(w) + " " + Px(total) + "\" width=\"" + Px(w) +
           "\" height=\"" + Px(total) + "\" role=\"img\" aria-label=\"" + title + "\">\n" +
           "<title>" + title + "</title>\n" + "<text class=\"plot-title\" x=\"" + Px(kLeft) +
           "\" y=\"16\">" + title + "</text>\n";
}

// The grid lines at the ticks and the axes' numbers.
std::string Grid(const TSvgPlot& plot, const TScale& xs, const TScale& ys) {
    const double w = plot.width, h = plot.height;
    std::string svg = "<g class=\"grid\">";
    for (double t : ys.ticks) {
        const std::string y = Px(ys.At(t));
        svg += "<line x1=\"" + Px(kLeft) + "\" y1=\"" + y + "\" x2=\"" + Px(w - kRight) +
               "\" y2=\"" + y + "\"/>";
        // The unit scales only the printed number; the position comes from the plain value. The 4
        // pixels lower the text's baseline so that the number is centred on its line.
        svg += "<text x=\"" + Px(kLeft - 6) + "\" y=\"" + Px(ys.At(t) + 4) +
               "\" text-anchor=\"end\">" + Tick(t / plot.y.unit) + "</text>";
    }
    for (double t : xs.ticks) {
        const std::string x = Px(xs.At(t));
        svg += "<line x1=\"" + x + "\" y1=\"" + Px(kTop) + "\" x2=\"" + x + "\" y2=\"" +
               Px(h - kBottom) + "\"/>";
        svg += "<text x=\"" + x + "\" y=\"" + Px(h - kBottom + 16) + "\" text-anchor=\"middle\">" +
               Tick(t / plot.x.unit) + "</text>";
    }
    return svg + "</g>\n";
}

// The frame around the axes and the axes' labels.
std::string Axes(const TSvgPlot& plot) {
    const double w = plot.width, h = plot.height;
    return "<rect class=\"frame\" x=\"" + Px(kLeft) + "\" y=\"" + Px(kTop) + "\" width=\"" +
           Px(w - kLeft - kRight) + "\" height=\"" + Px(h - kTop - kBottom) + "\"/>\n" +
           "<text class=\"axis\" x=\"" + Px((kLeft + w - kRight) / 2) + "\" y=\"" + Px(h - 6) +
           "\" text-anchor=\"middle\">" + XmlEscape(plot.x.label) + "</text>\n" +
           "<text class=\"axis\" transform=\"translate(14 " + Px((kTop + h - kBottom) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">" + XmlEscape(plot.y.label) + "</text>\n";
}

std::string Stroke(const TSvgSeries& s) {
    return " stroke=\"" + s.colour + "\" stroke-width=\"2\"" + Dash(s);
}

std::string LevelSvg(const TSvgPlot& plot, const TSvgSeries& s, const TScale& ys) {
    // Only the first y counts, drawn across the full width of the axes; the series' x values play
    // no part.
    if (s.y.empty() || !std::isfinite(s.y[0])) return "";
    const std::string y = Px(ys.At(s.y[0]));
    return "<line x1=\"" + Px(kLeft) + "\" y1=\"" + y + "\" x2=\"" + Px(plot.width - kRight) +
           "\" y2=\"" + y + "\"" + Stroke(s) + "/>";
}

// Runs of drawable points as polylines; a point alone between gaps is shown as a dot.
std::string LineSvg(const TSvgSeries& s, const TScale& xs, const TScale& ys) {
    std::string svg;
    std::vector<std::string> run;
    const auto flush = [&] {
        // A polyline with one point would draw nothing, so the point's text is split at its comma
        // again to place a dot.
        if (run.size() == 1) {
            const size_t sp = run[0].find(',');
            svg += "<circle cx=\"" + run[0].substr(0, sp) + "\" cy=\"" + run[0].substr(sp + 1) +
                   "\" r=\"2.5\" fill=\"" + s.colour + "\"/>";
        } else if (run.size() > 1) {
            std::string pts;
            for (const std::string& p : run)
                pts += (pts.empty() ? "" : " ") + p;
            svg += "<polyline fill=\"none\" points=\"" + pts + "\"" + Stroke(s) +
                   " stroke-linejoin=\"round\"/>";
        }
        run.clear();
    };
    for (size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
        // A value that cannot be shown ends the run, leaving a gap instead of a line across it: y
        // of 1, nan, 3, 4 gives a dot and then a line of two points.
        if (!xs.Drawable(s.x[i]) || !std::isfinite(s.y[i])) {
            flush();
            continue;
        }
        run.push_back(Px(xs.At(s.x[i])) + "," + Px(ys.At(s.y[i])));
    }
    // The last run has no gap after it, so it is written out here.
    flush();
    return svg;
}

// A ring or a cross at each point, its title the tooltip.
std::string MarksSvg(const TSvgSeries& s, const TScale& xs, const TScale& ys) {
    std::string svg;
    for (size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
        if (!xs.Drawable(s.x[i]) || !std::isfinite(s.y[i])) continue;
        const double x = xs.At(s.x[i]), y = ys.At(s.y[i]);
        // titles may be shorter than the points; a mark beyond its end gets no tooltip.
        const std::string title =
            i < s.titles.size() ? "<title>" + XmlEscape(s.titles[i]) + "</title>" : "";
        if (s.cross)
            svg += "<path d=\"M" + Px(x - 5) + " " + Px(y - 5) + "l10 10m0 -10l-10 10\" stroke=\"" +
                   s.colour + "\" stroke-width=\"2.5\">" + title + "</path>";
        else
            svg += "<circle cx=\"" + Px(x) + "\" cy=\"" + Px(y) +
                   "\" r=\"6\" fill=\"none\" stroke=\"" + s.colour + "\" stroke-width=\"2.5\">" +
                   title + "</circle>";
    }
    return svg;
}

std::string BarsSvg(const TSvgPlot& plot, const TSvgSeries& s, const TScale& xs, const TScale& ys) {
    std::string svg;
    // One more edge than bars is needed, so a last x without a successor starts no bar.
    for (size_t i = 0; i + 1 < s.x.size() && i < s.y.size(); ++i) {
        const double from = BarStart(plot, s, i);
        // The negated test drops NaN together with zero and negative counts, which would give a
        // bar no height or a negative one.
        if (!xs.Drawable(from) || !xs.Drawable(s.x[i + 1]) || !(s.y[i] > 0)) continue;
        const double x0 = xs.At(from), x1 = xs.At(s.x[i + 1]), y = ys.At(s.y[i]);
        // One pixel is taken off the width to part neighbouring bars, but a bar keeps at least one
        // so that a narrow one stays visible. Pixels grow downwards, so the height is the zero
        // line's position less the top's.
        svg += "<rect x=\"" + Px(x0) + "\" y=\"" + Px(y) + "\" width=\"" +
               Px(std::max(1.0, x1 - x0 - 1)) + "\" height=\"" + Px(ys.At(0) - y) + "\" fill=\"" +
               s.colour + "\"/>";
    }
    return svg;
}

// A series as drawn, in a group that carries its numbers for a reader of the page.
std::string SeriesSvg(const TSvgPlot& plot, const TSvgSeries& s, const TScale& xs,
                      const TScale& ys) {
    // The numbers are written in full, including points that the drawing skips, with "nan" for
    // those not finite, so that the positions in the two lists still match.
    std::string svg = "<g class=\"series\" data-series=\"" + XmlEscape(s.key) + "\" data-x=\"" +
                      Numbers(s.x) + "\" data-y=\"" + Numbers(s.y) + "\">";
    switch (s.style) {
    case TSvgSeries::Level:
        svg += LevelSvg(plot, s, ys);
        break;
    case TSvgSeries::Line:
        svg += LineSvg(s, xs, ys);
        break;
    case TSvgSeries::Marks:
        svg += MarksSvg(s, xs, ys);
        break;
    case TSvgSeries::Bars:
        svg += BarsSvg(plot, s, xs, ys);
        break;
    }
    return svg + "</g>\n";
}

} // namespace

std::string SvgPlot(const TSvgPlot& plot) {
    const TExtent extent = Extent(plot);
    const TScale xs = XScale(plot, extent), ys = YScale(plot, extent);
    const TLegend legend = Legend(plot);
    std::string svg = Opening(plot, legend.rows) + Grid(plot, xs, ys) + Axes(plot);
    // SVG paints in document order, so the series lie over the grid and the frame, and a later
    // series over an earlier one.
    for (const TSvgSeries& s : plot.series)
        svg += SeriesSvg(plot, s, xs, ys);
    svg += "<g class=\"legend\">" + legend.svg + "</g>\n";
    return svg + "</svg>\n";
}

std::string SvgNumber(double value) {
    // Infinities are written as "nan" too, so a reader has one word for a gap.
    if (!std::isfinite(value)) return "nan";
    char buf[40];
    // Ten significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3.
    std::snprintf(buf, sizeof buf, "%.10g", value);
    return buf;
}
