// One direction of one bridge: what the sender handed over and when, what arrived, whether
// it kept the counting pattern, and how long each piece took through the bridge. The sender
// and the receiver call it from their own threads; a lock keeps it whole.
#pragma once

#include "cli/latency_stats.h"
#include "traffic/rate_meter.h"
#include "traffic/stream_check.h"
#include "traffic/tick_observer.h"

#include <cstdint>
#include <deque>
#include <mutex>

struct TDirectionTotals {
    uint64_t sent = 0;     // bytes the sending side's port or socket took
    uint64_t received = 0; // bytes read on the receiving side
    uint64_t reached = 0;  // pattern bytes accounted for at the receiver (position reached)
    TStreamCounts counts;
    double lastSecond = 0;
    double mean = 0;
    double peak = 0;
    TLatencyStats latency;
};

struct TIntervalTake {
    uint64_t received = 0;
    uint64_t faults = 0;
    TLatencyStats latency;
};

class TDirectionMeter {
public:
    // Counting starts: rates from now on.
    void Start(int64_t nowNanos);
    void Sent(const TTxTaken& taken);
    void Received(const uint8_t* data, uint32_t count, int64_t nowNanos);

    TDirectionTotals Totals() const;
    // What came since the last take.
    TIntervalTake TakeInterval();
    // Every byte sent has been accounted for at the receiver.
    bool CaughtUp() const;

private:
    struct TSendRecord {
        uint64_t end; // pattern position after the last byte taken, unwrapped
        int64_t nanos;
    };

    mutable std::mutex m_;
    TStreamCheck check_;
    TRateMeter rate_;
    bool started_ = false;
    uint64_t sent_ = 0;
    uint64_t sentEnd_ = 0;
    uint64_t received_ = 0;
    uint32_t received32_ = 0;
    uint64_t reached_ = 0;
    std::deque<TSendRecord> pending_;
    TLatencyStats latency_;
    TLatencyStats intervalLatency_;
    uint64_t intervalReceived_ = 0;
    uint64_t intervalFaults_ = 0;
};

// The time point of the rate meter for a MonoNanos reading.
TRateMeter::TTime MonoTime(int64_t nanos);
