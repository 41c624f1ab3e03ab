/*
 * Joins this side's receive measure and transmit meter to its partner: bytes read here feed rx_,
 * while a test start or a lost port is also told to the partner's rx_, where this side's sent
 * stream arrives.
 */
#include "traffic/side_measure.h"

void TSideMeasure::Received(const uint8_t* data, uint32_t count) {
    rx_.Received(data, count, clock_());
}

void TSideMeasure::Opened(int64_t nowNanos, uint32_t tx) {
    PortLost(false);
    rx_.Start(nowNanos);
    tx_.Restart(MonoTime(nowNanos), tx);
    txStart_ = nowNanos;
}

void TSideMeasure::TxStarted(int64_t nowNanos, uint32_t tx) {
    tx_.Restart(MonoTime(nowNanos), tx);
    txStart_ = nowNanos;
    if (partner_) partner_->rx_.SenderStarted(nowNanos);
}

TTxRun TSideMeasure::TxStopped(int64_t nowNanos, uint32_t tx) {
    // Sampled before Total() is read, so the run includes bytes taken since the last tick.
    tx_.Sample(MonoTime(nowNanos), tx);
    TTxRun run;
    run.seconds = double(nowNanos - txStart_) / 1e9;
    if (run.seconds < 0) run.seconds = 0;
    run.bytes = tx_.Total();
    run.rate = run.seconds > 0 ? static_cast<double>(run.bytes) / run.seconds : 0;
    return run;
}

void TSideMeasure::Sample(int64_t nowNanos, uint32_t tx) {
    rx_.Tick(nowNanos);
    rx_.ReaderRead(nowNanos);
    tx_.Sample(MonoTime(nowNanos), tx);
}

void TSideMeasure::PortLost(bool lost) {
    rx_.ReceiverLost(lost);
    if (partner_) partner_->rx_.SenderLost(lost);
}
