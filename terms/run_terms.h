// The run's vocabulary: what a run measures (its pairs and their directions), over what line
// (frame, flow), how hard (pace) and through which steps (a sweep), with the words each of
// them has in the command line and the reports. Below the runner and the report alike, so
// both speak of one thing by one name.
#pragma once

#include "terms/word_table.h"
#include "traffic/startup_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// TcpRoundTrip and SerialRoundTrip are the one way a loopback plug's stream goes: out of a
// side and back into the same side.
enum class TRunDirection { Both, TcpToSerial, SerialToTcp, TcpRoundTrip, SerialRoundTrip };
enum class TRunPace { Window, Max };
using TRunFlow = TFlowControl;

// The serial frame as typed: "8N1", "7E2", "8N1.5".
struct TRunFrame {
    int dataBits = 8;
    char parity = 'N';  // N, E, O, M or S
    int stopHalves = 2; // stop bits times two: 2, 3 or 4
};

// A bridge has both sides; a loopback plug on the device's UART leaves only the TCP side,
// one on the PC's own port only the serial side.
enum class TRunMode { Bridge, LoopbackTcp, LoopbackSerial };

struct TRunPair {
    std::string serial; // as typed: a short name (ttyUSB0, COM5) or a path; empty without one
    std::string host;   // empty without a TCP side
    uint16_t port = 0;
    TRunMode mode = TRunMode::Bridge;
    bool HasSerial() const { return mode != TRunMode::LoopbackTcp; }
    bool HasTcp() const { return mode != TRunMode::LoopbackSerial; }
};

// A run through every rate and frame in turn, each step with both ends set anew.
struct TRunSweep {
    std::vector<uint32_t> rates;
    std::vector<TRunFrame> frames;
    bool failFast = false;
    // The device follows the settings by itself, so no RFC 2217 is needed to set it.
    bool deviceFollows = false;
};

struct TRunOptions {
    // Bridges and loopback plugs, in the order given.
    std::vector<TRunPair> pairs;
    uint32_t baud = 1000000;
    TRunFrame frame;
    TRunFlow flow = TRunFlow::RtsCts;
    // The TCP side is a Telnet client that sets the bridge's UART as the local port is set.
    bool rfc2217 = false;
    TRunDirection direction = TRunDirection::Both;
    double seconds = 10; // used when bytes is 0
    uint64_t bytes = 0;  // per direction; 0: run for seconds
    double interval = 1; // seconds between interval lines
    TRunPace pace = TRunPace::Window;
    uint64_t window = 0;  // bytes in flight at most; 0: about a second at the line's ceiling
    std::string jsonPath; // "-" for standard output
    std::string junitPath;
    std::string htmlPath;
    std::optional<double> minRate; // bytes per second received, each direction
    uint64_t maxFaults = 0;
    std::optional<double> maxLatencyMs;
    std::optional<TRunSweep> sweep;
    // Before streaming, small messages one at a time each way time what the bridge itself
    // adds (traffic/probe.h); probeOnly runs that alone. Empty sizes: the probe's own. The
    // runner's command line probes unless told not to; a report the window makes never did.
    bool probe = false;
    bool probeOnly = false;
    std::vector<uint32_t> probeSizes;
    int probeCount = 0; // messages of each size; 0: as many as the probe's share of the run holds
    std::optional<double> maxAddedLatencyMs;
};

// A direction has more spellings than a keyword: the short arrow of the runner's lines and
// tables ("tcp>serial") and the words of the HTML page ("TCP → serial"), all in its one row.
struct TDirectionWord {
    const char* text;
    TRunDirection value;
    bool typed;
    const char* arrow;
    const char* words;
};

// One word<->value table per keyword, as the settings dialog keeps its choices: the command
// line reads the words from it and the reports write them from it. Words a user does not
// type (the loopbacks' directions) are there for the reports alone.
inline constexpr TWord<TRunFlow> kFlowWords[] = {
    {"rtscts", TRunFlow::RtsCts}, {"xonxoff", TRunFlow::XonXoff}, {"none", TRunFlow::None}};
inline constexpr TDirectionWord kDirectionWords[] = {
    {"both", TRunDirection::Both, true, "both", "both"},
    {"tcp-to-serial", TRunDirection::TcpToSerial, true, "tcp>serial", "TCP → serial"},
    {"serial-to-tcp", TRunDirection::SerialToTcp, true, "serial>tcp", "serial → TCP"},
    {"tcp-round-trip", TRunDirection::TcpRoundTrip, false, "tcp loop", "TCP round trip"},
    {"serial-round-trip", TRunDirection::SerialRoundTrip, false, "serial loop",
     "serial round trip"}};
inline constexpr TWord<TRunPace> kPaceWords[] = {{"window", TRunPace::Window},
                                                 {"max", TRunPace::Max}};
inline constexpr TWord<TRunMode> kModeWords[] = {{"bridge", TRunMode::Bridge},
                                                 {"loopback-tcp", TRunMode::LoopbackTcp},
                                                 {"loopback-serial", TRunMode::LoopbackSerial}};

// The directions a bridge or plug is measured in under these options.
std::vector<TRunDirection> PairDirections(const TRunOptions& options, const TRunPair& pair);

std::string FrameText(const TRunFrame& frame);
// A direction's keyword, as --direction takes it and the JSON report writes it:
// "tcp-to-serial".
const char* DirectionName(TRunDirection direction);
// Its short arrow for the runner's lines and tables: "tcp>serial", "tcp loop".
const char* DirectionArrow(TRunDirection direction);
// Its words for a page: "TCP → serial", "TCP round trip".
const char* DirectionWords(TRunDirection direction);
const char* PaceName(TRunPace pace);
const char* FlowName(TRunFlow flow);
const char* ModeName(TRunMode mode); // "bridge", "loopback-tcp", "loopback-serial"

// The side a direction leaves from is the TCP side (TCP to serial, a TCP plug's round trip),
// and the side it arrives at (serial to TCP, the same round trip).
inline bool LeavesFromTcp(TRunDirection d) {
    return d == TRunDirection::TcpToSerial || d == TRunDirection::TcpRoundTrip;
}
inline bool ArrivesOnTcp(TRunDirection d) {
    return d == TRunDirection::SerialToTcp || d == TRunDirection::TcpRoundTrip;
}
