// The measurements in words, the same for the window, its log and a report: plain text with
// a full stop as the decimal mark whatever the locale.
#pragma once

#include "traffic/side_measure.h"
#include "traffic/stream_check.h"

#include <string>

// "512 B/s", "81.9 kB/s", "1.25 MB/s" (1 kB = 1000 bytes).
std::string RateText(double bytesPerSecond);
// A number with one decimal, "30.0".
std::string Fixed1(double value);
// "TCP tx: 30.0 s, 2457600 bytes, 81.9 kB/s"
std::string TxRunText(const char* name, const TTxRun& run);
// "COM rx: first fault at byte 123456: 3 bytes lost"
std::string FirstFaultText(const char* name, const TStreamFirstFault& fault);
// "lost", "corrupted", "repeated"; "" for none.
const char* FaultKindText(TStreamFault kind);
// "512", "81.9k", "1.25M": a rate in bytes per second where room is short.
std::string RateBrief(double bytesPerSecond);
// One direction in words: "TCP→COM 98.3 kB/s ok", "... 3 bad", or "TCP→COM –" while the
// receiving side is closed.
std::string DirectionText(const char* name, bool open, const TSideMeasure& receiver);
// The same for a status bar panel: "→COM 98.3k ok", "→COM 98.3k 3 bad", "→COM –".
std::string DirectionBrief(const char* to, bool open, const TSideMeasure& receiver);

struct TReportSide {
    const char* rxName;    // "COM rx"
    const char* direction; // "TCP→COM"
    bool open;
    const TSideMeasure* measure;
};

// The whole picture as plain text: the four counters' rates, the serial line's ceiling and
// each receiving side's stream check.
std::string ThroughputReport(const TReportSide& com, const TReportSide& tcp, double ceiling,
                             uint32_t baudRate, double bitsPerCharacter);
