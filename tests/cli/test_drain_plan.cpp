// When the runner stops waiting: the drain's bound from what is in flight and the line it
// crosses, the drain's end over looks at a stream that arrives, stops, crawls or is
// interrupted, and the crawl rule of a run by bytes. The clock is set by hand.
#include "cli/drain_plan.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kS = 1000 * kMs;

} // namespace

TEST_CASE("the drain's bound: the line's time ten times over, after 2 s, within the cap") {
    struct Case {
        std::string name;
        TDrainLeg leg;
        int64_t boundMs;
    };
    const Case cases[] = {
        {"nothing in flight", {0, 100000, 100000}, 2000},
        {"a full window at 1000000 baud 8N1", {100000, 100000, 100000}, 12000},
        {"half a window", {50000, 100000, 100000}, 7000},
        {"the window's floor at 9600 baud", {1024, 960, 1024}, 2000 + 10667},
        {"a bigger window than the line's second", {200000, 100000, 200000}, 22000},
        // At 1200 baud the floor of 1024 B takes 8.5 s: ten times that is past the cap.
        {"the floor at 1200 baud, at the cap", {1024, 120, 1024}, 60000},
        // At 300 baud it takes 34 s at the ceiling: the line gets twice that, cap or not.
        {"the floor at 300 baud, twice the line's time", {1024, 30, 1024}, 2000 + 68267},
        {"ten seconds of the line in flight, at the cap", {1000000, 100000, 1000000}, 60000},
        {"fifty seconds of the line in flight, twice that", {5000000, 100000, 5000000}, 102000},
        {"no line known: the window a second stands for it", {100000, 0, 100000}, 12000},
        {"no line known, a quarter of the window", {25000, 0, 100000}, 4500},
        {"neither line nor window", {100000, 0, 0}, 60000},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        CHECK(std::llabs(DrainBoundNanos(c.leg) - c.boundMs * kMs) < kMs);
    }
}

TEST_CASE("a drain ends when all has arrived, on 2 s of quiet, at its bound, or cut by a stop") {
    // Looks every lookMs (but while the runner is held) from a start well after time 0; the
    // placed bytes are those of the run (5000) and then one more every moveMs.
    struct Case {
        std::string name;
        std::vector<TDrainLeg> legs;
        int64_t lookMs;
        int64_t moveMs;      // 0: nothing more arrives
        int64_t caughtUpMs;  // -1: never
        int64_t interruptMs; // -1: never
        TDrainEnd end;
        int64_t endMs;
        // The runner held (no looks) for holdMs from holdFromMs; the bridge goes on meanwhile.
        int64_t holdFromMs = -1;
        int64_t holdMs = 0;
    };
    const TDrainLeg window{100000, 100000, 100000};
    const Case cases[] = {
        {"everything arrives", {window}, 5, 10, 1500, -1, TDrainEnd::CaughtUp, 1500},
        {"nothing was on its way", {}, 5, 0, 0, -1, TDrainEnd::CaughtUp, 0},
        // What the run placed before the drain is no motion of the drain's.
        {"nothing arrives", {window}, 5, 0, -1, -1, TDrainEnd::Quiet, 2000},
        {"a byte every 1.9 s keeps it from going quiet",
         {window},
         5,
         1900,
         -1,
         -1,
         TDrainEnd::Bound,
         12000},
        {"a trickle of 2 B/s", {window}, 5, 500, -1, -1, TDrainEnd::Bound, 12000},
        {"the slowest direction sets the bound",
         {{10, 100000, 100000}, window},
         5,
         500,
         -1,
         -1,
         TDrainEnd::Bound,
         12000},
        {"a trickle at 300 baud", {{1024, 30, 1024}}, 100, 500, -1, -1, TDrainEnd::Bound, 70300},
        {"a stop while bytes still come cuts it after a second",
         {window},
         5,
         10,
         -1,
         300,
         TDrainEnd::Cut,
         1000},
        {"a stop late in the drain cuts it at once",
         {window},
         5,
         500,
         -1,
         5000,
         TDrainEnd::Cut,
         5000},
        {"a stop as everything arrives", {window}, 5, 10, 800, 300, TDrainEnd::CaughtUp, 800},
        {"a stop with nothing arriving", {window}, 5, 0, -1, 500, TDrainEnd::Cut, 1000},
        {"arriving after a long pause", {window}, 5, 0, 1990, -1, TDrainEnd::CaughtUp, 1990},
        // Looks a little late still count the time between them.
        {"looks 400 ms apart", {window}, 400, 500, -1, -1, TDrainEnd::Bound, 12000},
        // Time the runner was held through does not count against the bridge.
        {"held for 20 s in a trickle",
         {window},
         5,
         500,
         -1,
         -1,
         TDrainEnd::Bound,
         32000,
         3000,
         20000},
        {"held for 5 s with nothing arriving",
         {window},
         5,
         0,
         -1,
         -1,
         TDrainEnd::Quiet,
         7000,
         1000,
         5000},
        {"held as everything arrives",
         {window},
         5,
         0,
         4000,
         -1,
         TDrainEnd::CaughtUp,
         4000,
         1000,
         3000},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const int64_t start = 3600 * kS;
        TDrainPlan plan(c.legs, start);
        TDrainEnd end = TDrainEnd::None;
        int64_t t = 0;
        for (; t <= 600000; t += c.lookMs) {
            if (c.holdFromMs >= 0 && t > c.holdFromMs && t < c.holdFromMs + c.holdMs) continue;
            const uint64_t placed = 5000 + (c.moveMs ? uint64_t(t / c.moveMs) : 0);
            const bool caughtUp = c.caughtUpMs >= 0 && t >= c.caughtUpMs;
            const bool interrupted = c.interruptMs >= 0 && t >= c.interruptMs;
            end = plan.Step(start + t * kMs, placed, caughtUp, interrupted);
            if (end != TDrainEnd::None) break;
        }
        CHECK(end == c.end);
        CHECK(t == c.endMs);
    }
}

TEST_CASE("a run by bytes stalls when its stream moves on by less than a tenth of its line") {
    // Looks every 20 ms for a minute (but while the runner is held) at a stream that has
    // placed placedAt(ms) bytes.
    struct Case {
        std::string name;
        double expected; // what the direction should carry, B/s
        std::function<uint64_t(int64_t)> placedAt;
        int64_t stopMs; // the first look that says it has stalled; -1: none
        uint64_t moved; // since the last span it moved on in, at that look
        // The runner held (no looks) for holdMs from holdFromMs.
        int64_t holdFromMs = -1;
        int64_t holdMs = 0;
    };
    const Case cases[] = {
        {"at the line's ceiling", 100000, [](int64_t ms) { return uint64_t(ms) * 100; }, -1, 0},
        {"at a fifth of it", 100000, [](int64_t ms) { return uint64_t(ms) * 20; }, -1, 0},
        {"at a twentieth of it", 100000, [](int64_t ms) { return uint64_t(ms) * 5; }, 10000, 50000},
        {"a trickle of 2 B/s", 100000, [](int64_t ms) { return uint64_t(ms) / 500; }, 10000, 20},
        {"nothing at all", 100000, [](int64_t) { return uint64_t(0); }, 10000, 0},
        {"a pause of 8 s", 100000,
         [](int64_t ms) {
             return uint64_t(std::min<int64_t>(ms, 5000) + std::max<int64_t>(0, ms - 13000)) * 100;
         },
         -1, 0},
        // It last moved on by a span's least at 3 s.
        {"it stops for good", 100000,
         [](int64_t ms) { return uint64_t(std::min<int64_t>(ms, 3000)) * 100; }, 13000, 0},
        {"no expectation: a byte every 9 s moves it on", 0,
         [](int64_t ms) { return uint64_t(ms) / 9000; }, -1, 0},
        {"no expectation: nothing after 2 s", 0,
         [](int64_t ms) { return uint64_t(std::min<int64_t>(ms, 2000)) / 100; }, 12000, 0},
        // Held from 5 s to 20 s, with the sender: only what was in flight arrives meanwhile.
        {"the runner held for 15 s", 100000,
         [](int64_t ms) {
             return uint64_t(std::min<int64_t>(ms, 5000)) * 100 + (ms >= 20000 ? 50000 : 0) +
                    uint64_t(std::max<int64_t>(0, ms - 20000)) * 100;
         },
         -1, 0, 5000, 15000},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        TCrawlWatch watch(c.expected);
        CHECK(watch.Least() == std::max<uint64_t>(1, uint64_t(c.expected)));
        int64_t stop = -1;
        for (int64_t ms = 0; ms <= 60000; ms += 20) {
            if (c.holdFromMs >= 0 && ms > c.holdFromMs && ms < c.holdFromMs + c.holdMs) continue;
            if (!watch.Moving(c.placedAt(ms), 7200 * kS + ms * kMs)) {
                stop = ms;
                break;
            }
        }
        CHECK(stop == c.stopMs);
        if (c.stopMs >= 0) CHECK(watch.moved() == c.moved);
    }
}
