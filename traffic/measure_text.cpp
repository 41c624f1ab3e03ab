/*
 * Writes measurements as text, from short panel strings up to the full report. Receiving sides are
 * judged first, and the verdict's kind then decides which numbers are worth giving beside the
 * rate. Rates go through one set of counter figures, where a ceiling of 0 means that no share of
 * the line applies. The functions keep no state: the caller passes the time, the ceiling and the
 * measures, and the measures must outlive the call.
 */
#include "traffic/measure_text.h"

#include "traffic/line_ceiling.h"
#include "traffic/units.h"

#include <algorithm>
#include <string>

namespace {

// Only 1 takes the singular, so 0 reads "0 bytes".
std::string Plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A ceiling of 0 leaves the share out of the line altogether, which is how the TCP counters are
// written.
void RateLine(std::string& out, const char* name, const TRateMeter& m, double ceiling, bool fed) {
    const TCounterFigures f = CounterFigures(m, ceiling, fed);
    out += "  ";
    out += name;
    out += ": last second " + RateText(f.lastSecond) + ", mean " + RateText(f.mean) + ", peak " +
           RateText(f.peak) + ", " + std::to_string(m.Total()) + " bytes";
    if (ceiling > 0) out += ", " + ShareText(f.share) + " of the line";
    out += "\n";
}

void CheckLines(std::string& out, const TReportSide& side, int64_t now, double ceiling) {
    // The counts, the verdict, the first fault and both latencies below come from this one set of
    // totals, so the lines of a section agree with each other even if bytes keep arriving.
    const TDirectionTotals t = side.measure->Incoming().Totals(now);
    const TStreamCounts& c = t.state.counts;
    const TVerdict v = JudgeDirection(t.state, TJudgeMoment::Live);
    out += std::string(side.direction) + " as received (" + side.rxName + ")" +
           (side.open ? "" : ", closed") + ": " + VerdictWord(v.kind) + ", " +
           Plural(v.faultyBytes, "faulty byte", "faulty bytes") + "\n";
    out += "  sent " + std::to_string(t.sent) + ", received " + std::to_string(t.received) +
           ", in order " + std::to_string(v.inOrder) + ", lost " + std::to_string(v.lost) +
           ", corrupted " + std::to_string(c.corrupted) + ", repeated " +
           std::to_string(c.repeated) + ", restarts " + std::to_string(c.restarts) + "\n";
    out += "  faults " + std::to_string(v.faultEvents) + ", before the first lock " +
           std::to_string(c.unlocked) + ", not yet placed " + std::to_string(c.pending) +
           ", never sent " + std::to_string(v.foreign) + ", missing " + std::to_string(v.missing) +
           ", in flight " + std::to_string(v.inFlight) + "\n";
    // The queue is what the stream's state holds as outstanding, a different figure from the
    // verdict's in-flight count on the line before.
    out += "  queued " + QueuedText(t.state.outstanding, ceiling) + "\n";
    const TStreamFirstFault f = FirstFaultOf(t, v);
    if (f.kind == TStreamFault::None)
        out += "  first fault: none\n";
    else
        out += "  first fault at byte " + std::to_string(f.offset) + ": " +
               Plural(f.bytes, "byte", "bytes") + " " + FaultKindText(f.kind) + "\n";
    out += "  " + LatencySummaryText(LatencySummaryOf(t.latency)) + "\n";
    // Left out without samples, since a summary of nothing would read as a latency of 0.
    if (t.bridgeLatency.Count())
        out += "  " + BridgeLatencyText(LatencySummaryOf(t.bridgeLatency)) + "\n";
}

} // namespace

std::string TxRunText(const char* name, const TTxRun& run) {
    return std::string(name) + ": " + SecondsText(run.seconds) + ", " + std::to_string(run.bytes) +
           " bytes, " + RateText(run.rate);
}

const char* FaultKindText(TStreamFault kind) {
    switch (kind) {
    case TStreamFault::Lost:
        return "lost";
    case TStreamFault::Corrupted:
        return "corrupted";
    case TStreamFault::Repeated:
        return "repeated";
    case TStreamFault::Outside:
        return "outside the pattern";
    case TStreamFault::NeverSent:
        return "never sent";
    case TStreamFault::NeverArrived:
        return "never arrived";
    case TStreamFault::None:
        break;
    }
    // Reached for None and for a value outside the enumeration, so callers can append the result
    // without testing for null.
    return "";
}

std::string FirstFaultText(const char* name, const TStreamFirstFault& fault) {
    return std::string(name) + ": first fault at byte " + std::to_string(fault.offset) + ": " +
           Plural(fault.bytes, "byte", "bytes") + " " + FaultKindText(fault.kind);
}

std::string VerdictText(const TVerdict& v) {
    // Only a bad verdict carries a number; the other kinds are told by their word alone.
    if (v.kind == TVerdictKind::Bad) return std::to_string(v.faultyBytes) + " B bad";
    return VerdictWord(v.kind);
}

// The kinds that describe a whole direction come first, because a first fault would say less than
// they do. The rest fall through to the most precise account there is: a fault with its offset,
// then stray bytes outside the pattern, and last the missing bytes.
std::string FirstBadText(const char* name, const TVerdict& v, const TStreamFirstFault& fault) {
    const std::string head = std::string(name) + ": ";
    switch (v.kind) {
    case TVerdictKind::NoPattern:
        return head + "no pattern in " + Plural(v.stray, "byte", "bytes");
    case TVerdictKind::NothingArrives:
        return head + "nothing arrives, " + Plural(v.missing, "byte", "bytes") + " overdue";
    // With nothing in flight the text ends at "port lost", rather than telling of 0 bytes.
    case TVerdictKind::PortLost:
        return head + "port lost" +
               (v.inFlight ? ", " + Plural(v.inFlight, "byte", "bytes") + " sent not arrived"
                           : std::string());
    default:
        break;
    }
    if (fault.kind != TStreamFault::None) return FirstFaultText(name, fault);
    if (v.stray > 0)
        return head + "first fault: " + Plural(v.stray, "byte", "bytes") + " outside the pattern";
    return head + "first fault: " + Plural(v.missing, "byte", "bytes") + " missing";
}

namespace {

std::string DirectionBody(bool open, const TSideMeasure& receiver, int64_t now, double rate) {
    // A closed receiver is not asked for a verdict, and neither a rate nor a word is shown for it.
    if (!open) return "–";
    const TVerdict v = receiver.Verdict(now);
    // The comma keeps two numbers apart, as in "98.3 kB/s, 3 B bad"; a verdict in words follows
    // after a space.
    return RateText(rate) + (v.kind == TVerdictKind::Bad ? ", " : " ") + VerdictText(v);
}

} // namespace

// The live form of a direction: it takes the receiver's last second, where the line logged after a
// run takes the mean.
std::string DirectionText(const char* name, bool open, const TSideMeasure& receiver,
                          int64_t nowNanos) {
    return std::string(name) + " " +
           DirectionBody(open, receiver, nowNanos, receiver.Rx().LastSecond());
}

std::string RunLineText(const char* name, const TTxRun& run, const char* direction,
                        bool receiverOpen, const TSideMeasure& receiver, int64_t nowNanos) {
    // Logged once what was sent has arrived, when the last second has long fallen: the run's
    // rate is its mean.
    return TxRunText(name, run) + "; " + direction + " " +
           DirectionBody(receiverOpen, receiver, nowNanos, receiver.Rx().Mean());
}

TCounterFigures CounterFigures(const TRateMeter& m, double ceiling, bool fed) {
    TCounterFigures f;
    f.lastSecond = m.LastSecond();
    f.mean = m.Mean();
    f.peak = m.Peak();
    // With a ceiling of 10000 B/s, a last second of 9000 and a mean of 8000, the share is 0.9
    // while the counter is fed and 0.8 afterwards. Without a ceiling it keeps its initial 0.
    if (ceiling > 0) f.share = LineShare(fed ? f.lastSecond : f.mean, ceiling);
    return f;
}

std::string DirectionBrief(const char* to, bool open, const TSideMeasure& receiver,
                           int64_t nowNanos) {
    const std::string head = std::string("→") + to + " ";
    if (!open) return head + "–";
    const TVerdict v = receiver.Verdict(nowNanos);
    // Only a good direction shows its rate; for the others the verdict takes the whole room.
    if (v.kind == TVerdictKind::Ok) return head + RateBrief(receiver.Rx().LastSecond()) + " ok";
    return head + VerdictText(v);
}

// The ceiling reaches the rate lines of the COM counters only, while the TCP ones get 0. Both
// stream checks do get it, because the queue of either direction is expressed as time on the
// serial line.
std::string ThroughputReport(const TReportSide& com, const TReportSide& tcp, double ceiling,
                             uint32_t baudRate, double bitsPerCharacter, int64_t nowNanos) {
    std::string out = "Zembrak Tester throughput\n";
    out += "Serial line: " + std::to_string(baudRate) + " baud, " + Fixed(bitsPerCharacter, 1) +
           " bits a character, ceiling " + Fixed(ceiling, 0) + " B/s\n";
    out += "Rates:\n";
    // Each receiving counter is fed by the other side's test.
    RateLine(out, "TCP tx", tcp.measure->Tx(), 0, tcp.sending);
    RateLine(out, "COM rx", com.measure->Rx(), ceiling, tcp.sending);
    RateLine(out, "COM tx", com.measure->Tx(), ceiling, com.sending);
    RateLine(out, "TCP rx", tcp.measure->Rx(), 0, com.sending);
    const std::string faster = SerialFasterThanLineText(*com.measure, ceiling);
    // An empty text means that neither serial counter ran too fast, and then the report has no
    // such line, not even a blank one.
    if (!faster.empty()) out += faster + "\n";
    CheckLines(out, com, nowNanos, ceiling);
    CheckLines(out, tcp, nowNanos, ceiling);
    out += std::string("Verdict rule: ") + VerdictRule() + "\n";
    return out;
}

std::string QueuedText(uint64_t bytes, double ceiling) {
    std::string s = std::to_string(bytes) + " B";
    // 5760 bytes at 11520 B/s give "5760 B, 0.50 s at the line". The test also keeps the division
    // from a ceiling of 0.
    if (ceiling > 0) s += ", " + Fixed(double(bytes) / ceiling, 2) + " s at the line";
    return s;
}

// Asks the text itself, so the yes or no and the words shown to the user cannot disagree.
bool SerialFasterThanLine(const TSideMeasure& com, double ceiling) {
    return !SerialFasterThanLineText(com, ceiling).empty();
}

std::string SerialFasterThanLineText(const TSideMeasure& com, double ceiling) {
    // Peak is 0 until a meter has seen a second: a first burst into a port's queue is no rate.
    double fastest = 0;
    // Peak only tells whether the meter has a full second behind it; the rate compared and
    // reported is the mean. The list holds copies of both meters, so the loop works on the values
    // as they were when it began.
    for (const TRateMeter& m : {com.Rx(), com.Tx()})
        if (m.Peak() > 0 && FasterThanLine(m.Mean(), ceiling))
            fastest = std::max(fastest, m.Mean());
    // Stays 0 when neither counter passes the test, which is also the case without a ceiling.
    return fastest > 0 ? FasterThanLineText(fastest, ceiling) : std::string();
}
