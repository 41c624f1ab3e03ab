// The run as one HTML page for people: the verdicts in words and colour, the settings, and
// per direction its rate and latency over time, its latency distribution and its faults;
// for a sweep, the share of the line and the latency against the baud rate. The page holds
// everything it shows (inline SVG and style, no script, nothing fetched), so it opens
// offline and can be mailed as it is. Qt-free: the window writes the same page of its run.
//
// Every figure that the JSON report also has carries its JSON name (data-json on the
// section it belongs to, data-field and its exact value data-v on the cell, data-series,
// data-x and data-y on a plot's series), so that a reader can check the page against it.
#pragma once

#include "report/run_report.h"

#include <string>
#include <utility>
#include <vector>

struct THtmlOrigin {
    std::string program = "zembrak-tester-cli";
    std::string version = ZT_VERSION;
    // Settings in words for a run that had no command line (the window's); empty: the
    // options' own.
    std::vector<std::pair<std::string, std::string>> settings;
};

// For a report that is unfinished (TRunReport::unfinished), the page that stands in while the
// run is under way: one that a killed run leaves behind says it never finished, and never
// passes for the last run's result.
std::string ReportHtml(const TRunReport& report, const THtmlOrigin& origin = {});
