// One direction through a bridge, seen from its receiving end: what the sender handed over
// and when, what arrived, whether it kept the counting pattern, how long each piece took
// through the bridge, and how long sent bytes have waited with nothing arriving. The window
// and the runner measure every direction with it and judge it with JudgeDirection. The
// sender and the receiver may call it from their own threads; a lock keeps it whole.
#pragma once

#include "traffic/latency_stats.h"
#include "traffic/rate_meter.h"
#include "traffic/stream_check.h"
#include "traffic/tick_observer.h"
#include "traffic/verdict.h"

#include <cstdint>
#include <deque>
#include <mutex>

struct TDirectionTotals {
    uint64_t sent = 0;     // bytes the sending side's port or socket took
    uint64_t received = 0; // bytes read on the receiving side
    TDirectionState state; // what the verdict is drawn from
    TStreamFirstFault firstFault;
    double lastSecond = 0; // every byte read
    double mean = 0;       // pattern bytes only, so junk never reads as throughput
    double peak = 0;       // pattern bytes only
    TLatencyStats latency;
};

struct TIntervalTake {
    uint64_t received = 0;
    uint64_t inOrder = 0;
    TLatencyStats latency;
};

class TDirectionMeasure {
public:
    // The receiving end is open (or counting starts): a new stream, rates from now on. Bytes
    // the sender took before are set against the first lock, not taken for lost.
    void Start(int64_t nowNanos);
    // The sender's test starts again from pattern value 0.
    void SenderStarted(int64_t nowNanos);
    void Sent(const TTxTaken& taken);
    void Received(const uint8_t* data, uint32_t count, int64_t nowNanos);
    // Time passes with nothing read: the rate falls and outstanding bytes age.
    void Tick(int64_t nowNanos);

    TDirectionTotals Totals(int64_t nowNanos) const;
    // Every byte read, and only the bytes that continue the pattern.
    TRateMeter RxRate() const;
    TRateMeter GoodRate() const;
    TVerdict Judge(int64_t nowNanos, TJudgeMoment moment) const;
    // What came since the last take.
    TIntervalTake TakeInterval();
    // The latency of the pieces that arrived since the last call. It keeps its own tally,
    // so a plot sampling it leaves TakeInterval's figures as they were.
    TLatencyStats TakeRecentLatency();
    // Every byte sent has been accounted for at the receiver.
    bool CaughtUp() const;
    // True once per stream, the first time it is asked after the verdict turned bad while
    // bytes were sent into this direction.
    bool TakeFirstBad(int64_t nowNanos, TVerdict& verdict, TStreamFirstFault& fault);

private:
    struct TSendRecord {
        uint64_t end; // pattern position after the last byte taken, unwrapped
        int64_t nanos;
    };
    // Past this many pieces in flight their timing is dropped, not the accounting: a
    // receiver that reads nothing must not grow the record without bound.
    static constexpr size_t kMostPending = 1 << 16;

    TDirectionState StateLocked(int64_t nowNanos) const;
    void Progress(int64_t nowNanos);
    void AddLatency(int64_t nanos);

    mutable std::mutex m_;
    TStreamCheck check_;
    TRateMeter rate_;
    TRateMeter goodRate_;
    bool started_ = false;
    uint64_t sent_ = 0;
    uint64_t sentEnd_ = 0;
    uint64_t received_ = 0;
    uint32_t received32_ = 0;
    uint32_t inOrder32_ = 0;
    uint64_t reached_ = 0;
    // The first lock sets reached_ near sentEnd_ instead of counting from position 0: the
    // receiver opened while a stream was under way, or the sender began again.
    bool rebase_ = true;
    uint64_t restartsSeen_ = 0;
    // The sender began again while an earlier stream was locked: the old stream's bytes
    // still on their way do not move the new one on until the checker sees the restart.
    bool awaitRestart_ = false;
    int64_t lastArrival_ = 0;      // the last read that moved the stream on
    int64_t outstandingSince_ = 0; // when sent bytes began to wait
    bool badTold_ = false;
    std::deque<TSendRecord> pending_;
    TLatencyStats latency_;
    TLatencyStats intervalLatency_;
    TLatencyStats recentLatency_;
    uint64_t intervalReceived_ = 0;
    uint64_t intervalInOrderBase_ = 0;
};

// The time point of the rate meter for a MonoNanos reading.
TRateMeter::TTime MonoTime(int64_t nanos);
