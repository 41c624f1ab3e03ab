/*
 * Turns a finished or still running report into one JSON document by plain string building.
 * ReportJson writes the run's own fields, then hands each pair, or each step of a sweep and its
 * pairs, down to helpers that end in one block per direction. A helper returns a complete JSON
 * value without a trailing comma, and the nested ones take the indent of the line they sit on.
 * Whether the document is version 2 or 3 is settled once at the top and passed down. Nothing is
 * kept between calls, and key order and spacing are fixed by the order of the appends.
 */
#include "report/report_json.h"

#include "report/report_text.h"
#include "traffic/measure_text.h"
#include "traffic/outside_text.h"

#include <cmath>
#include <cstdio>

namespace {

std::string Number(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Exact at any size. A narrower integer must be cast to uint64_t by the caller, since it converts
// equally well to double and the call would be ambiguous.
std::string Number(uint64_t v) {
    return std::to_string(v);
}

// An absent summary is null rather than zeros, so a reader can tell "not measured" from a latency
// of 0 ms.
std::string Latency(const std::optional<TLatencySummary>& l) {
    if (!l) return "null";
    return "{\"samples\": " + Number(l->samples) + ", \"min\": " + Number(l->minMs) +
           ", \"median\": " + Number(l->medianMs) + ", \"p99\": " + Number(l->p99Ms) +
           ", \"max\": " + Number(l->maxMs) + "}";
}

std::string FirstFault(const std::optional<TDirectionReport::TFirstFault>& f) {
    if (!f) return "null";
    return "{\"at_byte\": " + Number(f->offset) + ", \"bytes\": " + Number(f->bytes) +
           ", \"kind\": " + JsonString(FaultKindText(f->kind)) + "}";
}

// Bucket bounds are held in microseconds and written in milliseconds: a lowUs of 1500 becomes 1.5.
// No buckets give an empty array, not null.
std::string Histogram(const std::vector<TLatencyBucket>& spans) {
    std::string s = "[";
    for (size_t i = 0; i < spans.size(); ++i)
        s += std::string(i ? ", " : "") + "{\"low_ms\": " + Number(double(spans[i].lowUs) / 1e3) +
             ", \"high_ms\": " + Number(double(spans[i].highUs) / 1e3) +
             ", \"count\": " + Number(spans[i].count) + "}";
    return s + "]";
}

// Null means the value was not given; a value of 0 that was given stays 0.
std::string Optional(const std::optional<double>& v) {
    return v ? Number(*v) : "null";
}

std::string Figures(const TProbeFigures& f) {
    return "{\"min\": " + Number(f.minMs) + ", \"median\": " + Number(f.medianMs) +
           ", \"p99\": " + Number(f.p99Ms) + ", \"max\": " + Number(f.maxMs) + "}";
}

// The result starts on the line of its key, so only the entries and the closing bracket use the
// indent: entries at in plus two spaces, the bracket at in. No probe gives null, a probe without
// sizes gives [].
std::string Probe(const std::optional<TProbeResult>& p, const std::string& in) {
    if (!p) return "null";
    std::string s = "[";
    for (size_t i = 0; i < p->sizes.size(); ++i) {
        const TProbeSizeResult& z = p->sizes[i];
        std::string reads = "null";
        if (z.reads)
            reads = "{\"median_pieces\": " + Number(z.reads->medianPieces) +
                    ", \"max_pieces\": " + Number(uint64_t(z.reads->mostPieces)) +
                    ", \"median_gap_ms\": " + Number(z.reads->medianGapMs) +
                    ", \"max_gap_ms\": " + Number(z.reads->maxGapMs) + "}";
        // The separator goes in front of an entry, and the first gets only the line break, so no
        // comma is left before the closing bracket.
        s += (i ? ",\n" : "\n") + in + "  {\"bytes\": " + Number(uint64_t(z.bytes)) +
             ", \"samples\": " + Number(z.samples) + ", \"delay_ms\": " + Figures(z.delay) +
             ", \"added_ms\": " + Figures(z.added) + ", \"reads\": " + reads + "}";
    }
    return s + (p->sizes.empty() ? "]" : "\n" + in + "]");
}

std::string ProbeSettings(const TRunOptions& o) {
    if (!o.probe && !o.probeOnly) return "null";
    // With no sizes in the options the report lists the default ones, so the settings name sizes
    // even when the user gave none.
    const std::vector<uint32_t>& sizes = o.probeSizes.empty() ? kProbeSizes : o.probeSizes;
    std::string s = "{\"sizes\": [";
    for (size_t i = 0; i < sizes.size(); ++i)
        s += (i ? ", " : "") + Number(uint64_t(sizes[i]));
    // A count that is not positive is written as null, not as the number.
    return s + "], \"count\": " +
           (o.probeCount > 0 ? Number(uint64_t(o.probeCount)) : std::string("null")) +
           ", \"only\": " + (o.probeOnly ? "true" : "false") + "}";
}

// Writes the intervals, then the summary, then the probe, as siblings in one object. The caller
// supplies the separators between directions, and in is put before the opening brace too, unlike
// in Probe.
std::string Direction(const TDirectionReport& d, const std::string& in) {
    std::string s = in + "{\n";
    const std::string i2 = in + "  ";
    s += i2 + "\"direction\": " + JsonString(DirectionName(d.direction)) + ",\n";
    s += i2 + "\"result\": " + JsonString(ResultWord(d.result())) + ",\n";
    s += i2 + "\"failures\": [";
    for (size_t i = 0; i < d.failures.size(); ++i)
        s += (i ? ", " : "") + JsonString(d.failures[i]);
    s += "],\n";
    s += i2 + "\"intervals\": [";
    for (size_t i = 0; i < d.intervals.size(); ++i) {
        const TIntervalReport& iv = d.intervals[i];
        s += (i ? ",\n" : "\n") + i2 + "  {\"start_s\": " + Number(iv.startS) +
             ", \"end_s\": " + Number(iv.endS) +
             ", \"observed\": " + (iv.observed ? "true" : "false") +
             ", \"bytes\": " + Number(iv.bytes) + ", \"rate_Bps\": " + Number(iv.rate) +
             ", \"faults\": " + Number(iv.faults) + ", \"latency_ms\": " + Latency(iv.latency) +
             ", \"bridge_latency_ms\": " + Latency(iv.bridgeLatency) + "}";
    }
    // An empty list closes on the line it opened on; otherwise the bracket goes on its own line
    // under the key.
    s += d.intervals.empty() ? "],\n" : "\n" + i2 + "],\n";
    // A ceiling that is absent or 0 gives a share of 0 instead of a division by zero. A mean of
    // 5760 against a ceiling of 11520 gives 0.5. The value is printed below only when there is a
    // ceiling and a measured rate, so the 0 for an absent ceiling never shows.
    const double paceShare = d.paceCeiling && *d.paceCeiling > 0 ? d.meanRate / *d.paceCeiling : 0;
    s += i2 + "\"summary\": {\n";
    const std::string i3 = i2 + "  ";
    s += i3 + "\"bytes_sent\": " + Number(d.sent) + ",\n";
    s += i3 + "\"bytes_received\": " + Number(d.received) + ",\n";
    // Without a measured rate, the mean, the peak and both shares are null, so a direction too
    // short to rate does not read as one that stood still. The ceilings are still written.
    s += i3 + "\"mean_rate_Bps\": " + (d.rateMeasured ? Number(d.meanRate) : "null") + ",\n";
    s += i3 + "\"peak_rate_Bps\": " + (d.rateMeasured ? Number(d.peakRate) : "null") + ",\n";
    s += i3 + "\"measuring_s\": " + Number(d.measuringS) + ",\n";
    s += i3 + "\"faster_than_line\": " + (d.fasterThanLine ? "true" : "false") + ",\n";
    s += i3 + "\"window_bytes\": " + Number(d.windowBytes) + ",\n";
    s += i3 + "\"window_held_share\": " + Number(d.windowHeld) + ",\n";
    s += i3 + "\"line_ceiling_Bps\": " + Number(d.lineCeiling) + ",\n";
    // Without the test on the ceiling, a ceiling of 0 would give infinity or NaN, which Number
    // would turn into null, the sign for an unmeasured rate. It reads 0 instead.
    s += i3 + "\"line_share\": " +
         (d.rateMeasured ? Number(d.lineCeiling > 0 ? d.meanRate / d.lineCeiling : 0.0) : "null") +
         ",\n";
    s += i3 + "\"pace_ceiling_Bps\": " + Optional(d.paceCeiling) + ",\n";
    s += i3 + "\"pace_share\": " + (d.paceCeiling && d.rateMeasured ? Number(paceShare) : "null") +
         ",\n";
    s += i3 + "\"verdict\": " + JsonString(VerdictWord(d.verdict)) + ",\n";
    s += i3 + "\"bytes_in_order\": " + Number(d.inOrder) + ",\n";
    s += i3 + "\"bytes_faulty\": " + Number(d.faultyBytes) + ",\n";
    s += i3 + "\"bytes_outside_pattern\": " + Number(d.stray) + ",\n";
    s += i3 + "\"bytes_lost\": " + Number(d.lost) + ",\n";
    s += i3 + "\"bytes_corrupted\": " + Number(d.corrupted) + ",\n";
    s += i3 + "\"bytes_repeated\": " + Number(d.repeated) + ",\n";
    s += i3 + "\"bytes_missing_at_end\": " + Number(d.missingAtEnd) + ",\n";
    s += i3 + "\"bytes_in_flight\": " + Number(d.inFlight) + ",\n";
    s += i3 + "\"bytes_foreign\": " + Number(d.foreign) + ",\n";
    s += i3 + "\"faults\": " + Number(d.faults) + ",\n";
    s += i3 + "\"restarts\": " + Number(d.restarts) + ",\n";
    s += i3 + "\"latency_ms\": " + Latency(d.latency) + ",\n";
    s += i3 + "\"bridge_latency_ms\": " + Latency(d.bridgeLatency) + ",\n";
    s += i3 + "\"latency_samples_after_rest\": " + Number(d.latencyAfterRest) + ",\n";
    s += i3 + "\"first_fault\": " + FirstFault(d.firstFault) + ",\n";
    s += i3 + "\"latency_histogram\": " + Histogram(d.latencyHistogram) + "\n";
    s += i2 + "},\n";
    // Last key of the object, hence no comma; a key added after it needs one here.
    s += i2 + "\"probe\": " + Probe(d.probe, i2) + "\n";
    s += in + "}";
    return s;
}

} // namespace

// Returns the text with its surrounding quotes, ready to stand as a key or value. It sits between
// two unnamed namespaces because the header declares it for other files too.
std::string JsonString(const std::string& text) {
    // Lossless but for bytes that are not UTF-8: what a terminal or a viewer would act on is a
    // \u escape, which every reader turns back into the name as it was.
    const std::string valid = ValidUtf8(text);
    std::string s = "\"";
    // No increment here: the index moves at the bottom by the length of the step just read, so a
    // character of several bytes is taken whole and never split.
    for (size_t i = 0; i < valid.size();) {
        const TUtf8Step step = Utf8StepAt(valid, i);
        const uint32_t c = step.codePoint;
        // The short escapes are tried before HiddenCodePoint, so a line break or tab gets its
        // short form even if that test would also match it.
        if (c == '"') {
            s += "\\\"";
        } else if (c == '\\') {
            s += "\\\\";
        } else if (c == '\n') {
            s += "\\n";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c == '\t') {
            s += "\\t";
        } else if (HiddenCodePoint(c)) {
            // Room for the longest case: two escapes of six characters and the terminating zero,
            // 13 in all.
            char buf[16];
            // Worked example for the pair: U+E0001 less 0x10000 is 0xD0001; its upper bits are
            // 0x340 and its lower ten bits 1, giving the units db40 and dc01.
            if (c <= 0xFFFF)
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            else // a surrogate pair, as JSON writes a code point past U+FFFF
                std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x",
                              unsigned(0xD800 + ((c - 0x10000) >> 10)),
                              unsigned(0xDC00 + ((c - 0x10000) & 0x3FF)));
            s += buf;
        } else {
            s.append(valid, i, step.length);
        }
        i += step.length;
    }
    return s + "\"";
}

namespace {

// The json argument is built even when present is false, so it must be valid to evaluate either
// way. Where that would mean reading an empty optional, the callers use a conditional expression
// instead.
std::string NullOr(bool present, const std::string& json) {
    return present ? json : "null";
}

// With v3 false both sides count as present and no mode is written, whatever the pair's mode says.
std::string Pair(const TPairReport& pair, const TRunOptions& o, bool v3, const std::string& in) {
    // A loopback plug has one side: the other's fields are null, and its mode says which.
    const bool serial = !v3 || pair.mode != TRunMode::LoopbackTcp;
    const bool tcp = !v3 || pair.mode != TRunMode::LoopbackSerial;
    // The notices need both the option and a network side. Without them the two notice counts stay
    // as null keys, while the line errors, suspensions and warnings are left out altogether.
    const bool notices = o.rfc2217 && tcp;
    std::string s = in + "{\n";
    const std::string i2 = in + "  ";
    if (v3) s += i2 + "\"mode\": " + JsonString(ModeName(pair.mode)) + ",\n";
    s += i2 + "\"serial\": " + NullOr(serial, JsonString(pair.serial)) + ",\n";
    s += i2 + "\"host\": " + NullOr(tcp, JsonString(pair.host)) + ",\n";
    s += i2 + "\"port\": " + NullOr(tcp, std::to_string(pair.port)) + ",\n";
    s += i2 + "\"error\": " + NullOr(!pair.error.empty(), JsonString(pair.error)) + ",\n";
    s += i2 + "\"line_state_notices\": " + NullOr(notices, Number(pair.lineStateNotices)) + ",\n";
    s += i2 + "\"modem_state_notices\": " + NullOr(notices, Number(pair.modemStateNotices)) + ",\n";
    // Present with --rfc2217 only, so a run without it keeps its report to the byte.
    if (notices) {
        const TPairReport::TLineErrors& e = pair.lineErrors;
        s += i2 + "\"line_errors\": {\"overrun\": " + Number(e.overrun) +
             ", \"parity\": " + Number(e.parity) + ", \"framing\": " + Number(e.framing) +
             ", \"break\": " + Number(e.breaks) + "},\n";
        s += i2 + "\"flow_suspended\": {\"times\": " + Number(pair.suspensions) +
             ", \"seconds\": " + Number(pair.suspendedS) + "},\n";
        s += i2 + "\"warnings\": [";
        for (size_t i = 0; i < pair.warnings.size(); ++i)
            s += (i ? ", " : "") + JsonString(pair.warnings[i]);
        s += "],\n";
    }
    s += i2 + "\"directions\": [";
    for (size_t d = 0; d < pair.directions.size(); ++d)
        s += (d ? ",\n" : "\n") + Direction(pair.directions[d], i2 + "  ");
    s += pair.directions.empty() ? "]\n" : "\n" + i2 + "]\n";
    s += in + "}";
    return s;
}

// Serves both the top level and a step of a sweep; only the indent differs. Entries sit two spaces
// deeper than in.
std::string Pairs(const std::vector<TPairReport>& pairs, const TRunOptions& o, bool v3,
                  const std::string& in) {
    std::string s = "[";
    for (size_t p = 0; p < pairs.size(); ++p)
        s += (p ? ",\n" : "\n") + Pair(pairs[p], o, v3, in + "  ");
    return s + (pairs.empty() ? "]" : "\n" + in + "]");
}

std::string Step(const TStepReport& step, const TRunOptions& o, const std::string& in) {
    std::string s = in + "{\n";
    const std::string i2 = in + "  ";
    s += i2 + "\"baud\": " + Number(uint64_t(step.baud)) + ",\n";
    s += i2 + "\"frame\": " + JsonString(FrameText(step.frame)) + ",\n";
    s += i2 + "\"result\": " + JsonString(ResultWord(step.result)) + ",\n";
    s += i2 + "\"reason\": " + NullOr(!step.reason.empty(), JsonString(step.reason)) + ",\n";
    s += i2 + "\"duration_s\": " + Number(step.durationS) + ",\n";
    s += i2 + "\"interrupted\": " + (step.interrupted ? "true" : "false") + ",\n";
    // Passing true is right because steps are written only for a sweep, and a sweep calls for
    // version 3.
    s += i2 + "\"pairs\": " + Pairs(step.pairs, o, true, i2) + "\n";
    return s + in + "}";
}

std::string Sweep(const TRunSweep& sweep) {
    std::string s = "{\"rates\": [";
    for (size_t i = 0; i < sweep.rates.size(); ++i)
        s += (i ? ", " : "") + Number(uint64_t(sweep.rates[i]));
    s += "], \"frames\": [";
    for (size_t i = 0; i < sweep.frames.size(); ++i)
        s += (i ? ", " : "") + JsonString(FrameText(sweep.frames[i]));
    // One side of the first + must be a std::string, as two string literals or pointers cannot be
    // added; hence the wrapping here and in ReportJson.
    s += "], \"fail_fast\": " + std::string(sweep.failFast ? "true" : "false") +
         ", \"device_follows\": " + (sweep.deviceFollows ? "true" : "false") + "}";
    return s;
}

} // namespace

// Also serves a run still under way: the same keys are written with what the report holds so far.
// The text ends with a line break.
std::string ReportJson(const TRunReport& r) {
    const TRunOptions& o = r.options;
    // Runs of bridges alone keep the version 2 report to the byte; loopbacks and sweeps
    // need the fields only version 3 has.
    const bool v3 = NeedsSchema3(r);
    std::string s = "{\n";
    s += std::string("  \"schema_version\": ") + (v3 ? "3" : "2") + ",\n";
    s += "  \"program\": \"zembrak-tester-cli\",\n";
    s += "  \"version\": " + JsonString(ZT_VERSION) + ",\n";
    s += "  \"started_utc\": " + JsonString(r.startedUtc) + ",\n";
    s += "  \"duration_s\": " + Number(r.durationS) + ",\n";
    s += "  \"interrupted\": " + std::string(r.interrupted ? "true" : "false") + ",\n";
    s += "  \"result\": " + JsonString(ResultWord(RunResult(r))) + ",\n";
    // Null until the run has finished, so a report left behind by a killed run claims no exit
    // status.
    s += "  \"exit_status\": " + (r.unfinished ? "null" : std::to_string(r.exitStatus)) + ",\n";
    // Only what the run used: a sweep's steps each carry their own rate and frame, and a
    // direction applies to bridges alone.
    bool bridge = false;
    // Stays false when no pair is a bridge, or there are no pairs, and the direction setting is
    // then null.
    for (const TRunPair& p : o.pairs)
        bridge = bridge || p.mode == TRunMode::Bridge;
    // Seconds and bytes exclude each other: a byte count other than 0 is written and makes seconds
    // null, while a count of 0 means the run is bounded by time. The object is left open here, so
    // that the sweep can still be added.
    s += "  \"settings\": {\"baud\": " + NullOr(!o.sweep, Number(uint64_t(o.baud))) +
         ", \"frame\": " + NullOr(!o.sweep, JsonString(FrameText(o.frame))) +
         ", \"flow\": " + JsonString(FlowName(o.flow)) +
         ", \"direction\": " + NullOr(bridge, JsonString(DirectionName(o.direction))) +
         ", \"pace\": " + JsonString(PaceName(o.pace)) +
         ", \"seconds\": " + (o.bytes ? std::string("null") : Number(o.seconds)) +
         ", \"bytes\": " + (o.bytes ? Number(o.bytes) : std::string("null")) +
         ", \"interval_s\": " + Number(o.interval) +
         ", \"rfc2217\": " + (o.rfc2217 ? "true" : "false") + ", \"probe\": " + ProbeSettings(o);
    // In version 3 the key is there even without a sweep, as null, for instance in a run of
    // loopbacks.
    if (v3) s += ", \"sweep\": " + (o.sweep ? Sweep(*o.sweep) : std::string("null"));
    s += "},\n";
    // A limit that was not set is null; the fault limit is a plain number and has no unset form.
    s += "  \"criteria\": {\"min_rate_Bps\": " + Optional(o.minRate) +
         ", \"max_faults\": " + Number(o.maxFaults) +
         ", \"max_latency_ms\": " + Optional(o.maxLatencyMs) +
         ", \"max_added_latency_ms\": " + Optional(o.maxAddedLatencyMs) + "},\n";
    // The choice rests on the options, not on the results: a sweep without any step so far writes
    // an empty steps array and no pairs key.
    if (o.sweep) {
        s += "  \"steps\": [";
        for (size_t i = 0; i < r.steps.size(); ++i)
            s += (i ? ",\n" : "\n") + Step(r.steps[i], o, "    ");
        s += r.steps.empty() ? "]\n" : "\n  ]\n";
    } else {
        s += "  \"pairs\": " + Pairs(r.pairs, o, v3, "  ") + "\n";
    }
    s += "}\n";
    return s;
}
