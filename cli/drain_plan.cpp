#include "cli/drain_plan.h"

#include <algorithm>
#include <cmath>

int64_t DrainBoundNanos(const TDrainLeg& leg) {
    const double rate = leg.lineBps > 0 ? leg.lineBps : double(leg.window);
    if (rate <= 0) return DrainCapNanos;
    const double atCeiling = double(leg.inFlight) / rate * 1e9;
    const double slow =
        std::min(DrainSlowdown * atCeiling, double(DrainCapNanos - DrainQuietNanos));
    // A line too slow for the cap is still given time to carry what it has: the cap is for
    // bridges that crawl, not for a line the user asked to be slow.
    const double wait = std::max(slow, 2 * atCeiling);
    // Far past any run, and within int64_t.
    return DrainQuietNanos + static_cast<int64_t>(std::min(wait, 1e18));
}

TDrainPlan::TDrainPlan(const std::vector<TDrainLeg>& legs, int64_t startNanos)
    : start_(startNanos), bound_(DrainQuietNanos), quietSince_(startNanos), lastLook_(startNanos) {
    for (const TDrainLeg& leg : legs)
        bound_ = std::max(bound_, DrainBoundNanos(leg));
}

TDrainEnd TDrainPlan::Step(int64_t nowNanos, uint64_t placed, bool caughtUp, bool interrupted) {
    if (caughtUp) return TDrainEnd::CaughtUp;
    // Time the runner was held through is no time the bridge had: the drain's clocks skip it.
    if (nowNanos - lastLook_ > UnwatchedNanos) {
        start_ += nowNanos - lastLook_;
        quietSince_ += nowNanos - lastLook_;
    }
    // The first look sets where the stream stood; only what comes after it is motion.
    if (looked_ && placed != placed_) quietSince_ = nowNanos;
    looked_ = true;
    lastLook_ = nowNanos;
    placed_ = placed;
    if (nowNanos - quietSince_ >= DrainQuietNanos) return TDrainEnd::Quiet;
    if (interrupted && nowNanos - start_ >= DrainInterruptedNanos) return TDrainEnd::Cut;
    if (nowNanos - start_ >= bound_) return TDrainEnd::Bound;
    return TDrainEnd::None;
}
