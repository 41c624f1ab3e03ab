/*
 * Builds the run's JSON by appending text to one string. ReportJson writes the run, its settings,
 * criteria and pairs, and calls Direction for each of a pair's directions; small helpers turn
 * numbers, optional values and latency summaries into tokens. Values that are absent or do not
 * apply become null rather than losing their key. Text from the report goes through JsonString,
 * which does the quoting and escaping.
 */
#include "cli/report_json.h"

#include "cli/report_text.h"

#include <cmath>
#include <cstdio>

namespace {

// JSON has no NaN or infinity, so these become null. Ten significant digits are kept:
// 819200.123456 is written as 819200.1235.
std::string Number(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Keeps counts exact, where the double form would turn 12345678901 into 1.23456789e+10. A plain
// int is ambiguous between the two overloads, so callers cast it or use std::to_string.
std::string Number(uint64_t v) {
    return std::to_string(v);
}

std::string Latency(const std::optional<TLatencySummary>& l) {
    if (!l) return "null";
    return "{\"samples\": " + Number(l->samples) + ", \"min\": " + Number(l->minMs) +
           ", \"median\": " + Number(l->medianMs) + ", \"p99\": " + Number(l->p99Ms) +
           ", \"max\": " + Number(l->maxMs) + "}";
}

std::string Optional(const std::optional<double>& v) {
    return v ? Number(*v) : "null";
}

// Returns the object with no comma or newline after it, since the caller knows whether another
// follows. The braces stand at the indent given, the keys two spaces deeper.
std::string Direction(const TDirectionReport& d, const std::string& in) {
    std::string s = in + "{\n";
    const std::string i2 = in + "  ";
    s += i2 + "\"direction\": " + JsonString(DirectionName(d.direction)) + ",\n";
    s += i2 + "\"result\": " + JsonString(d.passed() ? "pass" : "fail") + ",\n";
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
             "}";
    }
    // With no intervals the bracket closes on the same line, giving an empty array.
    s += d.intervals.empty() ? "],\n" : "\n" + i2 + "],\n";
    // A ceiling of zero gives a share of 0 instead of a division by zero; a missing one also gives
    // 0 here, but is written as null below. A mean of 750 against a ceiling of 1000 gives 0.75.
    const double paceShare = d.paceCeiling && *d.paceCeiling > 0 ? d.meanRate / *d.paceCeiling : 0;
    s += i2 + "\"summary\": {\n";
    const std::string i3 = i2 + "  ";
    s += i3 + "\"bytes_sent\": " + Number(d.sent) + ",\n";
    s += i3 + "\"bytes_received\": " + Number(d.received) + ",\n";
    s += i3 + "\"mean_rate_Bps\": " + Number(d.meanRate) + ",\n";
    s += i3 + "\"peak_rate_Bps\": " + Number(d.peakRate) + ",\n";
    s += i3 + "\"line_ceiling_Bps\": " + Number(d.lineCeiling) + ",\n";
    s += i3 + "\"line_share\": " + Number(d.lineCeiling > 0 ? d.meanRate / d.lineCeiling : 0.0) +
         ",\n";
    s += i3 + "\"pace_ceiling_Bps\": " + Optional(d.paceCeiling) + ",\n";
    s += i3 + "\"pace_share\": " + (d.paceCeiling ? Number(paceShare) : "null") + ",\n";
    s += i3 + "\"verdict\": " + JsonString(d.verdict) + ",\n";
    s += i3 + "\"bytes_in_order\": " + Number(d.inOrder) + ",\n";
    s += i3 + "\"bytes_faulty\": " + Number(d.faultyBytes) + ",\n";
    s += i3 + "\"bytes_outside_pattern\": " + Number(d.stray) + ",\n";
    s += i3 + "\"bytes_lost\": " + Number(d.lost) + ",\n";
    s += i3 + "\"bytes_corrupted\": " + Number(d.corrupted) + ",\n";
    s += i3 + "\"bytes_repeated\": " + Number(d.repeated) + ",\n";
    s += i3 + "\"bytes_missing_at_end\": " + Number(d.missingAtEnd) + ",\n";
    s += i3 + "\"faults\": " + Number(d.faults) + ",\n";
    s += i3 + "\"restarts\": " + Number(d.restarts) + ",\n";
    s += i3 + "\"latency_ms\": " + Latency(d.latency) + "\n";
    s += i2 + "}\n";
    s += in + "}";
    return s;
}

} // namespace

std::string JsonString(const std::string& text) {
    std::string s = "\"";
    // Bytes are taken as unsigned: as signed chars, those of a multi-byte character would be
    // negative, pass the test for control characters and be escaped. ValidUtf8 runs first, so
    // bytes from 0x80 up can be copied unchanged.
    for (unsigned char c : ValidUtf8(text)) {
        switch (c) {
        case '"':
            s += "\\\"";
            break;
        case '\\':
            s += "\\\\";
            break;
        case '\n':
            s += "\\n";
            break;
        case '\r':
            s += "\\r";
            break;
        case '\t':
            s += "\\t";
            break;
        default:
            // JSON forbids raw control characters in a string. Byte 0x1b becomes a six-character
            // escape ending in 001b, which fits the buffer with its terminator.
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                s += buf;
            } else {
                s += static_cast<char>(c);
            }
        }
    }
    return s + "\"";
}

std::string ReportJson(const TRunReport& r) {
    const TCliOptions& o = r.options;
    std::string s = "{\n";
    s += "  \"schema_version\": 2,\n";
    s += "  \"program\": \"zembrak-tester-cli\",\n";
    s += "  \"version\": " + JsonString(ZT_CLI_VERSION) + ",\n";
    s += "  \"started_utc\": " + JsonString(r.startedUtc) + ",\n";
    s += "  \"duration_s\": " + Number(r.durationS) + ",\n";
    s += "  \"interrupted\": " + std::string(r.interrupted ? "true" : "false") + ",\n";
    s += "  \"result\": " + JsonString(ResultText(r)) + ",\n";
    s += "  \"exit_status\": " + std::to_string(r.exitStatus) + ",\n";
    // A nonzero byte count sets the run's length in bytes, so seconds is null; at zero the run
    // goes by time and bytes is null. Exactly one of the two is null.
    s += "  \"settings\": {\"baud\": " + Number(uint64_t(o.baud)) +
         ", \"frame\": " + JsonString(FrameText(o.frame)) +
         ", \"flow\": " + JsonString(FlowName(o.flow)) +
         ", \"direction\": " + JsonString(DirectionName(o.direction)) +
         ", \"pace\": " + JsonString(PaceName(o.pace)) +
         ", \"seconds\": " + (o.bytes ? std::string("null") : Number(o.seconds)) +
         ", \"bytes\": " + (o.bytes ? Number(o.bytes) : std::string("null")) +
         ", \"interval_s\": " + Number(o.interval) +
         ", \"rfc2217\": " + (o.rfc2217 ? "true" : "false") + "},\n";
    s += "  \"criteria\": {\"min_rate_Bps\": " + Optional(o.minRate) +
         ", \"max_faults\": " + Number(o.maxFaults) +
         ", \"max_latency_ms\": " + Optional(o.maxLatencyMs) + "},\n";
    s += "  \"pairs\": [";
    for (size_t p = 0; p < r.pairs.size(); ++p) {
        const TPairReport& pair = r.pairs[p];
        s += p ? ",\n" : "\n";
        s += "    {\n";
        s += "      \"serial\": " + JsonString(pair.serial) + ",\n";
        s += "      \"host\": " + JsonString(pair.host) + ",\n";
        s += "      \"port\": " + std::to_string(pair.port) + ",\n";
        s += "      \"error\": " +
             (pair.error.empty() ? std::string("null") : JsonString(pair.error)) + ",\n";
        // Without rfc2217 the count is null, which sets it apart from a session that counted zero
        // notices.
        s += "      \"line_state_notices\": " +
             (o.rfc2217 ? Number(pair.lineStateNotices) : std::string("null")) + ",\n";
        s += "      \"modem_state_notices\": " +
             (o.rfc2217 ? Number(pair.modemStateNotices) : std::string("null")) + ",\n";
        s += "      \"directions\": [";
        for (size_t d = 0; d < pair.directions.size(); ++d)
            s += (d ? ",\n" : "\n") + Direction(pair.directions[d], "        ");
        s += pair.directions.empty() ? "]\n" : "\n      ]\n";
        s += "    }";
    }
    s += r.pairs.empty() ? "]\n" : "\n  ]\n";
    s += "}\n";
    return s;
}
