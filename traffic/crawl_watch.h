// Whether a direction's stream still moves on as its line would let it. A bridge that passes a
// few bytes a second never leaves sent bytes waiting 2 s with nothing arriving, yet carries
// almost nothing: a direction whose pattern moves on, over a span of watched time, by less
// than a tenth of what its line (or its pacing) carries in that span is crawling. The runner
// ends a run by bytes on it, and a live verdict takes the bytes such a direction still owes
// for overdue.
#pragma once

#include <cstdint>

// Motion is watched over spans this long.
constexpr int64_t CrawlSpanNanos = 10'000'000'000;
// A direction must carry at least this share (one in CrawlShare) of its line's pace.
constexpr int CrawlShare = 10;
// Looks this far apart mean the looker itself was held (stopped by a signal, starved, a modal
// dialog on the window's thread): the time between them was not watched, and counts for
// neither the bridge nor against it. Five of the window's serial ticks.
constexpr int64_t UnwatchedNanos = 500'000'000;

// What a direction should carry: its line's ceiling, or its pacing's where that is lower; the
// pacing's alone where no line is known (0).
double PacedRate(double lineBps, double paceBps);

// One direction: whether its pattern still moves on as its line would let it. bytesPerSecond
// is what the direction should carry (PacedRate); 0 asks only for some motion, a byte a span.
class TCrawlWatch {
public:
    explicit TCrawlWatch(double bytesPerSecond);
    // The least motion over a span that counts as moving on.
    uint64_t Least() const { return least_; }
    // False once a whole span has gone by with less than Least(); moved() then says how much
    // it was.
    bool Moving(uint64_t placed, int64_t nowNanos);
    uint64_t moved() const { return moved_; }

private:
    uint64_t least_;
    bool started_ = false;
    uint64_t mark_ = 0;
    int64_t markNanos_ = 0;
    int64_t lastLook_ = 0;
    uint64_t moved_ = 0;
};
