/*
 * Turns readings of a wrapping counter into a running total and keeps a ring of time and total
 * pairs to measure rates from. Restart lays down the base point. Sample adds the new bytes, stores
 * a point at most once per kSlot and moves the head so that it marks the window's start; the
 * queries then only subtract and divide.
 */
#include "traffic/rate_meter.h"

void TRateMeter::Restart(TTime now, uint32_t counter) {
    started_ = true;
    start_ = now;
    last_ = now;
    counter_ = counter;
    total_ = 0;
    peak_ = 0;
    // While this is false the arrival times and firstTotal_ may be left over from an earlier run,
    // so Mean and Peak test it before they use them.
    arrived_ = false;
    ring_[0] = {now, 0};
    head_ = 0;
    size_ = 1;
}

void TRateMeter::Sample(TTime now, uint32_t counter) {
    if (!started_) {
        Restart(now, counter);
        return;
    }
    // Unsigned subtraction carries the count across a wrap: from 0xFFFFFFF0 to 0x10 it gives 0x20,
    // so 32 bytes are added.
    const uint32_t added = static_cast<uint32_t>(counter - counter_);
    total_ += added;
    counter_ = counter;
    if (now > last_) last_ = now;
    if (added > 0) {
        if (!arrived_) {
            arrived_ = true;
            firstArrival_ = last_;
            firstTotal_ = total_;
        }
        lastArrival_ = last_;
    }

    const TPoint& newest = ring_[(head_ + size_ - 1) % kRing];
    if (last_ - newest.time >= kSlot) {
        // Dropping the oldest point of a full ring costs no window: 255 gaps of at least 5 ms
        // still span 1.275 s.
        if (size_ == kRing) {
            head_ = (head_ + 1) % kRing;
            --size_;
        }
        ring_[(head_ + size_) % kRing] = {last_, total_};
        ++size_;
    }
    // Keep one point at least a second old, the newest such one, as the window's start.
    while (size_ > 1 && last_ - ring_[(head_ + 1) % kRing].time >= kWindow) {
        head_ = (head_ + 1) % kRing;
        --size_;
    }
    if (last_ - ring_[head_].time >= kWindow) {
        const double rate = LastSecond();
        if (rate > peak_) peak_ = rate;
    }
}

double TRateMeter::RateSince(const TPoint& from) const {
    const std::chrono::duration<double> span = last_ - from.time;
    if (span.count() <= 0) return 0;
    return static_cast<double>(total_ - from.total) / span.count();
}

double TRateMeter::LastSecond() const {
    return started_ ? RateSince(ring_[head_]) : 0;
}

double TRateMeter::Mean() const {
    if (!started_ || !arrived_) return 0;
    const std::chrono::duration<double> span = lastArrival_ - firstArrival_;
    if (span.count() > 0) return static_cast<double>(total_ - firstTotal_) / span.count();
    const std::chrono::duration<double> sinceStart = lastArrival_ - start_;
    return sinceStart.count() > 0 ? static_cast<double>(total_) / sinceStart.count() : 0;
}

double TRateMeter::Peak() const {
    if (!arrived_ || lastArrival_ - firstArrival_ < kWindow) return peak_;
    const double mean = Mean();
    return mean > peak_ ? mean : peak_;
}
