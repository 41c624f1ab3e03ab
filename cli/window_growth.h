// How big a sender's window is when --window does not fix it: the smallest that keeps the
// line full, found during the run. A window of a second of the line keeps any bridge busy, but
// its bytes then wait in a queue in front of the line, and latency measures that queue, not
// the bridge. So the window starts at a few pieces of the line and grows by half while it
// holds the sender back and what arrives still rises by more than a few percent; it stops at
// the line's ceiling (or the pacing's, where that is lower), at a plateau, or at its most.
// A window that held its sender while the rate fell well below where it settled grows again.
// It only ever grows, so it cannot swing, and its size now is the largest it has been.
//
// The rule takes the time and the counts as arguments, so that a test sets them by hand.
#pragma once

#include <cstdint>

// A window found during the run starts at no less than this: a few pieces of a slow line.
constexpr uint64_t kWindowStartFloor = 256;
// Each step is judged over at least this long, and over at least two windows' worth that
// arrived, so that a grown window's bytes have come round before its rate counts.
constexpr int64_t WindowStepNanos = 500'000'000;
constexpr uint64_t WindowStepWindows = 2;
// A step grows the window by this much.
constexpr double WindowGrowth = 1.5;
// A rate this much above the step before still rises.
constexpr double WindowRise = 1.05;
// At this share of what the direction can carry, the line is full.
constexpr double WindowFull = 0.97;
// A settled window grows again once its held sender's rate falls below this share of the
// rate it settled at.
constexpr double WindowFall = 0.85;
// The window held its sender back for at least this share of a step.
constexpr double WindowHeldShare = 0.5;

// The window a direction starts with: a few pieces of what it can carry (rate, bytes per
// second; 0 when not known), at least what the pacing hands over in two of its ticks
// (tickNanos; 0 at full pace), between kWindowStartFloor and most.
uint64_t FirstWindow(double rate, int64_t tickNanos, uint64_t most);

enum class TWindowEnd {
    Growing, // still finding its size
    Full,    // the line (or the pacing) is full
    Plateau, // a larger window carried no more
    Most,    // it reached its most
};

class TWindowGrowth {
public:
    TWindowGrowth() = default;
    // start == most: a window fixed as given. rate: what the direction can carry at most
    // (PacedRate), 0 when not known.
    TWindowGrowth(uint64_t start, uint64_t most, double rate);
    uint64_t Window() const { return window_; }
    bool Grew() const { return window_ > start_; }
    bool AtMost() const { return window_ >= most_; }
    TWindowEnd End() const { return end_; }
    // A look at nowNanos with the bytes answered so far (arrived or found lost) and the
    // nanoseconds the window has held the sender back so far; true when the window grew.
    bool Look(int64_t nowNanos, uint64_t answered, int64_t heldNanos);

private:
    bool Grow();

    uint64_t start_ = 0;
    uint64_t most_ = 0;
    uint64_t window_ = 0;
    double rate_ = 0;
    TWindowEnd end_ = TWindowEnd::Growing;
    // The step under way began here; none until the first byte was answered, so that the
    // time before it crossed does not count against the first window.
    bool stepOn_ = false;
    int64_t stepNanos_ = 0;
    uint64_t stepAnswered_ = 0;
    int64_t stepHeld_ = 0;
    // The rate of the step before at the window before; 0 for none.
    double before_ = 0;
    // The rate the window settled at.
    double settled_ = 0;
};
