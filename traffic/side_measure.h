// One side of the tester as a receiver and a sender: its received bytes go through a stream
// checker, and its two byte counters through rate meters. The ticks feed it as their traffic
// observer; the caller samples the counters with the time, so nothing here reads a clock.
#pragma once

#include "traffic/rate_meter.h"
#include "traffic/stream_check.h"
#include "traffic/tick_observer.h"

#include <cstdint>

// One transmit test from its start (or the side's open while it ran) to its stop.
struct TTxRun {
    double seconds = 0;
    uint64_t bytes = 0;
    double rate = 0; // bytes per second
};

class TSideMeasure final : public TTrafficObserver {
public:
    using TTime = TRateMeter::TTime;

    void Received(const uint8_t* data, uint32_t count) override { check_.Feed(data, count); }
    void Taken(const TTxTaken&) override {}

    // The port was opened or the link came up: a new stream, both meters from these counts.
    void Opened(TTime now, uint32_t rx, uint32_t tx);
    // This side's transmit test started: its words begin again at 0.
    void TxStarted(TTime now, uint32_t tx);
    // The test stopped; what it sent since TxStarted or Opened, whichever came last.
    TTxRun TxStopped(TTime now, uint32_t tx);
    // The other side's test started, so the stream arriving here begins anew; a restart of
    // the pattern is no fault, so the checker goes on.
    void RxStarted(TTime now, uint32_t rx);
    void Sample(TTime now, uint32_t rx, uint32_t tx);

    const TRateMeter& Rx() const { return rx_; }
    const TRateMeter& Tx() const { return tx_; }
    const TStreamCheck& Check() const { return check_; }
    // Pattern bytes that did not arrive as sent: lost, repeated or corrupted.
    uint64_t FaultyBytes() const;
    // True once per stream, the first time it is asked after the checker found a fault.
    bool TakeFirstFault(TStreamFirstFault& fault);

private:
    TStreamCheck check_;
    TRateMeter rx_;
    TRateMeter tx_;
    TTime txStart_{};
    bool faultTold_ = false;
};
