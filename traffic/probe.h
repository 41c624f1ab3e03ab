// The probe: small messages sent one at a time through a bridge, each only once the one
// before has arrived whole, so that what each takes is the bridge's own delay plus the line's
// time for its bytes, and no queue of the stream's. Its plan (sizes, how many, the bytes of
// each message, how long one may take), the records of each message's reads and the figures
// they make: pure, so a table of cases checks them without a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Message sizes probed when none are given: a byte, a short Modbus frame, a longer poll
// answer, and a size above a device server's usual packing threshold.
inline const std::vector<uint32_t> kProbeSizes = {1, 16, 64, 256};
// Messages of each size at most, and at least, however short the run.
constexpr int kProbeMostCount = 20;
constexpr int kProbeLeastCount = 3;
// The probe takes at most this share of the run's time, unless kProbeLeastCount need more.
constexpr double kProbeShare = 0.2;
// What one message costs beyond its line time when the plan is made: a write, a wake-up and
// a bridge's turnaround of a few milliseconds.
constexpr int64_t kProbeTurnNanos = 10'000'000;
// A message may take this long beyond ten times its line time before the probe gives up.
constexpr int64_t kProbeGraceNanos = 2'000'000'000;
// The largest message the probe sends.
constexpr uint32_t kProbeMostBytes = 4096;

// The line's own time for bytes at ceiling bytes per second; 0 without a ceiling.
int64_t ProbeLineNanos(uint64_t bytes, double ceiling);
// How long a message of bytes may take to arrive whole: kProbeGraceNanos and ten times its
// line time.
int64_t ProbeBoundNanos(uint64_t bytes, double ceiling);
// Messages of each size: as many as fit in budgetSeconds over directions probed one after
// the other, within [kProbeLeastCount, most].
int ProbeCount(const std::vector<uint32_t>& sizes, int directions, double ceiling,
               double budgetSeconds, int most = kProbeMostCount);

// The bytes of message index of its size: every message differs from the one before, so a
// late copy of it cannot pass for the next, and 0xFF and 0x00 come in every message of 16
// bytes or more (a Telnet escape and a C string's end are crossed).
std::vector<uint8_t> ProbeMessage(uint32_t size, uint32_t index);

// One message as it went: when its write began and when each read that brought some of it
// ended, all on one steady clock.
struct TProbeArrival {
    int64_t sentNanos = 0;
    std::vector<int64_t> readNanos;
    int64_t DelayNanos() const { return readNanos.empty() ? 0 : readNanos.back() - sentNanos; }
};

// Four figures of a set of samples, in milliseconds.
struct TProbeFigures {
    double minMs = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
};
// The exact nearest-rank figures of samples in nanoseconds (rank ceil(q * n)); all 0 when
// there are none.
TProbeFigures ProbeFiguresOf(std::vector<int64_t> nanos);

// How the receiving side got each message: in how many reads, and the gaps between them.
struct TProbeReads {
    double medianPieces = 0;
    uint32_t mostPieces = 0;
    double medianGapMs = 0; // over every gap of every message; 0 when each came whole
    double maxGapMs = 0;
};

// One size's figures: the delay from the write to the last byte, and the part of it beyond
// the line's own time for those bytes (the bridge's part, "added"; below zero only on a port
// that does not keep time).
struct TProbeSizeResult {
    uint32_t bytes = 0;
    uint64_t samples = 0;
    TProbeFigures delay;
    TProbeFigures added;
    // Only where the receiving side is TCP: there a read brings what the bridge sent in one
    // go, so the pieces show how it packs; a serial port's reads show the reader's timing.
    std::optional<TProbeReads> reads;
};

struct TProbeResult {
    std::vector<TProbeSizeResult> sizes; // those with samples, in the order probed
    // The one line that says why the probe of this direction ended early; empty when it ran.
    std::string failure;
    // The bridge's part at the 99th percentile over every message of every size.
    double addedP99Ms = 0;
    bool Empty() const { return sizes.empty(); }
};

// Gathers a direction's messages size by size and makes its figures.
class TProbeRecord {
public:
    explicit TProbeRecord(double ceiling, bool piecesShown)
        : ceiling_(ceiling), piecesShown_(piecesShown) {}
    void Add(uint32_t bytes, const TProbeArrival& arrival);
    void Fail(const std::string& why) {
        if (failure_.empty()) failure_ = why;
    }
    bool Failed() const { return !failure_.empty(); }
    TProbeResult Result() const;

private:
    struct TSize {
        uint32_t bytes = 0;
        std::vector<TProbeArrival> arrivals;
    };
    double ceiling_;
    bool piecesShown_;
    std::vector<TSize> sizes_;
    std::string failure_;
};

// A figure of the probe as LatencyText writes it, with its sign: a port that does not keep
// time gives the bridge a part below zero, which is worth seeing as such.
std::string ProbeMsText(double ms);

// How one size arrived, for a text line: "arrived whole after 21 ms" or "arrived in 12
// pieces, gaps up to 1.04 ms".
std::string ProbeReadsText(const TProbeSizeResult& size);
