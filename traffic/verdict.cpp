#include "traffic/verdict.h"

#include <algorithm>

TVerdict JudgeDirection(const TDirectionState& s, TJudgeMoment moment) {
    TVerdict v;
    const TStreamCounts& c = s.counts;
    v.foreign = std::min(s.foreign, c.inOrder);
    v.inOrder = c.inOrder - v.foreign;
    v.lost = c.lost;
    v.repeated = c.repeated;
    v.corrupted = c.corrupted;
    v.stray = c.unlocked + c.pending;
    // Cut short, bytes that have waited as long as a live test would let them are missing all
    // the same; the rest may still come.
    // With a port gone at either end, what has not arrived says nothing of the bridge: it is
    // never overdue.
    // So are bytes owed by a stream that crawls, however recently a byte came.
    const bool overdue = !s.portLost && (moment == TJudgeMoment::Final ||
                                         s.waitedNanos >= OverdueNanos || s.crawling);
    // Junk that arrived where the pattern should have stood in for the bytes it replaced, as
    // the checker counts it: a garbled byte is one faulty byte, not one junk and one missing.
    const uint64_t absent = s.outstanding > v.stray ? s.outstanding - v.stray : 0;
    v.missing = overdue ? absent : 0;
    v.inFlight = absent - v.missing;
    v.faultyBytes = v.lost + v.repeated + v.corrupted + v.stray + v.foreign + v.missing;
    const auto blocks = [](uint64_t bytes) {
        return (bytes + TestBlockBytes - 1) / TestBlockBytes;
    };
    v.faultEvents =
        c.faults + blocks(c.unlocked) + blocks(c.pending) + blocks(v.foreign) + blocks(v.missing);

    const bool noPattern = !s.locked && v.stray >= NoPatternBytes;
    // Nor can a direction cut at one end show itself ok; faults in what did arrive are the
    // bridge's all the same.
    const auto cut = [&] { return v.faultyBytes > 0 ? TVerdictKind::Bad : TVerdictKind::PortLost; };
    if (moment == TJudgeMoment::Live) {
        if (noPattern)
            v.kind = TVerdictKind::NoPattern;
        else if (s.portLost)
            v.kind = cut();
        else if (v.missing > 0)
            v.kind = TVerdictKind::NothingArrives;
        else if (v.faultyBytes > 0)
            v.kind = TVerdictKind::Bad;
        else
            v.kind = s.sent == 0 && s.received == 0 ? TVerdictKind::Idle : TVerdictKind::Ok;
    } else {
        // A finished run passes only on pattern bytes that arrived: one that sent nothing, or
        // whose bytes all vanished, has shown nothing good.
        // Pattern bytes that were never sent are a pattern all the same: bad, not none.
        if (noPattern || (v.inOrder == 0 && s.received > 0 && v.foreign == 0))
            v.kind = TVerdictKind::NoPattern;
        else if (s.portLost)
            v.kind = cut();
        else if (v.inOrder == 0 && v.foreign > 0)
            v.kind = TVerdictKind::Bad;
        else if (v.inOrder == 0)
            v.kind = TVerdictKind::NothingArrives;
        else
            v.kind = v.faultyBytes > 0 ? TVerdictKind::Bad : TVerdictKind::Ok;
    }
    return v;
}

const char* VerdictWord(TVerdictKind kind) {
    switch (kind) {
    case TVerdictKind::Idle:
        return "idle";
    case TVerdictKind::Ok:
        return "ok";
    case TVerdictKind::Bad:
        return "bad";
    case TVerdictKind::NoPattern:
        return "no pattern";
    case TVerdictKind::NothingArrives:
        return "nothing arrives";
    case TVerdictKind::PortLost:
        return "port lost";
    }
    return "";
}

const char* VerdictRule() {
    return "A direction is ok when every byte that arrives continues the counting pattern and "
           "every byte sent arrives. Faulty bytes: lost, repeated and corrupted pattern bytes, "
           "bytes that never lead into the pattern, pattern bytes that were never sent or came "
           "before they were, and bytes sent that have not arrived after 2 s with nothing "
           "arriving, or while what arrives moves the stream on by less than a tenth of what "
           "the line carries over 10 s (or by the end of a run's drain). \"no pattern\": more "
           "than three blocks' worth arrived and none of it follows the pattern. \"nothing "
           "arrives\": bytes were sent and none has arrived for 2 s, or they come at a crawl. "
           "\"port lost\": the "
           "serial port at one end is gone (a device unplugged) and what arrived has no fault; "
           "what has not arrived is not held against the bridge.";
}
