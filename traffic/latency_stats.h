// Latency samples in fixed memory: exact count, minimum and maximum, and quantiles from a
// histogram whose buckets grow with the value (32 per doubling), so that a run of hours at
// full rate keeps the same few kilobytes and a quantile is off by at most about 3 %.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// A span of the latency distribution, for a histogram: samples from lowUs up to highUs.
struct TLatencyBucket {
    uint64_t lowUs = 0;
    uint64_t highUs = 0; // exclusive
    uint64_t count = 0;
};

class TLatencyStats {
public:
    // A sample in nanoseconds; negative samples (a clock read out of order) count as 0.
    void Add(int64_t nanos);
    void Merge(const TLatencyStats& other);
    void Clear() { *this = TLatencyStats(); }

    uint64_t Count() const { return count_; }
    int64_t Min() const { return count_ ? min_ : 0; }
    int64_t Max() const { return count_ ? max_ : 0; }
    // The sample at rank ceil(q * count), q in [0, 1]; the exact minimum at 0 and maximum
    // at 1, otherwise the middle of its bucket kept within [Min, Max]. 0 without samples.
    int64_t Quantile(double q) const;

    // Bucket of a value in microseconds, and the range of values a bucket holds.
    static int BucketOf(uint64_t micros);
    static uint64_t BucketLow(int bucket);
    static uint64_t BucketHigh(int bucket); // inclusive

    // The distribution in spans a plot can show: one per doubling below 64 us, four per
    // doubling above; from the first span that has samples to the last, empty ones between.
    std::vector<TLatencyBucket> Histogram() const;

private:
    static constexpr int kExact = 64; // 0 to 63 us, one bucket each
    static constexpr int kPerOctave = 32;
    static constexpr int kOctaves = 58; // up to 2^64 us
    static constexpr int kBuckets = kExact + kOctaves * kPerOctave;

    std::array<uint64_t, kBuckets> buckets_{};
    uint64_t count_ = 0;
    int64_t min_ = 0;
    int64_t max_ = 0;
};

// The figures that reports and texts give, in milliseconds.
struct TLatencySummary {
    uint64_t samples = 0;
    double minMs = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
};
TLatencySummary LatencySummaryOf(const TLatencyStats& stats);
