// The measurements in words, the same for the window, its log and a report, with their
// numbers written by traffic/units.h.
#pragma once

#include "traffic/side_measure.h"
#include "traffic/stream_check.h"

#include <string>

// "TCP tx: 30.0 s, 2457600 bytes, 81.9 kB/s"
std::string TxRunText(const char* name, const TTxRun& run);
// "COM rx: first fault at byte 123456: 3 bytes lost"
std::string FirstFaultText(const char* name, const TStreamFirstFault& fault);
// The log's line when a receiving side's verdict first turns bad: the first fault as above,
// or "COM rx: no pattern in 24576 bytes", "COM rx: nothing arrives, 81920 bytes overdue",
// "COM rx: port lost, 8192 bytes sent not arrived".
std::string FirstBadText(const char* name, const TVerdict& verdict, const TStreamFirstFault& fault);
// "1002 B bad", "no pattern", "nothing arrives", "port lost", "ok": a verdict with its faulty
// bytes.
std::string VerdictText(const TVerdict& verdict);
// "lost", "corrupted", "repeated"; "" for none.
const char* FaultKindText(TStreamFault kind);
// One direction in words: "TCP→COM 98.3 kB/s ok", "TCP→COM 98.3 kB/s, 3 B bad",
// "TCP→COM 327.5 kB/s no pattern", or "TCP→COM –" while the receiving side is closed.
std::string DirectionText(const char* name, bool open, const TSideMeasure& receiver,
                          int64_t nowNanos);
// The same where room is short, as a status bar panel: the rate only while the direction is
// ok, the verdict in words otherwise: "→COM 98.3k/s ok", "→COM 4 B bad", "→COM no pattern",
// "→COM nothing arrives", "→COM idle", "→COM –".
std::string DirectionBrief(const char* to, bool open, const TSideMeasure& receiver,
                           int64_t nowNanos);
// The line after a transmit test stops: the run, then the direction it fed as received, at
// the receiving counter's mean, the figure the Throughput window's table and report give.
// "TCP tx: 30.0 s, 2457600 bytes, 81.9 kB/s; TCP→COM 81.9 kB/s ok"
std::string RunLineText(const char* name, const TTxRun& run, const char* direction,
                        bool receiverOpen, const TSideMeasure& receiver, int64_t nowNanos);

// The bytes queued between a direction's sender and its receiver and how long they take at
// the line's ceiling, beside latency so that a large latency explains itself:
// "49152 B, 0.49 s at the line", or "49152 B" without a ceiling.
std::string QueuedText(uint64_t bytes, double ceiling);
// Whether the serial side's counters, over a second or more, ran more than a few percent above
// the line's ceiling: a UART clock that runs fast, or a port that does not keep time at its rate.
bool SerialFasterThanLine(const TSideMeasure& com, double ceiling);
// What the user is told then, by the faster of the two counters; empty when neither is.
std::string SerialFasterThanLineText(const TSideMeasure& com, double ceiling);

struct TReportSide {
    const char* rxName;    // "COM rx"
    const char* direction; // "TCP→COM"
    bool open;
    const TSideMeasure* measure;
    bool sending = false; // this side's transmit test runs (and its port or link is open)
};

// A counter's figures as the Throughput window's table and its report give them. While the
// test that feeds the counter runs, its share of the line is the last second's, as live as
// the plot; once it has stopped, the mean's: the rate the run carried, which the saved page
// and the runner give too, not the 0 a second after the stop. No share without a ceiling.
struct TCounterFigures {
    double lastSecond = 0;
    double mean = 0;
    double peak = 0;
    double share = 0;
};
TCounterFigures CounterFigures(const TRateMeter& counter, double ceiling, bool fed);

// The whole picture as plain text: the four counters' rates, the serial line's ceiling and
// each receiving side's stream check, verdict and latency.
std::string ThroughputReport(const TReportSide& com, const TReportSide& tcp, double ceiling,
                             uint32_t baudRate, double bitsPerCharacter, int64_t nowNanos);
