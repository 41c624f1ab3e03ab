/*
 * Follows one direction by position in the pattern: Sent queues where each block ends and when it
 * went, and Received moves the reached position on and times the blocks it passes. Both work on
 * 64-bit positions unwrapped from 34-bit ones, so they compare directly across a wrap. One mutex
 * covers all of it.
 */
#include "cli/direction_meter.h"

namespace {

constexpr uint64_t kPositions = uint64_t(1) << 34;
constexpr uint64_t kMask = kPositions - 1;

// Moves an unwrapped position to the one whose low 34 bits are to34, the shorter way round.
uint64_t Unwrap(uint64_t from, uint64_t to34) {
    // From 2^34 - 4 to 4 the masked difference is 8, giving 2^34 + 4; from 100 to 96 it is 2^34 -
    // 4, so the step is 4 back.
    const uint64_t forward = (to34 - (from & kMask)) & kMask;
    if (forward <= kPositions / 2) return from + forward;
    const uint64_t back = kPositions - forward;
    // Stops at 0, since a step back past the start would wrap the unsigned result to a huge
    // position.
    return back > from ? 0 : from - back;
}

} // namespace

TRateMeter::TTime MonoTime(int64_t nanos) {
    return TRateMeter::TTime(std::chrono::nanoseconds(nanos));
}

void TDirectionMeter::Start(int64_t nowNanos) {
    std::lock_guard<std::mutex> lock(m_);
    started_ = true;
    // The current count is the baseline, so bytes that came before the start stay out of the
    // rates.
    rate_.Restart(MonoTime(nowNanos), received32_);
}

void TDirectionMeter::Sent(const TTxTaken& taken) {
    std::lock_guard<std::mutex> lock(m_);
    sent_ += taken.Bytes;
    // One past the last byte: First 10, Offset 2 and Bytes 5 end at 47.
    const uint64_t end34 = (uint64_t(taken.First) * 4 + taken.Offset + taken.Bytes) & kMask;
    sentEnd_ = Unwrap(sentEnd_, end34);
    // The receiver may have seen the bytes before the call that sent them returned.
    if (reached_ >= sentEnd_)
        latency_.Add(0), intervalLatency_.Add(0);
    else
        pending_.push_back({sentEnd_, taken.MonoNanos});
}

void TDirectionMeter::Received(const uint8_t* data, uint32_t count, int64_t nowNanos) {
    std::lock_guard<std::mutex> lock(m_);
    const uint64_t faultsBefore = check_.Counts().faults;
    check_.Feed(data, count);
    received_ += count;
    received32_ += count;
    intervalReceived_ += count;
    intervalFaults_ += check_.Counts().faults - faultsBefore;
    if (started_) rate_.Sample(MonoTime(nowNanos), received32_);
    // Without a lock on the pattern there is no position to trust; the bytes are counted, but
    // blocks stay pending.
    if (!check_.Locked()) return;
    reached_ = Unwrap(reached_, check_.Position());
    // Ends are queued in sending order, so with 100, 200 and 300 waiting, reaching 250 times the
    // first two and leaves the third.
    while (!pending_.empty() && pending_.front().end <= reached_) {
        const int64_t took = nowNanos - pending_.front().nanos;
        latency_.Add(took);
        intervalLatency_.Add(took);
        pending_.pop_front();
    }
}

TDirectionTotals TDirectionMeter::Totals() const {
    std::lock_guard<std::mutex> lock(m_);
    TDirectionTotals t;
    t.sent = sent_;
    t.received = received_;
    t.reached = reached_;
    t.counts = check_.Counts();
    t.lastSecond = rate_.LastSecond();
    t.mean = rate_.Mean();
    t.peak = rate_.Peak();
    t.latency = latency_;
    return t;
}

TIntervalTake TDirectionMeter::TakeInterval() {
    std::lock_guard<std::mutex> lock(m_);
    // Copied and cleared under one lock, so no byte is missed or counted in two intervals.
    TIntervalTake t{intervalReceived_, intervalFaults_, intervalLatency_};
    intervalReceived_ = 0;
    intervalFaults_ = 0;
    intervalLatency_.Clear();
    return t;
}

bool TDirectionMeter::CaughtUp() const {
    std::lock_guard<std::mutex> lock(m_);
    // Compares positions, not byte counts, so bytes lost midway do not hold it back, but a lost
    // tail does. True before anything is sent.
    return reached_ >= sentEnd_;
}
