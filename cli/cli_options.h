// The runner's command line: what to test, how hard, how to report and what counts as a
// pass. Parsing is pure, so a table of command lines can check it.
#pragma once

#include "traffic/startup_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// TcpRoundTrip and SerialRoundTrip are the one way a loopback plug's stream goes: out of a
// side and back into the same side.
enum class TCliDirection { Both, TcpToSerial, SerialToTcp, TcpRoundTrip, SerialRoundTrip };
enum class TCliPace { Window, Max };
using TCliFlow = TFlowControl;

// The serial frame as typed: "8N1", "7E2", "8N1.5".
struct TCliFrame {
    int dataBits = 8;
    char parity = 'N';  // N, E, O, M or S
    int stopHalves = 2; // stop bits times two: 2, 3 or 4
};

// A bridge has both sides; a loopback plug on the device's UART leaves only the TCP side,
// one on the PC's own port only the serial side.
enum class TCliMode { Bridge, LoopbackTcp, LoopbackSerial };

struct TCliPair {
    std::string serial; // as typed: a short name (ttyUSB0, COM5) or a path; empty without one
    std::string host;   // empty without a TCP side
    uint16_t port = 0;
    TCliMode mode = TCliMode::Bridge;
    bool HasSerial() const { return mode != TCliMode::LoopbackTcp; }
    bool HasTcp() const { return mode != TCliMode::LoopbackSerial; }
};

// A run through every rate and frame in turn, each step with both ends set anew.
struct TCliSweep {
    std::vector<uint32_t> rates;
    std::vector<TCliFrame> frames;
    bool failFast = false;
    // The device follows the settings by itself, so no RFC 2217 is needed to set it.
    bool deviceFollows = false;
};

struct TCliOptions {
    // Bridges and loopback plugs, in the order given.
    std::vector<TCliPair> pairs;
    uint32_t baud = 1000000;
    TCliFrame frame;
    TCliFlow flow = TCliFlow::RtsCts;
    // The TCP side is a Telnet client that sets the bridge's UART as the local port is set.
    bool rfc2217 = false;
    TCliDirection direction = TCliDirection::Both;
    double seconds = 10; // used when bytes is 0
    uint64_t bytes = 0;  // per direction; 0: run for seconds
    double interval = 1; // seconds between interval lines
    TCliPace pace = TCliPace::Window;
    uint64_t window = 0;  // bytes in flight at most; 0: about a second at the line's ceiling
    std::string jsonPath; // "-" for standard output
    std::string junitPath;
    std::string htmlPath;
    std::optional<double> minRate; // bytes per second received, each direction
    uint64_t maxFaults = 0;
    std::optional<double> maxLatencyMs;
    std::optional<TCliSweep> sweep;
};

// A report the command line asks for: "--json" and its path ("-" for standard output).
struct TCliReportPath {
    std::string option, path;
};

struct TCliParse {
    enum TAction { Run, Help, Version, Usage } action = Run;
    // With Usage: what was read before the error, and the entries the whole line names as
    // far as they can be read.
    TCliOptions options;
    std::string error; // one line, for Usage
    // With Usage: every report path the line names, also past the error, so that the error
    // can be written into them.
    std::vector<TCliReportPath> reports;
};

TCliParse ParseCliOptions(int argc, char* const argv[]);

// Pure pieces of the parse, each false on text it does not take.
// why (when given) says what is wrong with a frame of the right shape that no UART does,
// such as 8N1.5.
bool ParseFrame(const std::string& text, TCliFrame& frame, std::string* why = nullptr);
bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port);
bool ParsePairSpec(const std::string& text, TCliPair& pair);
// "9600,115200" or "standard" (the settings dialog's rate table); a rate named twice is kept
// once, so a step is never run twice.
bool ParseRateList(const std::string& text, std::vector<uint32_t>& rates);
// "8N1,8E1,7O2"; a frame named twice is kept once, as a rate is.
bool ParseFrameList(const std::string& text, std::vector<TCliFrame>& frames,
                    std::string* why = nullptr);
// The directions a bridge or plug is measured in under these options.
std::vector<TCliDirection> PairDirections(const TCliOptions& options, const TCliPair& pair);

// Why the counting pattern cannot cross a line so set, or empty when it can: its bytes use
// all 8 bits, and XON/XOFF flow control would take its 0x11 and 0x13 bytes as signals. A
// device that claims to take such a frame would still pass a stream it cannot carry.
std::string PatternBarrier(const TCliFrame& frame, TCliFlow flow);

// "o", "./o" and "a//o" are one file to the reports, as they are to the system.
bool SameReportPath(const std::string& a, const std::string& b);

std::string FrameText(const TCliFrame& frame);
// A direction's keyword, as --direction takes it and the JSON report writes it:
// "tcp-to-serial".
const char* DirectionName(TCliDirection direction);
// Its short arrow for the runner's lines and tables: "tcp>serial", "tcp loop".
const char* DirectionArrow(TCliDirection direction);
// Its words for a page: "TCP → serial", "TCP round trip".
const char* DirectionWords(TCliDirection direction);
const char* PaceName(TCliPace pace);
const char* FlowName(TCliFlow flow);
const char* ModeName(TCliMode mode); // "bridge", "loopback-tcp", "loopback-serial"

std::string CliUsage();
