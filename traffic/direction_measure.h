// One direction through a bridge, seen from its receiving end: what the sender handed over
// and when, what arrived, whether it kept the counting pattern, how long each piece took
// through the bridge, and how long sent bytes have waited with nothing arriving. The window
// and the runner measure every direction with it and judge it with JudgeDirection. The
// sender and the receiver may call it from their own threads; a lock keeps it whole.
#pragma once

#include "traffic/crawl_watch.h"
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
    // Of each piece's latency, what is left beyond the line's time for the bytes it waited
    // behind and its own (LineRate): the bridge's part, not the sender's queue. Empty
    // without a line rate.
    TLatencyStats bridgeLatency;
};

struct TIntervalTake {
    uint64_t received = 0;
    uint64_t inOrder = 0;
    TLatencyStats latency;
    TLatencyStats bridgeLatency;
};

class TDirectionMeasure {
public:
    // The receiving end is open (or counting starts): a new stream, rates from now on. Bytes
    // the sender took before are set against the first lock, not taken for lost.
    void Start(int64_t nowNanos);
    // The sender's test starts again from pattern value 0.
    void SenderStarted(int64_t nowNanos);
    // The key the sender fills its blocks with; plain unless said otherwise.
    void UseKey(const TPatternKey& key);
    // What the direction should carry (PacedRate): while bytes sent wait here, a stream that
    // moves on by less than a tenth of it over a span is crawling, and what it still owes is
    // overdue however often a byte comes. 0, the default, watches for no crawl.
    void ExpectRate(double bytesPerSecond);
    // The rate at which the line carries this direction's bytes (its ceiling): what was sent
    // and has not arrived when a piece is sent drains at it before the piece's last byte can
    // arrive, and that much of the piece's latency is the sender's queue, not the bridge.
    // 0, the default, splits nothing.
    void LineRate(double bytesPerSecond);
    // A regular look at the stream's motion for the crawl watch: Tick does it, and a caller
    // that does not tick calls it at least a few times a second.
    void Watch(int64_t nowNanos);
    // Bytes about to be offered: until Sent, pattern bytes up to their end may arrive.
    void Offering(const TTxTaken& offer);
    void Sent(const TTxTaken& taken);
    // The number of pieces whose arrival this read timed.
    uint32_t Received(const uint8_t* data, uint32_t count, int64_t nowNanos);
    // Time passes with nothing read: the rate falls and outstanding bytes age.
    void Tick(int64_t nowNanos);
    // The receiving end has just been read, whether or not anything came. A receiver that
    // says so ages the bytes it waits for only while it reads: a gap between two reads longer
    // than UnwatchedNanos (its thread was held: a modal dialog, a blocking call), and the
    // time since the last read once it is that long, are no time with nothing arriving. One
    // that never says so is taken to read all the time.
    void ReaderRead(int64_t nowNanos);
    // The port of the sending or of the receiving end is gone (true) or there again (false):
    // the verdict is then "port lost", not drawn from what can no longer come.
    void SenderLost(bool lost);
    void ReceiverLost(bool lost);

    TDirectionTotals Totals(int64_t nowNanos) const;
    // Every byte read.
    TRateMeter RxRate() const;
    TVerdict Judge(int64_t nowNanos, TJudgeMoment moment) const;
    // Bytes the sender handed over, since the sender or this end started.
    uint64_t SentBytes() const;
    // Bytes sent that have neither been read at this end nor found lost: what a sender that
    // must not outrun the bridge counts against its window. Junk read counts as arrived, so a
    // garbling bridge is still fed and shows as such.
    uint64_t Unanswered() const;
    // Bytes sent that have been read at this end or found lost: what frees a window's room.
    uint64_t Answered() const;
    // The pattern bytes in order per second over the measuring time: from startNanos (when
    // sending began) to the arrival of the last byte sent, or to endNanos when not every byte
    // sent has arrived. Negative when that span is shorter than ShortestRateSpanNanos.
    double MeanOver(int64_t startNanos, int64_t endNanos) const;
    // What came since the last take.
    TIntervalTake TakeInterval();
    // The latency of the pieces that arrived since the last call. It keeps its own tally,
    // so a plot sampling it leaves TakeInterval's figures as they were.
    TLatencyStats TakeRecentLatency();
    // Every byte sent has been accounted for at the receiver.
    bool CaughtUp() const;
    // The bytes still to come in order before the next piece in flight has arrived whole; 0
    // when none is in flight or this end does not know where the stream stands.
    uint64_t ToPieceEnd() const;
    // True once per stream, the first time it is asked after the verdict turned bad while
    // bytes were sent into this direction.
    bool TakeFirstBad(int64_t nowNanos, TVerdict& verdict, TStreamFirstFault& fault);

private:
    struct TSendRecord {
        uint64_t end; // pattern position after the last byte taken, unwrapped
        int64_t nanos;
        int64_t lineNanos; // the line's time for what was sent and not arrived, up to end
    };
    // Past this many pieces in flight their timing is dropped, not the accounting: a
    // receiver that reads nothing must not grow the record without bound.
    static constexpr size_t kMostPending = 1 << 16;

    TDirectionState StateLocked(int64_t nowNanos) const;
    // The earliest fault of the stream: the checker's, or one only this end can see.
    TStreamFirstFault FirstFaultLocked() const;
    // Sets crawling_ from the stream's motion since it began to owe bytes.
    void WatchCrawl(int64_t nowNanos);
    // Of the time from fromNanos to toNanos, what the receiver spent unread.
    int64_t UnreadLocked(int64_t fromNanos, int64_t toNanos) const;
    // Sets what a read that left the checker locked placed against what was sent.
    uint32_t Place(uint64_t placed, bool restarted, int64_t nowNanos);
    void AddLatency(int64_t nanos, int64_t lineNanos);
    int64_t LineNanosLocked(uint64_t bytes) const;

    mutable std::mutex m_;
    TStreamCheck check_;
    TRateMeter rate_;
    TRateMeter goodRate_;
    bool started_ = false;
    uint64_t sent_ = 0;
    uint64_t sentEnd_ = 0;
    uint64_t offerEnd_ = 0; // the end of the offer under way, unwrapped; sentEnd_ between offers
    // Pattern bytes that arrived beyond anything sent or offered at the time: a device sending
    // a counting stream of its own, or replaying an earlier run ahead of this one.
    uint64_t foreign_ = 0;
    uint64_t foreignMark_ = 0;       // the furthest such position counted
    TStreamFirstFault firstForeign_; // where the first run of them came
    double expectedRate_ = 0;
    TCrawlWatch crawl_{0};
    bool crawling_ = false;
    // Where the stream was to begin at this end (what was sent when it started), and the
    // positions from there that went by before the first lock: lost as much as any others.
    uint64_t base_ = 0;
    uint64_t headLost_ = 0;
    bool headPlaced_ = false;
    uint64_t inOrderSeen_ = 0; // the checker's in-order count at the last read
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
    // Spans in which a receiver that says when it reads was not read, oldest first, from the
    // first read after each; those that ended before the bytes now waiting began to wait
    // are dropped. Past kMostUnread the oldest go: the wait then only seems longer.
    struct TUnread {
        int64_t from, to;
    };
    static constexpr size_t kMostUnread = 64;
    bool readerTells_ = false;
    int64_t lastRead_ = 0;
    std::deque<TUnread> unread_;
    bool senderLost_ = false;
    bool receiverLost_ = false;
    std::deque<TSendRecord> pending_;
    TLatencyStats latency_;
    TLatencyStats intervalLatency_;
    TLatencyStats recentLatency_;
    double lineRate_ = 0;
    TLatencyStats bridgeLatency_;
    TLatencyStats intervalBridgeLatency_;
    uint64_t intervalReceived_ = 0;
    uint64_t intervalInOrderBase_ = 0;
};

// Hands what a sender offers and what its port or socket takes to the measure of the direction
// it feeds: the window's sides and the runner's pairs feed the far end's measure through it.
class TSenderFeed final : public TTrafficObserver {
public:
    void FeedInto(TDirectionMeasure* measure) { to_ = measure; }
    void Received(const uint8_t*, uint32_t) override {}
    void Offering(const TTxTaken& offer) override {
        if (to_) to_->Offering(offer);
    }
    void Taken(const TTxTaken& taken) override {
        if (to_) to_->Sent(taken);
    }

private:
    TDirectionMeasure* to_ = nullptr;
};

// A mean over less than this says nothing: a block or two through a fast port arrives in one
// read, and bytes over a few milliseconds would read as tens of megabytes a second.
constexpr int64_t ShortestRateSpanNanos = 1'000'000'000;

// The first of the faults the verdict counts, so that no face counts faults and names none:
// the stream's own (the checker's, or one only the receiving end sees); else bytes ahead of a
// lock too few to be no pattern (outside the pattern, at byte 0); else where the bytes the
// verdict holds missing begin (never arrived, at the index the next byte read would have).
// None only when the verdict counts no fault.
TStreamFirstFault FirstFaultOf(const TDirectionTotals& totals, const TVerdict& verdict);

// The time point of the rate meter for a MonoNanos reading.
TRateMeter::TTime MonoTime(int64_t nanos);
