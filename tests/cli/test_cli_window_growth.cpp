// The rule that finds a sender's window, against a path of known delay and rate: a line that
// carries C bytes a second behind a bridge that holds each byte d seconds carries at most a
// window's worth per d, so the window that keeps it full is C times d. The rule must end near
// that size, neither starving the line nor queuing far beyond it, and stay where it ended.
#include "cli/window_growth.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct Path {
    double line = 100000;    // bytes per second
    double delayS = 0.02;    // what the bridge adds beyond the line
    double bridge = 1e12;    // the most the bridge passes, bytes per second
    double pace = 1e12;      // the most the sender's pacing offers
    double noise = 0;        // each look's rate off by up to this share, alternately
    double laterDelayS = -1; // from laterAtS on, the bridge holds this long instead
    double laterAtS = 0;
};

struct Outcome {
    uint64_t window;
    TWindowEnd end;
    int grows;
};

// Looks every 20 ms, as the runner's loop does, for seconds of sending.
Outcome Run(const Path& p, uint64_t start, uint64_t most, double seconds) {
    TWindowGrowth g(start, most, std::min(p.line, p.pace));
    const int64_t step = 20'000'000;
    double answered = 0;
    int64_t held = 0;
    int grows = 0;
    for (int64_t now = step, i = 0; now <= int64_t(seconds * 1e9); now += step, ++i) {
        const double t = double(now) / 1e9;
        const double delay = p.laterDelayS >= 0 && t >= p.laterAtS ? p.laterDelayS : p.delayS;
        const double byWindow = double(g.Window()) / delay;
        const double rate =
            std::min({p.line, p.bridge, p.pace, byWindow}) * (1 + (i % 2 ? p.noise : -p.noise));
        answered += rate * double(step) / 1e9;
        // The window holds the sender unless the pacing offers less than it lets through.
        if (p.pace > std::min({p.line, p.bridge, byWindow}) * 0.999) held += step;
        if (g.Look(now, uint64_t(answered), held)) ++grows;
    }
    return {g.Window(), g.End(), grows};
}

} // namespace

TEST_CASE("a window starts at a few pieces of what its direction carries") {
    struct Case {
        const char* name;
        double rate;
        int64_t tickNanos;
        uint64_t most;
        uint64_t first;
    };
    const Case cases[] = {
        {"1000000 baud at full pace: 50 ms of the line", 100000, 0, 100000, 5000},
        {"9600 baud: the floor", 960, 0, 1024, kWindowStartFloor},
        {"the serial pacing's two 100 ms ticks", 81920, 100'000'000, 100000, 16384},
        {"the TCP pacing's ticks are shorter than 50 ms", 100000, 10'000'000, 100000, 5000},
        {"never past its most", 300000, 0, 10000, 10000},
        {"a line of no known rate", 0, 0, 1024, kWindowStartFloor},
        {"a fixed window below the floor", 0, 0, 100, 100},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        CHECK(FirstWindow(c.rate, c.tickNanos, c.most) == c.first);
    }
}

TEST_CASE("the window grows to about what keeps the line full, and no further") {
    struct Case {
        const char* name;
        Path path;
        uint64_t start;
        uint64_t least, most; // where it must end
        TWindowEnd end;
    };
    const Case cases[] = {
        {"a line full from the start", {}, 5000, 5000, 5000, TWindowEnd::Full},
        {"a bridge that holds 200 ms", {.delayS = 0.2}, 5000, 19400, 30000, TWindowEnd::Full},
        {"a bridge that passes half the line: a plateau",
         {.bridge = 50000},
         500,
         1000,
         2300,
         TWindowEnd::Plateau},
        {"a bridge that holds 2 s: a second of the line at most",
         {.delayS = 2},
         5000,
         100000,
         100000,
         TWindowEnd::Most},
        {"a pacing below the window's reach: never held",
         {.pace = 50000},
         5000,
         5000,
         5000,
         TWindowEnd::Growing},
        {"a full line read in lumps", {.noise = 0.02}, 5000, 5000, 5000, TWindowEnd::Full},
        {"a bridge that begins to hold 200 ms after settling",
         {.laterDelayS = 0.2, .laterAtS = 4},
         5000,
         19400,
         30000,
         TWindowEnd::Full},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        const Outcome o = Run(c.path, c.start, 100000, 60);
        CAPTURE(o.window);
        CHECK(o.window >= c.least);
        CHECK(o.window <= c.most);
        CHECK(o.end == c.end);
        // Settled, it stays: another minute of the same path grows it no more.
        const Outcome longer = Run(c.path, c.start, 100000, 120);
        CHECK(longer.window == o.window);
    }
}

TEST_CASE("a window given as fixed never grows") {
    TWindowGrowth g(1024, 1024, 100000);
    CHECK(g.End() == TWindowEnd::Most);
    for (int64_t now = 0; now < 10'000'000'000; now += 20'000'000)
        CHECK_FALSE(g.Look(now, uint64_t(now / 1'000'000), now));
    CHECK(g.Window() == 1024);
    CHECK_FALSE(g.Grew());
}
