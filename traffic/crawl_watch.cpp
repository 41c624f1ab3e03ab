#include "traffic/crawl_watch.h"

#include <algorithm>
#include <cmath>

double PacedRate(double lineBps, double paceBps) {
    return lineBps > 0 ? std::min(lineBps, paceBps) : paceBps;
}

TCrawlWatch::TCrawlWatch(double bytesPerSecond)
    : least_(std::max<uint64_t>(
          1, static_cast<uint64_t>(
                 std::ceil(bytesPerSecond * (double(CrawlSpanNanos) / 1e9) / CrawlShare)))) {}

bool TCrawlWatch::Moving(uint64_t placed, int64_t nowNanos) {
    // A span starts at the first look, and again after one the runner was held through: what
    // came meanwhile says nothing of how fast.
    if (!started_ || nowNanos - lastLook_ > UnwatchedNanos) {
        started_ = true;
        mark_ = placed;
        markNanos_ = nowNanos;
    }
    lastLook_ = nowNanos;
    moved_ = placed > mark_ ? placed - mark_ : 0;
    if (moved_ >= least_) {
        mark_ = placed;
        markNanos_ = nowNanos;
        return true;
    }
    return nowNanos - markNanos_ < CrawlSpanNanos;
}
