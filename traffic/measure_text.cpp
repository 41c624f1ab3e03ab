#include "traffic/measure_text.h"

#include "traffic/line_ceiling.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

std::string Fixed(double value, int digits) {
    if (!std::isfinite(value)) value = 0;
    char buffer[64];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    return std::string(buffer, r.ptr);
}

std::string Plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void RateLine(std::string& out, const char* name, const TRateMeter& m, double ceiling) {
    out += "  ";
    out += name;
    out += ": last second " + RateText(m.LastSecond()) + ", mean " + RateText(m.Mean()) +
           ", peak " + RateText(m.Peak()) + ", " + std::to_string(m.Total()) + " bytes";
    if (ceiling > 0)
        out += ", " + Fixed(100 * LineShare(m.LastSecond(), ceiling), 1) + " % of the line";
    out += "\n";
}

void CheckLines(std::string& out, const TReportSide& side) {
    const TStreamCounts c = side.measure->Check().Counts();
    out += std::string(side.direction) + " as received (" + side.rxName + ")" +
           (side.open ? "" : ", closed") + ":\n";
    out += "  in order " + std::to_string(c.inOrder) + ", lost " + std::to_string(c.lost) +
           ", corrupted " + std::to_string(c.corrupted) + ", repeated " +
           std::to_string(c.repeated) + ", restarts " + std::to_string(c.restarts) + "\n";
    out += "  faults " + std::to_string(c.faults) + ", before the first lock " +
           std::to_string(c.unlocked) + ", not yet placed " + std::to_string(c.pending) + "\n";
    const TStreamFirstFault f = side.measure->Check().FirstFault();
    if (f.kind == TStreamFault::None)
        out += "  first fault: none\n";
    else
        out += "  first fault at byte " + std::to_string(f.offset) + ": " +
               Plural(f.bytes, "byte", "bytes") + " " + FaultKindText(f.kind) + "\n";
}

} // namespace

std::string Fixed1(double value) {
    return Fixed(value, 1);
}

std::string RateText(double bytesPerSecond) {
    if (!std::isfinite(bytesPerSecond) || bytesPerSecond < 0) bytesPerSecond = 0;
    if (bytesPerSecond < 1000) return Fixed(bytesPerSecond, 0) + " B/s";
    if (bytesPerSecond < 1e6) return Fixed(bytesPerSecond / 1e3, 1) + " kB/s";
    return Fixed(bytesPerSecond / 1e6, 2) + " MB/s";
}

std::string TxRunText(const char* name, const TTxRun& run) {
    return std::string(name) + ": " + Fixed(run.seconds, 1) + " s, " + std::to_string(run.bytes) +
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
    case TStreamFault::None:
        break;
    }
    return "";
}

std::string FirstFaultText(const char* name, const TStreamFirstFault& fault) {
    return std::string(name) + ": first fault at byte " + std::to_string(fault.offset) + ": " +
           Plural(fault.bytes, "byte", "bytes") + " " + FaultKindText(fault.kind);
}

std::string DirectionText(const char* name, bool open, const TSideMeasure& receiver) {
    std::string out = std::string(name) + " ";
    if (!open) return out + "–";
    out += RateText(receiver.Rx().LastSecond());
    const uint64_t bad = receiver.FaultyBytes();
    return out + (bad == 0 ? " ok" : " " + std::to_string(bad) + " bad");
}

std::string RateBrief(double bytesPerSecond) {
    if (!std::isfinite(bytesPerSecond) || bytesPerSecond < 0) bytesPerSecond = 0;
    if (bytesPerSecond < 1000) return Fixed(bytesPerSecond, 0);
    if (bytesPerSecond < 1e6) return Fixed(bytesPerSecond / 1e3, 1) + "k";
    return Fixed(bytesPerSecond / 1e6, 2) + "M";
}

std::string DirectionBrief(const char* to, bool open, const TSideMeasure& receiver) {
    std::string out = std::string("→") + to + " ";
    if (!open) return out + "–";
    out += RateBrief(receiver.Rx().LastSecond());
    const uint64_t bad = receiver.FaultyBytes();
    return out + (bad == 0 ? " ok" : " " + std::to_string(bad) + " bad");
}

std::string ThroughputReport(const TReportSide& com, const TReportSide& tcp, double ceiling,
                             uint32_t baudRate, double bitsPerCharacter) {
    std::string out = "Zembrak Tester throughput\n";
    out += "Serial line: " + std::to_string(baudRate) + " baud, " + Fixed(bitsPerCharacter, 1) +
           " bits a character, ceiling " + Fixed(ceiling, 0) + " B/s\n";
    out += "Rates:\n";
    RateLine(out, "TCP tx", tcp.measure->Tx(), 0);
    RateLine(out, "COM rx", com.measure->Rx(), ceiling);
    RateLine(out, "COM tx", com.measure->Tx(), ceiling);
    RateLine(out, "TCP rx", tcp.measure->Rx(), 0);
    CheckLines(out, com);
    CheckLines(out, tcp);
    return out;
}
