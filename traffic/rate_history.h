// The rates of the four counters and each direction's latency, one point a second, over the
// last few minutes, for a plot.
#pragma once

#include "traffic/latency_stats.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// The pieces that arrived in one second, in milliseconds; NaN when none did, which a plot
// draws as a gap rather than as a latency of 0.
struct TLatencyPoint {
    double medianMs = std::numeric_limits<double>::quiet_NaN();
    double maxMs = std::numeric_limits<double>::quiet_NaN();

    static TLatencyPoint Of(const TLatencyStats& s) {
        TLatencyPoint p;
        if (s.Count() == 0) return p;
        p.medianMs = double(s.Quantile(0.5)) / 1e6;
        p.maxMs = double(s.Max()) / 1e6;
        return p;
    }
};

struct TRatePoint {
    double seconds = 0;       // since the history began
    double rates[4] = {};     // TCP tx, COM rx, COM tx, TCP rx, bytes per second
    TLatencyPoint latency[2]; // TCP→COM (received on COM), COM→TCP (received on TCP)
};

class TRateHistory {
public:
    explicit TRateHistory(size_t capacity = 300) : points_(capacity) {}

    void Add(const TRatePoint& point) {
        points_[(head_ + size_) % points_.size()] = point;
        if (size_ < points_.size())
            ++size_;
        else
            head_ = (head_ + 1) % points_.size();
    }
    size_t Size() const { return size_; }
    size_t Capacity() const { return points_.size(); }
    // Oldest first.
    const TRatePoint& At(size_t i) const { return points_[(head_ + i) % points_.size()]; }

private:
    std::vector<TRatePoint> points_;
    size_t head_ = 0;
    size_t size_ = 0;
};
