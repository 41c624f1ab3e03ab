// The runner's words for people: numbers with units, the live progress line, interval
// lines and the final summary. Pure, so tables of cases can check them.
#pragma once

#include "cli/run_report.h"

#include <chrono>
#include <cstdint>
#include <string>

// 819200 -> "819.2 kB/s"; decimal prefixes (k = 1000), as line rates are counted.
std::string FormatRate(double bytesPerSecond);
// 8192000 -> "8.192 MB"; below 1000, the exact count "512 B".
std::string FormatBytes(uint64_t bytes);
// 0.4567 -> "0.457 ms": three significant digits, at least one decimal.
std::string FormatMs(double ms);
// "5.7 s"
std::string FormatSeconds(double seconds);
// "2026-12-16T13:45:00Z": ISO 8601 in UTC, to the second.
std::string FormatUtc(std::chrono::system_clock::time_point when);
// 0.995 -> "99.5 %".
std::string FormatShare(double share);

// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD. A port's
// name is whatever bytes the system allows; the JSON and XML reports must stay readable.
std::string ValidUtf8(const std::string& text);

// A short label for a direction: "tcp>serial", "serial>tcp", "tcp loop" or "serial loop".
const char* DirectionArrow(TCliDirection direction);

struct TProgressItem {
    int pair = 0; // from 1
    TCliDirection direction = TCliDirection::TcpToSerial;
    double rate = 0; // over the last second
    uint64_t received = 0;
    uint64_t faults = 0;
};
// One line, all directions of all pairs; the pair number only when there are several.
std::string ProgressLine(double elapsedS, const std::vector<TProgressItem>& items, bool manyPairs);

// "[1] tcp>serial   2.00-3.00 s   819.2 kB   819.2 kB/s  faults 0  latency 0.41/0.88/1.20 ms"
std::string IntervalLine(int pair, TCliDirection direction, const TIntervalReport& interval);
// The column heads over the interval lines.
std::string IntervalHeader();

// A sweep's table: its column heads, and the rows of one step (from 1), one per direction
// of each entry, or one saying why the step was refused or could not be set up.
std::string SweepHeader();
std::string SweepRows(size_t index, const TStepReport& step);

// The summary after the run, one block per pair, ending with the verdict line; after a sweep
// the count of its steps by result and the verdict line.
std::string SummaryText(const TRunReport& report);
