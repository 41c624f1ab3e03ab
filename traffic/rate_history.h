// The rates of the four counters, one point a second, over the last few minutes, for a plot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TRatePoint {
    double seconds = 0;   // since the history began
    double rates[4] = {}; // TCP tx, COM rx, COM tx, TCP rx, bytes per second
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
