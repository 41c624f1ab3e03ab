// When the wait for bytes still on their way is over. After the last block the runner drains:
// it reads on until every byte sent has arrived, or no pattern byte has come for 2 s, or the
// drain's bound has passed. A bridge that keeps passing a few bytes a second never goes quiet
// for 2 s, so only the bound ends its drain: the bytes in flight at the drain's start may take
// ten times as long as their line needs at its ceiling, after the 2 s any bridge may take to
// start, and no more than 60 s unless the line itself needs over half of that at its ceiling
// (then twice its time). What has not arrived by then never arrived. A run by bytes through
// such a bridge would never finish sending, so it ends the same way before the drain: a
// direction whose pattern moves on by less than a tenth of what its line (or its pacing)
// carries over 10 s has stalled.
//
// The rules take the time as an argument, so that a test sets it by hand.
#pragma once

#include "traffic/crawl_watch.h"
#include "traffic/verdict.h"

#include <cstdint>
#include <vector>

// The drain ends once no pattern byte has come for this long; a bridge may take as long to
// start passing again.
constexpr int64_t DrainQuietNanos = OverdueNanos;
// The drain waits for the bytes in flight this many times as long as the line takes to carry
// them at its ceiling, the share of the line a crawl is measured by.
constexpr int DrainSlowdown = CrawlShare;
// The drain ends by this, unless the line needs more than half of it at its ceiling.
constexpr int64_t DrainCapNanos = 60'000'000'000;
// A drain after a stop is asked for reads for no longer than this.
constexpr int64_t DrainInterruptedNanos = 1'000'000'000;

// One direction as its drain starts.
struct TDrainLeg {
    uint64_t inFlight = 0; // pattern bytes sent and not yet arrived
    double lineBps = 0;    // the ceiling of the line they cross; 0 when none is known
    uint64_t window = 0;   // the bytes its sender keeps in flight at most
};

// How long after the drain's start it may wait for this direction's bytes. Without a known
// line, a window's worth a second stands for the line: the window is sized to about a second
// of what the path carries. With neither, the cap.
int64_t DrainBoundNanos(const TDrainLeg& leg);

enum class TDrainEnd {
    None,     // read on
    CaughtUp, // every byte sent has arrived
    Quiet,    // no pattern byte for DrainQuietNanos
    Bound,    // the bound has passed with bytes still on their way
    Cut,      // a stop was asked for and the drain has read for DrainInterruptedNanos
};

class TDrainPlan {
public:
    // The drain waits as long as its slowest direction may take.
    TDrainPlan(const std::vector<TDrainLeg>& legs, int64_t startNanos);
    int64_t BoundNanos() const { return bound_; }
    // One look at the directions: the pattern bytes they have placed so far in all, whether
    // every byte sent has arrived, whether a stop was asked for. None until the drain is over.
    TDrainEnd Step(int64_t nowNanos, uint64_t placed, bool caughtUp, bool interrupted);

private:
    int64_t start_;
    int64_t bound_ = 0;
    int64_t quietSince_;
    int64_t lastLook_;
    uint64_t placed_ = 0;
    bool looked_ = false;
};
