#include "traffic/units.h"

#include <charconv>
#include <cmath>
#include <iterator>

namespace {

// The decimals that leave three significant digits, and whether the figure has reached the
// next step of 1000: decided on the value as it will be rounded, so that 9.996 reads "10.0"
// and not "10.00".
struct TDigits {
    int decimals;
    bool nextStep;
};

TDigits DigitsOf(double value) {
    if (value >= 999.5) return {0, true};
    if (value >= 99.95) return {0, false};
    if (value >= 9.995) return {1, false};
    return {2, false};
}

// The value with a decimal prefix from `prefixes`; below the first step, the base unit's
// figure has no decimals, as a count of bytes has none.
std::string Scaled(double value, const char* const* prefixes, size_t count, const char* unit) {
    if (!(std::isfinite(value) && value > 0)) value = 0; // NaN, infinity, -0 and below
    if (value < 999.5) return Fixed(value, 0) + prefixes[0] + unit;
    size_t p = 1;
    value /= 1000;
    for (;;) {
        const TDigits d = DigitsOf(value);
        if (!d.nextStep || p + 1 == count) return Fixed(value, d.decimals) + prefixes[p] + unit;
        value /= 1000;
        ++p;
    }
}

const char* const kSpaced[] = {" ", " k", " M", " G", " T", " P", " E"};
const char* const kGlued[] = {" ", "k", "M", "G", "T", "P", "E"};

std::string Plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::string Fixed(double value, int decimals) {
    if (!std::isfinite(value)) value = 0;
    // The largest double has 309 digits before the mark.
    char buffer[400];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, r.ptr);
}

std::string RateText(double bytesPerSecond) {
    return Scaled(bytesPerSecond, kSpaced, std::size(kSpaced), "B/s");
}

TRateUnit RateUnitFor(double bytesPerSecond) {
    static const TRateUnit units[] = {{"B/s", 1},     {"kB/s", 1e3},  {"MB/s", 1e6}, {"GB/s", 1e9},
                                      {"TB/s", 1e12}, {"PB/s", 1e15}, {"EB/s", 1e18}};
    size_t p = 0;
    if (std::isfinite(bytesPerSecond))
        while (p + 1 < std::size(units) && bytesPerSecond / units[p].factor >= 999.5)
            ++p;
    return units[p];
}

std::string RateBrief(double bytesPerSecond) {
    const bool prefixed = std::isfinite(bytesPerSecond) && bytesPerSecond >= 999.5;
    return Scaled(bytesPerSecond, kGlued, std::size(kGlued), prefixed ? "/s" : "B/s");
}

std::string SizeText(uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    return Scaled(double(bytes), kSpaced, std::size(kSpaced), "B");
}

std::string LatencyFigure(double ms) {
    if (!(std::isfinite(ms) && ms > 0)) ms = 0;
    // Milliseconds throughout, however long: a bridge's times are compared across a table.
    const int decimals = ms >= 99.95 ? 0 : ms >= 9.995 ? 1 : ms >= 0.9995 ? 2 : 3;
    return Fixed(ms, decimals);
}

std::string LatencyText(double ms) {
    return LatencyFigure(ms) + " ms";
}

std::string LatencySummaryText(const TLatencySummary& l) {
    if (l.samples == 0) return "latency not measured";
    return "latency min " + LatencyText(l.minMs) + ", median " + LatencyText(l.medianMs) +
           ", p99 " + LatencyText(l.p99Ms) + ", max " + LatencyText(l.maxMs) + " (" +
           Plural(l.samples, "sample", "samples") + ")";
}

std::string BridgeLatencyText(const TLatencySummary& l) {
    return "of it beyond the line's time for the bytes ahead (the bridge's part): median " +
           LatencyText(l.medianMs) + ", p99 " + LatencyText(l.p99Ms) + ", max " +
           LatencyText(l.maxMs);
}

std::string SecondsText(double seconds) {
    return Fixed(seconds, 1) + " s";
}

std::string ShareText(double share) {
    return Fixed(100 * share, 1) + " %";
}
