// One side of the tester as a receiver and a sender. What arrives here is one direction of
// the bridge, measured and judged here; what this side's sender hands over is the other
// direction, whose receiving end is the partner side. The ticks feed it as their traffic
// observer; the caller passes the time of every other call.
#pragma once

#include "traffic/direction_measure.h"
#include "traffic/rate_meter.h"
#include "traffic/tick_observer.h"
#include "traffic/verdict.h"

#include <cstdint>

// One transmit test from its start (or the side's open while it ran) to its stop.
struct TTxRun {
    double seconds = 0;
    uint64_t bytes = 0;
    double rate = 0; // bytes per second
};

class TSideMeasure final : public TTrafficObserver {
public:
    using TClock = int64_t (*)();

    // The side at the other end of the bridge, which receives what this one sends.
    void SetPartner(TSideMeasure* partner) {
        partner_ = partner;
        feed_.FeedInto(partner ? &partner->rx_ : nullptr);
    }
    // What times a read: the ticks hand over bytes without a time. MonoNanos by default.
    void SetClock(TClock clock) { clock_ = clock; }

    void Received(const uint8_t* data, uint32_t count) override;
    void Offering(const TTxTaken& offer) override { feed_.Offering(offer); }
    void Taken(const TTxTaken& taken) override { feed_.Taken(taken); }

    // The port was opened or the link came up: a new stream arrives, both rates from now.
    void Opened(int64_t nowNanos, uint32_t tx);
    // This side's transmit test started: its words begin again at 0, at the partner too.
    void TxStarted(int64_t nowNanos, uint32_t tx);
    // The test stopped; what it sent since TxStarted or Opened, whichever came last.
    TTxRun TxStopped(int64_t nowNanos, uint32_t tx);
    // This side's port is gone (true) or there again (false): the direction that arrives
    // here has lost its receiver, the one this side sends its sender. Opened says it is there.
    void PortLost(bool lost);
    // What the direction that arrives here should carry (TDirectionMeasure::ExpectRate).
    void ExpectRate(double bytesPerSecond) { rx_.ExpectRate(bytesPerSecond); }
    // The rate of the line the direction crosses (TDirectionMeasure::LineRate).
    void LineRate(double bytesPerSecond) { rx_.LineRate(bytesPerSecond); }
    // This side's tick has run: it read what had come, and its counters are sampled.
    void Sample(int64_t nowNanos, uint32_t tx);

    // The counter rates of this side: every byte read, every byte the port or socket took.
    TRateMeter Rx() const { return rx_.RxRate(); }
    const TRateMeter& Tx() const { return tx_; }
    // The direction that arrives here.
    const TDirectionMeasure& Incoming() const { return rx_; }
    // The latency of what arrived here since the last call, for a plot's next point.
    TLatencyStats TakeRecentLatency() { return rx_.TakeRecentLatency(); }
    TVerdict Verdict(int64_t nowNanos) const { return rx_.Judge(nowNanos, TJudgeMoment::Live); }
    // True once per stream, the first time it is asked after the verdict turned bad.
    bool TakeFirstBad(int64_t nowNanos, TVerdict& verdict, TStreamFirstFault& fault) {
        return rx_.TakeFirstBad(nowNanos, verdict, fault);
    }

private:
    TDirectionMeasure rx_;
    TRateMeter tx_;
    TSideMeasure* partner_ = nullptr;
    TSenderFeed feed_;
    TClock clock_ = MonoNanos;
    int64_t txStart_ = 0;
};
