// Throughput of one byte counter sampled now and then: the rate over the last second, the mean
// since a start, and the highest one-second rate seen. The caller passes the time of each sample,
// so the meter reads no clock.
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
    double Mean() const;
    // The highest LastSecond over a full second; 0 until a second has passed, so that the
    // first burst after a start does not read as a peak.
    double Peak() const { return peak_; }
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
    // Kept samples, oldest first from head_; the first is the start.
    TPoint ring_[kRing] = {};
    size_t head_ = 0;
    size_t size_ = 0;
};
