#include "traffic/read_rest.h"

#include "traffic/line_ceiling.h"

#include <algorithm>

namespace {

// A millisecond of the line: what a USB adapter's frame or a tty's hand-over brings at once,
// before any lump has been seen. A FIFO's worth at the slowest rates.
constexpr double kFirstLumpNanos = 1e6;
constexpr double kFirstLumpBytes = 16;

} // namespace

TReadRest::TReadRest(double ceiling) {
    // The far end's clock may run a little fast: the margin a measured rate is allowed above
    // the ceiling before it is taken for a line that keeps no time.
    perNano_ = ceiling > 0 ? ceiling * FasterThanLineMargin / 1e9 : 0;
    lump_ = std::max(kFirstLumpBytes, perNano_ * kFirstLumpNanos);
    burst_ = lump_;
}

int64_t TReadRest::After(uint64_t got, uint32_t piecesEnded, uint64_t toPieceEnd,
                         int64_t nowNanos) {
    if (perNano_ <= 0) return 0;
    if (got > 0) {
        // A read as bytes came holds one lump; a read after a rest holds what came during it,
        // of which only what the line could not have carried meanwhile was handed over at once.
        const double carried = lastRead_ != 0 ? perNano_ * double(nowNanos - lastRead_) : 0;
        const double atOnce = rested_ ? double(got) - carried : double(got);
        lump_ = std::max(lump_, atOnce);
        burst_ = std::max(burst_, atOnce);
        if (!rested_ && eventReads_ < kReadsBeforeRest) ++eventReads_;
    }
    lastRead_ = nowNanos;
    if (rested_ && piecesEnded > 0) {
        // The port handed over more at once than was allowed for; when is not known, so all
        // this read brought is taken for one lump. A pty, which keeps no time, rests no more.
        // The port's fill is another matter: it held what this read brought, no more, and
        // what of it came beyond the line's rate is already in the burst.
        lateEnds_.fetch_add(piecesEnded, std::memory_order_relaxed);
        lump_ = std::max(lump_, double(got));
    }
    rested_ = false;
    if (eventReads_ < kReadsBeforeRest || toPieceEnd == 0 || double(toPieceEnd) <= lump_) return 0;
    // A full port may hold more back: it is read again as soon as it has anything.
    if (got >= kPortHoldsBytes) return 0;
    // Whichever comes first: the piece's end, or the port full. Either may come sooner than
    // the line's rate alone brings it, by a lump or by a burst.
    const double reach =
        std::min(double(toPieceEnd) - lump_, double(kPortHoldsBytes) - burst_) / perNano_;
    const int64_t rest = std::min<int64_t>(kLongestNanos, int64_t(reach) - kWakeSlackNanos);
    if (rest < kShortestNanos) return 0;
    rested_ = true;
    return rest;
}
