// Numbers with their units, the same in the window, its log, the runner's reports and the
// HTML page: rates, sizes and latencies with decimal prefixes (1 kB = 1000 bytes, as line
// rates are counted) to three significant digits (what a latency histogram about 3 % wide can
// honestly give, and plenty for a rate that moves from second to second), seconds and shares
// to one decimal, and a full stop as the decimal mark whatever the locale. A figure that rounds up
// to the next step is written in the next unit: 999.6 B/s is "1.00 kB/s", never "1000 B/s".
#pragma once

#include "traffic/latency_stats.h"

#include <cstdint>
#include <string>

// A number with a fixed count of decimals, "30.0"; one that is not finite reads 0.
std::string Fixed(double value, int decimals);

// "0 B/s", "512 B/s", "81.9 kB/s", "1.25 MB/s"; a rate below 0 or not finite reads 0.
std::string RateText(double bytesPerSecond);
// The same where room is short, as a status bar panel: "512 B/s", "81.9k/s", "1.25M/s".
std::string RateBrief(double bytesPerSecond);
// The unit RateText would write a rate in, for a plot's axis that names its unit once.
struct TRateUnit {
    const char* name; // "kB/s"
    double factor;    // 1000: the figure is the rate over it
};
TRateUnit RateUnitFor(double bytesPerSecond);
// "512 B" (a count below 1000 is exact), "8.19 MB".
std::string SizeText(uint64_t bytes);
// A time through the bridge: "0.250 ms", "4.80 ms", "10.1 ms", "250 ms", "12000 ms".
std::string LatencyText(double ms);
// The same without its unit, for a column that names it once: "0.250", "4.80", "10.1".
std::string LatencyFigure(double ms);
// A count of nanoseconds is not one of milliseconds: convert it first, as LatencySummaryOf does.
std::string LatencyText(int64_t nanos) = delete;
// "latency min 0.200 ms, median 0.450 ms, p99 1.20 ms, max 2.31 ms (1000 samples)", or
// "latency not measured" before a sample has arrived.
std::string LatencySummaryText(const TLatencySummary& latency);
// "of it beyond the line's time for the bytes ahead (the bridge's part): median 1.20 ms, p99 ...":
// a latency's part that is not the sender's own queue.
std::string BridgeLatencyText(const TLatencySummary& latency);
// "5.7 s"
std::string SecondsText(double seconds);
// 0.995 -> "99.5 %".
std::string ShareText(double share);
