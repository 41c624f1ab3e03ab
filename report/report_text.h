// The runner's words for people: the live progress line, interval lines and the final
// summary, their numbers written by traffic/units.h as the window writes them. Pure, so tables
// of cases can check them.
#pragma once

#include "report/run_report.h"
#include "traffic/outside_text.h"

#include <chrono>
#include <cstdint>
#include <string>

// "2026-12-16T13:45:00Z": ISO 8601 in UTC, to the second.
std::string FormatUtc(std::chrono::system_clock::time_point when);
// A message that may hold outside text (a port's name, a host, a system's words), shown as
// traffic/outside_text.h shows it, without its last line's end. A message of several lines
// (an error and the hint after it) keeps them, each after the first indented: a line break in
// a port's name cannot then start a line that reads as the runner's own ("Result: PASS").
std::string ShownMessage(const std::string& message, const std::string& indent);
// The message for standard error, from the program's name to its last line's end.
std::string ErrorLines(const std::string& message);

struct TProgressItem {
    int pair = 0; // from 1
    TRunDirection direction = TRunDirection::TcpToSerial;
    double rate = 0; // over the last second
    uint64_t received = 0;
    uint64_t faults = 0;
};
// One line, all directions of all pairs; the pair number only when there are several.
std::string ProgressLine(double elapsedS, const std::vector<TProgressItem>& items, bool manyPairs);

// "[1]    tcp>serial  2.00-3.00 s       819 kB        819 kB/s       0       0.410/0.880/1.20 ms"
std::string IntervalLine(int pair, TRunDirection direction, const TIntervalReport& interval);
// The column heads over the interval lines.
std::string IntervalHeader();

// The probe's lines of one direction, one per size and one for a failure: "64 B: delay
// median 27.1 ms, p99 28.0 ms; added min 20.5 ms, median 21.0 ms, p99 21.9 ms, max 22.0 ms (20
// samples); arrived whole after 27.1 ms".
std::vector<std::string> ProbeLines(const TProbeResult& probe);

// A sweep's table: its column heads, and the rows of one step (from 1), one per direction
// of each pair, or one saying why the step was refused or could not be set up.
std::string SweepHeader();
std::string SweepRows(size_t index, const TStepReport& step);

// "first fault at byte 123456: 3 bytes lost", as the window's report says it.
std::string FirstFaultWords(const TDirectionReport::TFirstFault& fault);

// The summary after the run, one block per pair, ending with the verdict line; after a sweep
// the count of its steps by result and the verdict line.
std::string SummaryText(const TRunReport& report);
