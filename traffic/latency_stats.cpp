/*
 * Counts latencies in microsecond buckets, exact for small values and about 3% wide above, while
 * the smallest and largest sample stay in nanoseconds. A sample is filed by its bucket index, and
 * the two bucket-bound functions invert that index for quantiles and the histogram. Merging adds
 * bucket counts, so quantiles of merged tallies are as good as those of one tally.
 */
#include "traffic/latency_stats.h"

#include <algorithm>
#include <bit>
#include <cmath>

// The top bit picks the octave and the five bits below it the step within. 1000 us has top 9, and
// 1000 >> 4 is 62, so sub is 30; its bucket spans 992 to 1007 us.
int TLatencyStats::BucketOf(uint64_t micros) {
    if (micros < kExact) return static_cast<int>(micros);
    const int top = 63 - std::countl_zero(micros); // 6 or more
    const int sub = static_cast<int>((micros >> (top - 5)) & (kPerOctave - 1));
    return kExact + (top - 6) * kPerOctave + sub;
}

uint64_t TLatencyStats::BucketLow(int bucket) {
    if (bucket < kExact) return static_cast<uint64_t>(bucket);
    const int top = (bucket - kExact) / kPerOctave + 6;
    const uint64_t sub = static_cast<uint64_t>((bucket - kExact) % kPerOctave);
    return (uint64_t(1) << top) + (sub << (top - 5));
}

uint64_t TLatencyStats::BucketHigh(int bucket) {
    if (bucket < kExact) return static_cast<uint64_t>(bucket);
    const int top = (bucket - kExact) / kPerOctave + 6;
    return BucketLow(bucket) + (uint64_t(1) << (top - 5)) - 1;
}

void TLatencyStats::Add(int64_t nanos) {
    if (nanos < 0) nanos = 0;
    ++buckets_[static_cast<size_t>(BucketOf(static_cast<uint64_t>(nanos) / 1000))];
    // With no samples yet, min_ and max_ hold nothing to compare with, so the first sample sets
    // both.
    if (count_ == 0 || nanos < min_) min_ = nanos;
    if (count_ == 0 || nanos > max_) max_ = nanos;
    ++count_;
}

void TLatencyStats::Merge(const TLatencyStats& other) {
    if (other.count_ == 0) return;
    for (size_t i = 0; i < buckets_.size(); ++i)
        buckets_[i] += other.buckets_[i];
    min_ = count_ ? std::min(min_, other.min_) : other.min_;
    max_ = count_ ? std::max(max_, other.max_) : other.max_;
    count_ += other.count_;
}

int64_t TLatencyStats::Quantile(double q) const {
    if (count_ == 0) return 0;
    if (q <= 0) return min_;
    if (q >= 1) return max_;
    // The rank counts samples from 1, rounded up: the 0.99 quantile of 10 samples is the tenth.
    uint64_t rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(count_)));
    rank = std::clamp<uint64_t>(rank, 1, count_);
    uint64_t seen = 0;
    for (int b = 0; b < kBuckets; ++b) {
        seen += buckets_[static_cast<size_t>(b)];
        if (seen >= rank) {
            const uint64_t lo = BucketLow(b), hi = BucketHigh(b);
            // The bucket's middle, in nanoseconds, with the exact ends where they fall in it.
            const int64_t mid = static_cast<int64_t>((lo + hi) * 500 + 500);
            // Without the clamp, a lone sample of 5100 ns would read as 5500, its bucket's middle.
            return std::clamp(mid, min_, max_);
        }
    }
    return max_;
}

std::vector<TLatencyBucket> TLatencyStats::Histogram() const {
    constexpr int kFinePerCoarse = kPerOctave / 4;
    std::vector<TLatencyBucket> spans;
    // 0, 1, 2-3, 4-7 ... 32-63 us: the exact buckets by doubling.
    for (uint64_t low = 0; low < kExact; low = low ? 2 * low : 1)
        spans.push_back({low, low ? 2 * low : 1, 0});
    for (int b = kExact; b < kBuckets; b += kFinePerCoarse) {
        // highUs is exclusive; adding 1 to UINT64_MAX would wrap to 0 and send the search below
        // past the last span.
        const uint64_t high = BucketHigh(b + kFinePerCoarse - 1);
        spans.push_back({BucketLow(b), high == UINT64_MAX ? high : high + 1, 0});
    }
    size_t span = 0;
    for (int b = 0; b < kBuckets; ++b) {
        const uint64_t n = buckets_[static_cast<size_t>(b)];
        // Buckets and spans both ascend, so the span index never needs to go back.
        while (BucketLow(b) >= spans[span].highUs)
            ++span;
        spans[span].count += n;
    }
    // Empty spans are trimmed at the ends only; gaps between samples stay, and no samples give an
    // empty result.
    size_t first = 0, last = spans.size();
    while (first < last && spans[first].count == 0)
        ++first;
    while (last > first && spans[last - 1].count == 0)
        --last;
    return {spans.begin() + static_cast<long>(first), spans.begin() + static_cast<long>(last)};
}

TLatencySummary LatencySummaryOf(const TLatencyStats& s) {
    TLatencySummary l;
    l.samples = s.Count();
    l.minMs = double(s.Min()) / 1e6;
    l.medianMs = double(s.Quantile(0.5)) / 1e6;
    l.p99Ms = double(s.Quantile(0.99)) / 1e6;
    l.maxMs = double(s.Max()) / 1e6;
    return l;
}
