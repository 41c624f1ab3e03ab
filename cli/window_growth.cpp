/*
 * Look cuts the run into steps by subtracting the running totals kept at a step's start from those
 * it is given, so callers pass totals and not differences. From each step's rate and held share it
 * settles the window or has Grow enlarge it.
 */
#include "cli/window_growth.h"

#include <algorithm>
#include <cmath>

namespace {

// A few pieces of the line: enough to cover a bridge's own forwarding, little enough that
// latency measures the bridge.
constexpr double kFirstSpanS = 0.05;
constexpr int kFirstTicks = 2;

} // namespace

// At 11520 bytes per second and no tick the span is 0.05 s, giving 576; a 50 ms tick doubles that
// to 1152. An unknown rate gives the floor, and most caps even the floor.
uint64_t FirstWindow(double rate, int64_t tickNanos, uint64_t most) {
    const double span = std::max(kFirstSpanS, kFirstTicks * double(tickNanos) / 1e9);
    const uint64_t first = std::max<uint64_t>(kWindowStartFloor, uint64_t(std::ceil(rate * span)));
    return std::min(first, most);
}

TWindowGrowth::TWindowGrowth(uint64_t start, uint64_t most, double rate)
    : start_(std::min(start, most)), most_(most), window_(std::min(start, most)), rate_(rate) {
    if (window_ >= most_) end_ = TWindowEnd::Most;
}

bool TWindowGrowth::Grow() {
    window_ = std::min(most_, uint64_t(std::ceil(double(window_) * WindowGrowth)));
    end_ = window_ >= most_ ? TWindowEnd::Most : TWindowEnd::Growing;
    return true;
}

bool TWindowGrowth::Look(int64_t nowNanos, uint64_t answered, int64_t heldNanos) {
    if (!stepOn_) {
        if (answered == 0) return false;
        stepOn_ = true;
        stepNanos_ = nowNanos;
        stepAnswered_ = answered;
        stepHeld_ = heldNanos;
        return false;
    }
    // The total can drop; lowering the base with it keeps the unsigned subtraction below from
    // wrapping.
    if (answered < stepAnswered_) stepAnswered_ = answered;
    const int64_t span = nowNanos - stepNanos_;
    const uint64_t came = answered - stepAnswered_;
    // A step that is too short stays open and goes on collecting: a window of 256 needs 512 bytes
    // and half a second.
    if (span < WindowStepNanos || came < WindowStepWindows * window_) return false;
    const double rate = double(came) / (double(span) / 1e9);
    const double held = double(heldNanos - stepHeld_) / double(span);
    stepNanos_ = nowNanos;
    stepAnswered_ = answered;
    stepHeld_ = heldNanos;
    if (window_ >= most_ || held < WindowHeldShare) return false;
    if (end_ != TWindowEnd::Growing) {
        // Settled: only a clear fall while the window holds the sender opens the search again.
        if (rate >= WindowFall * settled_) return false;
        // The next step is compared with this fallen rate, not with the old one.
        before_ = rate;
        return Grow();
    }
    if (rate_ > 0 && rate >= WindowFull * rate_) {
        end_ = TWindowEnd::Full;
        settled_ = rate;
        return false;
    }
    if (before_ > 0 && rate < WindowRise * before_) {
        end_ = TWindowEnd::Plateau;
        // After 10000, a rate of 10400 is under 10500 and settles here; below 8840 the search can
        // reopen.
        settled_ = std::max(rate, before_);
        return false;
    }
    before_ = rate;
    return Grow();
}
