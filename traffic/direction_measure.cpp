#include "traffic/direction_measure.h"

#include <algorithm>

namespace {

constexpr uint64_t kPositions = uint64_t(1) << 34;
constexpr uint64_t kMask = kPositions - 1;

// Moves an unwrapped position to the one whose low 34 bits are to34, the shorter way round.
uint64_t Unwrap(uint64_t from, uint64_t to34) {
    // Unsigned subtraction under the mask gives the forward distance even across a wrap: from 2^34
    // - 4 to 8 it is 12, giving 2^34 + 8. From 100 to 96 it is 2^34 - 4, more than half the range,
    // so the result lies 4 back.
    const uint64_t forward = (to34 - (from & kMask)) & kMask;
    if (forward <= kPositions / 2) return from + forward;
    const uint64_t back = kPositions - forward;
    // A step back past the start stops at 0 instead of wrapping to a huge unsigned position.
    return back > from ? 0 : from - back;
}

} // namespace

TStreamFirstFault FirstFaultOf(const TDirectionTotals& t, const TVerdict& v) {
    if (t.firstFault.kind != TStreamFault::None) return t.firstFault;
    if (v.stray > 0) return {TStreamFault::Outside, 0, v.stray};
    if (v.missing > 0) return {TStreamFault::NeverArrived, t.received, v.missing};
    return {};
}

TRateMeter::TTime MonoTime(int64_t nanos) {
    return TRateMeter::TTime(std::chrono::nanoseconds(nanos));
}

void TDirectionMeasure::Start(int64_t nowNanos) {
    std::lock_guard<std::mutex> lock(m_);
    started_ = true;
    check_.Reset();
    // A new stream's pieces are timed afresh, as its bytes are counted afresh.
    latency_.Clear();
    intervalLatency_.Clear();
    recentLatency_.Clear();
    bridgeLatency_.Clear();
    intervalBridgeLatency_.Clear();
    received_ = 0;
    intervalReceived_ = 0;
    intervalInOrderBase_ = 0;
    inOrder32_ = 0;
    rate_.Restart(MonoTime(nowNanos), received32_);
    goodRate_.Restart(MonoTime(nowNanos), inOrder32_);
    // What was sent before this end opened is not expected here.
    reached_ = sentEnd_;
    base_ = sentEnd_;
    offerEnd_ = sentEnd_;
    foreign_ = 0;
    foreignMark_ = 0;
    firstForeign_ = {};
    headLost_ = 0;
    headPlaced_ = false;
    inOrderSeen_ = 0;
    check_.AllowRestart(false);
    rebase_ = true;
    awaitRestart_ = false;
    restartsSeen_ = 0;
    lastArrival_ = nowNanos;
    outstandingSince_ = nowNanos;
    badTold_ = false;
    lastRead_ = nowNanos;
    unread_.clear();
}

void TDirectionMeasure::SenderStarted(int64_t nowNanos) {
    std::lock_guard<std::mutex> lock(m_);
    awaitRestart_ = check_.Locked() || check_.Counts().inOrder > 0;
    check_.AllowRestart(awaitRestart_);
    sent_ = 0;
    sentEnd_ = 0;
    offerEnd_ = 0;
    foreignMark_ = 0;
    base_ = 0;
    reached_ = 0;
    pending_.clear();
    outstandingSince_ = nowNanos;
    badTold_ = false;
}

void TDirectionMeasure::UseKey(const TPatternKey& key) {
    std::lock_guard<std::mutex> lock(m_);
    check_.SetKey(key);
}

void TDirectionMeasure::Offering(const TTxTaken& offer) {
    std::lock_guard<std::mutex> lock(m_);
    const uint64_t end34 = (uint64_t(offer.First) * 4 + offer.Offset + offer.Bytes) & kMask;
    offerEnd_ = std::max(sentEnd_, Unwrap(sentEnd_, end34));
}

void TDirectionMeasure::Sent(const TTxTaken& taken) {
    std::lock_guard<std::mutex> lock(m_);
    if (reached_ >= sentEnd_) outstandingSince_ = taken.MonoNanos;
    sent_ += taken.Bytes;
    const uint64_t end34 = (uint64_t(taken.First) * 4 + taken.Offset + taken.Bytes) & kMask;
    sentEnd_ = Unwrap(sentEnd_, end34);
    offerEnd_ = sentEnd_;
    // The receiver may have seen the bytes before the call that sent them returned: they
    // arrived with the read that moved the stream on last.
    if (reached_ >= sentEnd_ && !rebase_ && !awaitRestart_)
        AddLatency(lastArrival_ - taken.StartNanos, LineNanosLocked(taken.Bytes));
    else if (pending_.size() < kMostPending)
        // What was sent and has not arrived, this piece's own bytes last, goes down the line
        // before the piece's last byte can arrive.
        pending_.push_back(
            {sentEnd_, taken.StartNanos,
             LineNanosLocked(sentEnd_ > reached_ ? sentEnd_ - reached_ : taken.Bytes)});
}

uint32_t TDirectionMeasure::Received(const uint8_t* data, uint32_t count, int64_t nowNanos) {
    std::lock_guard<std::mutex> lock(m_);
    check_.SetSentEnd(std::max(sentEnd_, offerEnd_));
    check_.Feed(data, count);
    received_ += count;
    received32_ += count;
    intervalReceived_ += count;
    const TStreamCounts c = check_.Counts();
    // A read may take back a byte the read before it counted in order (a repeat whose first
    // byte fitted the old run): what it placed is then nothing.
    const uint64_t placed = c.inOrder > inOrderSeen_ ? c.inOrder - inOrderSeen_ : 0;
    inOrderSeen_ = c.inOrder;
    const bool restarted = c.restarts > restartsSeen_;
    restartsSeen_ = c.restarts;
    // A read may end just after a break, before the stream locks again: what came in order up
    // to the break has arrived all the same.
    const uint32_t timed = check_.EverLocked() ? Place(placed, restarted, nowNanos) : 0;
    inOrder32_ = static_cast<uint32_t>(c.inOrder - foreign_);
    if (started_) {
        rate_.Sample(MonoTime(nowNanos), received32_);
        goodRate_.Sample(MonoTime(nowNanos), inOrder32_);
    }
    return timed;
}

uint32_t TDirectionMeasure::Place(uint64_t placed, bool restarted, int64_t nowNanos) {
    const uint64_t position = check_.Reached();
    if (awaitRestart_) {
        // The new stream counts from 0: a restart, or a lock that lands among its bytes.
        if (!restarted && position > sentEnd_) return 0;
        awaitRestart_ = false;
        check_.AllowRestart(false);
        rebase_ = true;
    }
    if (restarted) rebase_ = true;
    uint64_t at = rebase_ ? Unwrap(sentEnd_, position) : Unwrap(reached_, position);
    // Nothing sent can have arrived beyond what was sent or is being offered: those bytes are
    // the device's own, and the stream is taken no further than the sender.
    const uint64_t allowed = std::max(sentEnd_, offerEnd_);
    // The read's in-order bytes end at this byte index, at position at: where the foreign
    // ones among them begin follows.
    const uint64_t endOffset = check_.ReachedOffset();
    uint64_t foreignFrom = 0, foreignBytes = 0;
    // Nor from before the stream's first byte: pattern bytes that lead up to word 0 (the end
    // of the pattern, FF FF FF FF) were never sent either. Unwrap puts them at 0 and below.
    if (at < placed) {
        foreignBytes = placed - at;
        foreignFrom = endOffset - placed;
        foreign_ += foreignBytes;
        placed = at;
    }
    const uint64_t from = at - placed; // where this read's new bytes began
    bool ours = true;
    if (at > allowed) {
        const uint64_t mark = std::max({allowed, foreignMark_, from});
        if (at > mark) {
            const uint64_t ahead = std::min(placed, at - mark);
            if (foreignBytes == 0) foreignFrom = endOffset - ahead;
            foreignBytes += ahead;
            foreign_ += ahead;
        }
        foreignMark_ = std::max(foreignMark_, at);
        // Only what came up to the sender's end moves the stream on.
        ours = from < allowed;
        at = allowed;
    }
    if (foreignBytes > 0) {
        TStreamFirstFault& f = firstForeign_;
        if (f.kind == TStreamFault::None)
            f = {TStreamFault::NeverSent, foreignFrom, foreignBytes};
        else if (f.offset + f.bytes == foreignFrom)
            f.bytes += foreignBytes; // the same run, read in parts
    }
    // The stream at this end began where its first segment did: what was sent before that,
    // since this end started, never came.
    if (!headPlaced_ && check_.EverLocked()) {
        headPlaced_ = true;
        const uint64_t first = Unwrap(base_, check_.FirstPosition());
        if (first > base_ && first <= allowed) headLost_ = first - base_;
    }
    if (ours && (rebase_ || at > reached_)) {
        lastArrival_ = nowNanos;
        reached_ = at;
        rebase_ = false;
    }
    // A piece has arrived when its last byte has; one whose last byte this read skipped over
    // never did, and has no latency.
    const uint64_t firstNew = from;
    uint32_t timed = 0;
    while (!pending_.empty() && pending_.front().end <= reached_) {
        if (pending_.front().end > firstNew) {
            AddLatency(nowNanos - pending_.front().nanos, pending_.front().lineNanos);
            ++timed;
        }
        pending_.pop_front();
    }
    return timed;
}

void TDirectionMeasure::Tick(int64_t nowNanos) {
    std::lock_guard<std::mutex> lock(m_);
    if (!started_) return;
    rate_.Sample(MonoTime(nowNanos), received32_);
    goodRate_.Sample(MonoTime(nowNanos), inOrder32_);
    WatchCrawl(nowNanos);
}

void TDirectionMeasure::Watch(int64_t nowNanos) {
    std::lock_guard<std::mutex> lock(m_);
    if (started_) WatchCrawl(nowNanos);
}

void TDirectionMeasure::ExpectRate(double bytesPerSecond) {
    std::lock_guard<std::mutex> lock(m_);
    if (bytesPerSecond == expectedRate_) return;
    expectedRate_ = bytesPerSecond;
    crawl_ = TCrawlWatch(bytesPerSecond);
    crawling_ = false;
}

void TDirectionMeasure::WatchCrawl(int64_t nowNanos) {
    if (expectedRate_ <= 0) return;
    // Only a stream that owes bytes can crawl; its span starts when it begins to owe them.
    if (reached_ >= sentEnd_ || rebase_ || awaitRestart_) {
        crawl_ = TCrawlWatch(expectedRate_);
        crawling_ = false;
        return;
    }
    crawling_ = !crawl_.Moving(reached_, nowNanos);
}

void TDirectionMeasure::ReaderRead(int64_t nowNanos) {
    std::lock_guard<std::mutex> lock(m_);
    if (readerTells_ && nowNanos - lastRead_ > UnwatchedNanos) {
        if (unread_.size() == kMostUnread) unread_.pop_front();
        unread_.push_back({lastRead_, nowNanos});
    }
    readerTells_ = true;
    lastRead_ = nowNanos;
    const int64_t waitingSince = std::max(lastArrival_, outstandingSince_);
    while (!unread_.empty() && unread_.front().to <= waitingSince)
        unread_.pop_front();
}

void TDirectionMeasure::SenderLost(bool lost) {
    std::lock_guard<std::mutex> lock(m_);
    senderLost_ = lost;
}

void TDirectionMeasure::ReceiverLost(bool lost) {
    std::lock_guard<std::mutex> lock(m_);
    receiverLost_ = lost;
}

int64_t TDirectionMeasure::UnreadLocked(int64_t fromNanos, int64_t toNanos) const {
    if (!readerTells_) return 0;
    int64_t unread = 0;
    const auto add = [&](int64_t from, int64_t to) {
        from = std::max(from, fromNanos);
        to = std::min(to, toNanos);
        if (to > from) unread += to - from;
    };
    for (const TUnread& u : unread_)
        add(u.from, u.to);
    // Judged before the held receiver has read again: its stall is still going on.
    if (toNanos - lastRead_ > UnwatchedNanos) add(lastRead_, toNanos);
    return unread;
}

TDirectionState TDirectionMeasure::StateLocked(int64_t nowNanos) const {
    TDirectionState s;
    s.sent = sent_;
    s.received = received_;
    s.counts = check_.Counts();
    s.foreign = foreign_;
    if (headLost_ > 0) {
        s.counts.lost += headLost_;
        ++s.counts.faults;
    }
    s.locked = check_.Locked();
    s.outstanding = sentEnd_ > reached_ ? sentEnd_ - reached_ : 0;
    if (s.outstanding > 0) {
        const int64_t since = std::max(lastArrival_, outstandingSince_);
        s.waitedNanos = nowNanos - since - UnreadLocked(since, nowNanos);
    }
    if (s.waitedNanos < 0) s.waitedNanos = 0;
    s.portLost = senderLost_ || receiverLost_;
    s.crawling = crawling_;
    return s;
}

TStreamFirstFault TDirectionMeasure::FirstFaultLocked() const {
    const TStreamCounts c = check_.Counts();
    // Bytes ahead of the first lock, and a head of the stream that never came, are where the
    // stream begins: before anything the checker can find.
    if (c.unlocked > 0 && (check_.EverLocked() || c.unlocked >= NoPatternBytes))
        return {TStreamFault::Outside, 0, c.unlocked};
    if (headLost_ > 0) return {TStreamFault::Lost, 0, headLost_};
    const TStreamFirstFault checked = check_.FirstFault();
    if (firstForeign_.kind != TStreamFault::None &&
        (checked.kind == TStreamFault::None || firstForeign_.offset < checked.offset))
        return firstForeign_;
    return checked;
}

TDirectionTotals TDirectionMeasure::Totals(int64_t nowNanos) const {
    std::lock_guard<std::mutex> lock(m_);
    TDirectionTotals t;
    t.sent = sent_;
    t.received = received_;
    t.state = StateLocked(nowNanos);
    t.firstFault = FirstFaultLocked();
    t.lastSecond = rate_.LastSecond();
    t.mean = goodRate_.Mean();
    t.peak = goodRate_.Peak();
    t.latency = latency_;
    t.bridgeLatency = bridgeLatency_;
    return t;
}

TRateMeter TDirectionMeasure::RxRate() const {
    std::lock_guard<std::mutex> lock(m_);
    return rate_;
}

uint64_t TDirectionMeasure::SentBytes() const {
    std::lock_guard<std::mutex> lock(m_);
    return sent_;
}

uint64_t TDirectionMeasure::Unanswered() const {
    std::lock_guard<std::mutex> lock(m_);
    const uint64_t answered = received_ + check_.Counts().lost + headLost_;
    return sent_ > answered ? sent_ - answered : 0;
}

uint64_t TDirectionMeasure::Answered() const {
    std::lock_guard<std::mutex> lock(m_);
    return std::min(sent_, received_ + check_.Counts().lost + headLost_);
}

double TDirectionMeasure::MeanOver(int64_t startNanos, int64_t endNanos) const {
    std::lock_guard<std::mutex> lock(m_);
    const bool all = reached_ >= sentEnd_ && !awaitRestart_ && sent_ > 0;
    const int64_t end = all ? std::min(lastArrival_, endNanos) : endNanos;
    if (end - startNanos < ShortestRateSpanNanos) return -1;
    const uint64_t inOrder = check_.Counts().inOrder - foreign_;
    return static_cast<double>(inOrder) / (double(end - startNanos) / 1e9);
}

TVerdict TDirectionMeasure::Judge(int64_t nowNanos, TJudgeMoment moment) const {
    std::lock_guard<std::mutex> lock(m_);
    return JudgeDirection(StateLocked(nowNanos), moment);
}

TIntervalTake TDirectionMeasure::TakeInterval() {
    std::lock_guard<std::mutex> lock(m_);
    const uint64_t inOrder = check_.Counts().inOrder - foreign_;
    TIntervalTake t{intervalReceived_,
                    inOrder > intervalInOrderBase_ ? inOrder - intervalInOrderBase_ : 0,
                    intervalLatency_, intervalBridgeLatency_};
    intervalReceived_ = 0;
    intervalInOrderBase_ = inOrder;
    intervalLatency_.Clear();
    intervalBridgeLatency_.Clear();
    return t;
}

TLatencyStats TDirectionMeasure::TakeRecentLatency() {
    std::lock_guard<std::mutex> lock(m_);
    TLatencyStats recent = recentLatency_;
    recentLatency_.Clear();
    return recent;
}

void TDirectionMeasure::LineRate(double bytesPerSecond) {
    std::lock_guard<std::mutex> lock(m_);
    lineRate_ = bytesPerSecond;
}

int64_t TDirectionMeasure::LineNanosLocked(uint64_t bytes) const {
    return lineRate_ > 0 ? int64_t(double(bytes) * 1e9 / lineRate_) : 0;
}

void TDirectionMeasure::AddLatency(int64_t nanos, int64_t lineNanos) {
    latency_.Add(nanos);
    intervalLatency_.Add(nanos);
    recentLatency_.Add(nanos);
    if (lineRate_ <= 0) return;
    // A port that runs faster than its setting (a pty) delivers sooner than the line could:
    // then nothing is the bridge's.
    const int64_t beyond = std::max<int64_t>(0, nanos - lineNanos);
    bridgeLatency_.Add(beyond);
    intervalBridgeLatency_.Add(beyond);
}

bool TDirectionMeasure::CaughtUp() const {
    std::lock_guard<std::mutex> lock(m_);
    // Right after SenderStarted both positions are 0 and would compare as caught up, so an awaited
    // restart has to be ruled out as well.
    return reached_ >= sentEnd_ && !awaitRestart_;
}

uint64_t TDirectionMeasure::ToPieceEnd() const {
    std::lock_guard<std::mutex> lock(m_);
    if (rebase_ || awaitRestart_ || !check_.Locked() || pending_.empty()) return 0;
    return pending_.front().end > reached_ ? pending_.front().end - reached_ : 0;
}

bool TDirectionMeasure::TakeFirstBad(int64_t nowNanos, TVerdict& verdict,
                                     TStreamFirstFault& fault) {
    std::lock_guard<std::mutex> lock(m_);
    // Bytes that arrive while no test feeds this direction (a device's banner) show on the
    // verdict, but the log tells of tests only.
    if (badTold_ || sent_ == 0) return false;
    verdict = JudgeDirection(StateLocked(nowNanos), TJudgeMoment::Live);
    if (verdict.ok()) return false;
    badTold_ = true;
    fault = FirstFaultLocked();
    return true;
}
