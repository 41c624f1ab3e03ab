/*
 * Plans probe messages and condenses their arrival times into figures and text. The line's ceiling
 * gives the time a message needs on the wire, which sets the waiting bound, the number of rounds
 * that fit a budget, and the part of each delay that is not the line's own. The record groups
 * arrivals by size as they come in and works out the statistics only when the result is asked for.
 */
#include "traffic/probe.h"

#include "traffic/units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

int64_t ProbeLineNanos(uint64_t bytes, double ceiling) {
    if (ceiling <= 0) return 0;
    return static_cast<int64_t>(std::llround(double(bytes) / ceiling * 1e9));
}

int64_t ProbeBoundNanos(uint64_t bytes, double ceiling) {
    // For 1152 bytes at 11520 B/s the line takes 0.1 s, so the bound is the grace plus 1 s.
    // Without a ceiling only the grace remains.
    return kProbeGraceNanos + 10 * ProbeLineNanos(bytes, ceiling);
}

// A round is one message of each size in each direction, with a turn time added to every message.
// The count that fits the budget is raised to the least count if need be, but never above most,
// even when most is the smaller of the two.
int ProbeCount(const std::vector<uint32_t>& sizes, int directions, double ceiling,
               double budgetSeconds, int most) {
    const double budget = budgetSeconds * 1e9;
    double round = 0;
    for (uint32_t s : sizes)
        round += double(ProbeLineNanos(s, ceiling) + kProbeTurnNanos);
    round *= std::max(1, directions);
    const int fits = round > 0 ? static_cast<int>(budget / round) : most;
    return std::max(std::min(kProbeLeastCount, most), std::min(fits, most));
}

std::vector<uint8_t> ProbeMessage(uint32_t size, uint32_t index) {
    std::vector<uint8_t> m(size);
    // The index shifts the whole sequence, so neighbouring messages of one size differ; the values
    // wrap at 256.
    for (uint32_t i = 0; i < size; ++i)
        m[i] = static_cast<uint8_t>(index * 37u + i * 11u + 1u);
    if (size >= 16) {
        m[size / 2] = 0xFF;
        m[size / 2 + 1] = 0x00;
    }
    return m;
}

TProbeFigures ProbeFiguresOf(std::vector<int64_t> nanos) {
    if (nanos.empty()) return {};
    std::sort(nanos.begin(), nanos.end());
    const auto at = [&](double q) {
        // Nearest rank without interpolation: of 10 samples, 0.5 takes the 5th and 0.99 the 10th.
        // The clamp keeps the index within the vector.
        const size_t rank = static_cast<size_t>(std::ceil(q * double(nanos.size())));
        return double(nanos[std::clamp<size_t>(rank, 1, nanos.size()) - 1]) / 1e6;
    };
    return {double(nanos.front()) / 1e6, at(0.5), at(0.99), double(nanos.back()) / 1e6};
}

namespace {

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

void TProbeRecord::Add(uint32_t bytes, const TProbeArrival& arrival) {
    // Only the last entry is compared, so arrivals of one size must be added in succession; a size
    // that returns later opens a second entry.
    if (sizes_.empty() || sizes_.back().bytes != bytes) sizes_.push_back({bytes, {}});
    sizes_.back().arrivals.push_back(arrival);
}

TProbeResult TProbeRecord::Result() const {
    TProbeResult r;
    r.failure = failure_;
    std::vector<int64_t> allAdded;
    for (const TSize& s : sizes_) {
        TProbeSizeResult out;
        out.bytes = s.bytes;
        out.samples = s.arrivals.size();
        std::vector<int64_t> delay, added, gaps;
        std::vector<double> pieces;
        uint32_t most = 0;
        const int64_t line = ProbeLineNanos(s.bytes, ceiling_);
        for (const TProbeArrival& a : s.arrivals) {
            delay.push_back(a.DelayNanos());
            // Can be negative when a message arrives sooner than the ceiling allows, and is kept
            // so. Without a ceiling it equals the delay.
            added.push_back(a.DelayNanos() - line);
            pieces.push_back(double(a.readNanos.size()));
            most = std::max<uint32_t>(most, static_cast<uint32_t>(a.readNanos.size()));
            // Starts at the second read: three reads give two gaps, a single read gives none.
            for (size_t i = 1; i < a.readNanos.size(); ++i)
                gaps.push_back(a.readNanos[i] - a.readNanos[i - 1]);
        }
        allAdded.insert(allAdded.end(), added.begin(), added.end());
        out.delay = ProbeFiguresOf(delay);
        out.added = ProbeFiguresOf(added);
        if (piecesShown_) {
            TProbeReads reads;
            reads.medianPieces = Median(pieces);
            reads.mostPieces = most;
            std::vector<double> gapMs;
            gapMs.reserve(gaps.size());
            for (int64_t g : gaps)
                gapMs.push_back(double(g) / 1e6);
            reads.medianGapMs = Median(gapMs);
            reads.maxGapMs = gapMs.empty() ? 0 : *std::max_element(gapMs.begin(), gapMs.end());
            out.reads = reads;
        }
        r.sizes.push_back(out);
    }
    // Taken over the samples of all sizes together, so a size with more arrivals weighs more; it
    // is not a mean of the sizes' own figures.
    r.addedP99Ms = ProbeFiguresOf(allAdded).p99Ms;
    return r;
}

std::string ProbeMsText(double ms) {
    // The sign is written here so that LatencyText is given a magnitude.
    return ms < 0 ? "-" + LatencyText(-ms) : LatencyText(ms);
}

std::string ProbeReadsText(const TProbeSizeResult& size) {
    if (!size.reads) return {};
    const TProbeReads& r = *size.reads;
    // Judged by the median, so a few split messages among whole ones still read as whole.
    if (r.medianPieces <= 1) return "arrived whole after " + LatencyText(size.delay.medianMs);
    char pieces[32];
    // Prints 3 without decimals, and 2.5 when an even number of samples puts the median between
    // two counts.
    std::snprintf(pieces, sizeof pieces, "%g", r.medianPieces);
    return std::string("arrived in ") + pieces + " pieces, gaps up to " + LatencyText(r.maxGapMs);
}
