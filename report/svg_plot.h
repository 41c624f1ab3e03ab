// Plots as inline SVG for the HTML report: lines over time or over the baud rate, levels such
// as a ceiling, marks on single points and the bars of a distribution. Drawn from numbers
// alone, so that a page needs nothing but itself to show them; each series also carries its
// numbers as data attributes, so that a reader of the page can check what was drawn.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct TSvgSeries {
    enum TStyle {
        Line,  // x[i], y[i]; a y that is NaN leaves a gap
        Level, // one value y[0] across the whole plot, as a ceiling
        Marks, // a mark at each x[i], y[i], with titles[i] as its tooltip
        Bars   // bar i from x[i] to x[i + 1], y[i] high
    } style = Line;
    std::string key;    // what the numbers are, for a reader of the page ("rate", "refused")
    std::string name;   // the legend's words
    std::string colour; // "#209fdf"
    bool dashed = false;
    bool cross = false; // Marks: a cross instead of a ring
    std::vector<double> x, y;
    std::vector<std::string> titles;
};

struct TSvgAxis {
    TSvgAxis(std::string label = {}, double unit = 1, bool log = false)
        : label(std::move(label)), unit(unit), log(log) {}
    std::string label;         // with its unit: "kB/s"
    double unit = 1;           // tick labels show value / unit
    bool log = false;          // decades; values at or below 0 are not drawn on it
    std::vector<double> ticks; // where the ticks go, when not at round numbers
};

struct TSvgPlot {
    std::string title;
    TSvgAxis x, y;
    std::vector<TSvgSeries> series;
    int width = 900;
    int height = 240; // the axes and their labels; the legend adds to it
};

std::string SvgPlot(const TSvgPlot& plot);

// A number as the data attributes and the JSON report write it: "%.10g", "nan" for none.
std::string SvgNumber(double value);
