// The numbers both faces write, from tables: each unit step from just below to just above,
// rounding that carries into the next unit, the largest figures, and what a meter can hand
// over that is no figure at all.
#include "traffic/units.h"

#include <doctest/doctest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct TCase {
    double value;
    const char* text;
};

} // namespace

TEST_CASE(
    "rates: three significant digits, decimal prefixes, the next unit once rounding reaches it") {
    for (const TCase& c : {
             TCase{0, "0 B/s"},
             TCase{0.4, "0 B/s"},
             TCase{1, "1 B/s"},
             TCase{512, "512 B/s"},
             TCase{999.4, "999 B/s"},
             TCase{999.5, "1.00 kB/s"},
             TCase{1000, "1.00 kB/s"},
             TCase{1004.9, "1.00 kB/s"},
             TCase{1005, "1.00 kB/s"}, // 1.005 is a shade under itself in binary
             TCase{1006, "1.01 kB/s"},
             TCase{9994, "9.99 kB/s"},
             TCase{9995, "10.0 kB/s"},
             TCase{11520, "11.5 kB/s"},
             TCase{81920, "81.9 kB/s"},
             TCase{99949, "99.9 kB/s"},
             TCase{99950, "100 kB/s"},
             TCase{327690, "328 kB/s"},
             TCase{819200, "819 kB/s"},
             TCase{999499, "999 kB/s"},
             TCase{999500, "1.00 MB/s"},
             TCase{1250000, "1.25 MB/s"},
             TCase{3276900, "3.28 MB/s"},
             TCase{999.5e6, "1.00 GB/s"},
             TCase{1.5e12, "1.50 TB/s"},
             TCase{2e15, "2.00 PB/s"},
             TCase{999.4e18, "999 EB/s"},
             TCase{1.2e22, "12000 EB/s"}, // no unit above: the figure grows
             TCase{-5, "0 B/s"},
             TCase{-0.0, "0 B/s"},
             TCase{kNaN, "0 B/s"},
             TCase{kInf, "0 B/s"},
         }) {
        CAPTURE(c.value);
        CHECK(RateText(c.value) == c.text);
    }
    const std::string largest = RateText(std::numeric_limits<double>::max());
    CHECK(largest.substr(0, 6) == "179769");
    CHECK(largest.substr(largest.size() - 5) == " EB/s");
    CHECK(largest.find('.') == std::string::npos);
}

TEST_CASE("a plot's rate unit is the one its largest rate is written in") {
    struct TUnit {
        double most;
        const char* name;
        double factor;
    };
    for (const TUnit& c : {
             TUnit{0, "B/s", 1},
             TUnit{999.4, "B/s", 1},
             TUnit{999.5, "kB/s", 1e3},
             TUnit{819200, "kB/s", 1e3},
             TUnit{999499, "kB/s", 1e3},
             TUnit{999500, "MB/s", 1e6},
             TUnit{3e9, "GB/s", 1e9},
             TUnit{1e30, "EB/s", 1e18},
             TUnit{-1, "B/s", 1},
             TUnit{kNaN, "B/s", 1},
             TUnit{kInf, "B/s", 1},
         }) {
        CAPTURE(c.most);
        const TRateUnit u = RateUnitFor(c.most);
        CHECK(std::string(u.name) == c.name);
        CHECK(u.factor == c.factor);
        // The unit RateText itself writes.
        const std::string text = RateText(c.most);
        CHECK(text.substr(text.size() - std::string(c.name).size()) == c.name);
    }
}

TEST_CASE("brief rates: the same figures with the prefix on the unit") {
    for (const TCase& c : {
             TCase{0, "0 B/s"},
             TCase{999.4, "999 B/s"},
             TCase{999.5, "1.00k/s"},
             TCase{81920, "81.9k/s"},
             TCase{99950, "100k/s"},
             TCase{999500, "1.00M/s"},
             TCase{1250000, "1.25M/s"},
             TCase{3e9, "3.00G/s"},
             TCase{-1, "0 B/s"},
             TCase{kNaN, "0 B/s"},
         }) {
        CAPTURE(c.value);
        CHECK(RateBrief(c.value) == c.text);
    }
}

TEST_CASE("sizes: exact below 1000 bytes, three significant digits above") {
    struct TSize {
        uint64_t bytes;
        const char* text;
    };
    for (const TSize& c : {
             TSize{0, "0 B"},
             TSize{1, "1 B"},
             TSize{999, "999 B"},
             TSize{1000, "1.00 kB"},
             TSize{1006, "1.01 kB"},
             TSize{204800, "205 kB"},
             TSize{999499, "999 kB"},
             TSize{999500, "1.00 MB"},
             TSize{8192000, "8.19 MB"},
             TSize{9995000, "10.0 MB"},
             TSize{999500000000ULL, "1.00 TB"},
             TSize{UINT64_MAX, "18.4 EB"},
         }) {
        CAPTURE(c.bytes);
        CHECK(SizeText(c.bytes) == c.text);
    }
}

TEST_CASE("latency: milliseconds to the digits the histogram can give") {
    for (const TCase& c : {
             TCase{0, "0.000 ms"},      TCase{0.0004, "0.000 ms"},   TCase{0.25, "0.250 ms"},
             TCase{0.4567, "0.457 ms"}, TCase{0.9994, "0.999 ms"},   TCase{0.9995, "1.00 ms"},
             TCase{1.5, "1.50 ms"},     TCase{4.8, "4.80 ms"},       TCase{9.994, "9.99 ms"},
             TCase{9.995, "10.0 ms"},   TCase{10.149999, "10.1 ms"}, TCase{12.34, "12.3 ms"},
             TCase{99.94, "99.9 ms"},   TCase{99.95, "100 ms"},      TCase{250, "250 ms"},
             TCase{12000, "12000 ms"},  TCase{-1, "0.000 ms"},       TCase{kNaN, "0.000 ms"},
             TCase{kInf, "0.000 ms"},
         }) {
        CAPTURE(c.value);
        CHECK(LatencyText(c.value) == c.text);
    }
    CHECK(LatencyFigure(1.2) == "1.20");
    CHECK(LatencyFigure(0.41) == "0.410");
}

TEST_CASE("a latency summary counts its samples and says when there are none") {
    CHECK(LatencySummaryText({1000, 0.2, 0.45, 1.2, 2.31}) ==
          "latency min 0.200 ms, median 0.450 ms, p99 1.20 ms, max 2.31 ms (1000 samples)");
    CHECK(LatencySummaryText({1, 4.8, 4.8, 4.8, 4.8}) ==
          "latency min 4.80 ms, median 4.80 ms, p99 4.80 ms, max 4.80 ms (1 sample)");
    CHECK(LatencySummaryText({}) == "latency not measured");

    TLatencyStats stats;
    stats.Add(10000000);
    stats.Add(50000000);
    const TLatencySummary s = LatencySummaryOf(stats);
    CHECK(s.samples == 2);
    CHECK(s.minMs == 10);
    CHECK(s.maxMs == 50);
    CHECK(LatencySummaryOf(TLatencyStats{}).samples == 0);
}

TEST_CASE("seconds, shares and fixed decimals") {
    for (const TCase& c :
         {TCase{0, "0.0 s"}, TCase{5.7, "5.7 s"}, TCase{5.75, "5.8 s"}, TCase{3600, "3600.0 s"}}) {
        CAPTURE(c.value);
        CHECK(SecondsText(c.value) == c.text);
    }
    for (const TCase& c : {TCase{0, "0.0 %"}, TCase{0.995, "99.5 %"}, TCase{1, "100.0 %"},
                           TCase{8.192, "819.2 %"}}) {
        CAPTURE(c.value);
        CHECK(ShareText(c.value) == c.text);
    }
    CHECK(Fixed(30, 1) == "30.0");
    CHECK(Fixed(kNaN, 2) == "0.00");
    CHECK(Fixed(kInf, 0) == "0");
}
