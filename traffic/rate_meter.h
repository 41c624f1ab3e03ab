// Throughput of one byte counter sampled now and then: the rate over the last second, the mean
// from the first bytes to the last, and the highest rate over a second or more. The caller passes
// the time of each sample, so the meter reads no clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

class TRateMeter {
public:
    using TTime = std::chrono::steady_clock::time_point;

    // A start: the test's start or the side's open. The counter's value then is the base.
    void Restart(TTime now, uint32_t counter);
    // The counter is unsigned 32-bit and wraps; less than 2^32 bytes may pass between samples.
    // A sample before Restart starts the meter; a sample older than the last one counts its
    // bytes at the last sample's time.
    void Sample(TTime now, uint32_t counter);

    // Bytes per second over the span from the newest sample at least one second old to the last
    // sample, or since the start while less than a second has passed.
    double LastSecond() const;
    // From the sample that first showed bytes to the last that showed more: idle time before
    // the stream began or after it ended does not dilute it. The first sample's own bytes
    // came before its time, so they stand outside the span. With only one such sample, the
    // rate since the start.
    double Mean() const;
    // The highest rate over a span of a second or more: the best LastSecond over a full
    // second, or the mean once the bytes span a second, whichever is higher (a run's mean is
    // a rate over such a span too, so the peak never reads below it). 0 until a second has
    // passed, so that the first burst after a start does not read as a peak.
    double Peak() const;
    // Bytes since the start, not wrapped.
    uint64_t Total() const { return total_; }

private:
    struct TPoint {
        TTime time;
        uint64_t total;
    };
    // Samples closer than this share a slot, so the ring spans more than a second at any rate.
    static constexpr std::chrono::milliseconds kSlot{5};
    static constexpr size_t kRing = 256;
    static constexpr std::chrono::seconds kWindow{1};

    double RateSince(const TPoint& from) const;

    bool started_ = false;
    TTime start_{};
    uint32_t counter_ = 0;
    uint64_t total_ = 0;
    TTime last_{};
    double peak_ = 0;
    bool arrived_ = false;
    TTime firstArrival_{};
    uint64_t firstTotal_ = 0;
    TTime lastArrival_{};
    // Kept samples, oldest first from head_; the first is the start.
    TPoint ring_[kRing] = {};
    size_t head_ = 0;
    size_t size_ = 0;
};
