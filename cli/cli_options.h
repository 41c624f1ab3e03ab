// The runner's command line: what to test, how hard, how to report and what counts as a
// pass. Parsing is pure, so a table of command lines can check it.
#pragma once

#include "terms/run_terms.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A report the command line asks for: "--json" and its path ("-" for standard output).
struct TCliReportPath {
    std::string option, path;
};

struct TCliParse {
    enum TAction { Run, Help, Version, Usage } action = Run;
    // With Usage: what was read before the error, and the entries the whole line names as
    // far as they can be read.
    TRunOptions options;
    std::string error; // one line, for Usage
    // With Usage: every report path the line names, also past the error, so that the error
    // can be written into them.
    std::vector<TCliReportPath> reports;
};

TCliParse ParseCliOptions(int argc, char* const argv[]);

// Pure pieces of the parse, each false on text it does not take.
// why (when given) says what is wrong with a frame of the right shape that no UART does,
// such as 8N1.5.
bool ParseFrame(const std::string& text, TRunFrame& frame, std::string* why = nullptr);
bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port);
bool ParsePairSpec(const std::string& text, TRunPair& pair);
// "9600,115200" or "standard" (the settings dialog's rate table); a rate named twice is kept
// once, so a step is never run twice.
bool ParseRateList(const std::string& text, std::vector<uint32_t>& rates);
// "8N1,8E1,7O2"; a frame named twice is kept once, as a rate is.
bool ParseFrameList(const std::string& text, std::vector<TRunFrame>& frames,
                    std::string* why = nullptr);
// Why the counting pattern cannot cross a line so set, or empty when it can: its bytes use
// all 8 bits, and XON/XOFF flow control would take its 0x11 and 0x13 bytes as signals. A
// device that claims to take such a frame would still pass a stream it cannot carry.
std::string PatternBarrier(const TRunFrame& frame, TRunFlow flow);

// "o", "./o" and "a//o" are one file to the reports, as they are to the system.
bool SameReportPath(const std::string& a, const std::string& b);

std::string CliUsage();
