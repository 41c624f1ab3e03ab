// What a run found, pair by pair and direction by direction: the one model that the text
// summary, the JSON report and the JUnit file are all written from.
#pragma once

#include "terms/run_terms.h"
#include "traffic/latency_stats.h"
#include "traffic/probe.h"
#include "traffic/stream_check.h"
#include "traffic/verdict.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What came of a run, a step of a sweep or a direction.
enum class TResult {
    Pass,
    Fail,
    // A step whose settings the local port or the device would not take, or that the
    // pattern cannot cross.
    Refused,
    Error,      // a set-up that failed otherwise; a sweep stops there
    NotRun,     // a step the sweep ended before: --fail-fast, an error, a signal
    Incomplete, // a run that has not finished (or was killed)
};

// "pass", "fail", "refused", "error", "not run", "incomplete".
const char* ResultWord(TResult result);

struct TIntervalReport {
    bool observed = true; // false: the runner was stopped (SIGSTOP) over this span
    double startS = 0;
    double endS = 0;
    uint64_t bytes = 0;
    double rate = 0; // bytes per second
    uint64_t faults = 0;
    std::optional<TLatencySummary> latency;
    // Of that latency, the part beyond the line's time for the bytes ahead (the bridge's).
    std::optional<TLatencySummary> bridgeLatency;
};

// How a sender's window came to its size.
enum class TWindowSizing {
    Given, // as asked for
    Found, // found during the run: the size it started with was enough
    Grown, // found during the run: grown to keep the line full
    Most,  // found during the run: grown to its most, about a second of the line
};

struct TDirectionReport {
    TRunDirection direction = TRunDirection::TcpToSerial;
    uint64_t sent = 0;
    uint64_t received = 0;
    // The mean over the measuring time, and the peak; both only when rateMeasured, which a
    // run shorter than the span a rate needs is not.
    double meanRate = 0;
    double peakRate = 0;
    bool rateMeasured = true;
    double measuringS = 0;
    // The mean is more than a few percent above the line's ceiling: the port does not keep time.
    bool fasterThanLine = false;
    uint64_t windowBytes = 0; // what the sender kept in flight at most
    TWindowSizing windowSizing = TWindowSizing::Given;
    double windowHeld = 0;  // the share of the sending time the window held the sender back
    double lineCeiling = 0; // bytes per second the serial frame allows
    std::optional<double> paceCeiling; // bytes per second the pacing allows
    // The verdict's counts: the same rule the window's panel and report use.
    TVerdictKind verdict = TVerdictKind::Idle;
    uint64_t inOrder = 0;
    uint64_t lost = 0; // pattern positions skipped
    uint64_t corrupted = 0;
    uint64_t repeated = 0;
    uint64_t stray = 0;        // bytes that never led into the pattern
    uint64_t foreign = 0;      // pattern bytes never sent, or arriving before they were
    uint64_t missingAtEnd = 0; // sent but not arrived when the drain ended
    uint64_t inFlight = 0;     // sent, not arrived, and still on their way (a run cut short)
    // With bytes missing at the end: how long before sending ended the stream had stood
    // still, and how long sending went on. A small window stops the sender soon after a
    // bridge stops passing, so few bytes go missing; the time tells the stop apart.
    double stoppedS = 0;
    double sendingS = 0;
    uint64_t faultyBytes = 0;
    uint64_t faults = 0; // breaks in the stream
    uint64_t restarts = 0;
    // Where the stream first broke: its position in the pattern, the bytes of that fault and
    // their kind.
    struct TFirstFault {
        uint64_t offset = 0;
        uint64_t bytes = 0;
        TStreamFault kind = TStreamFault::None;
    };
    std::optional<TFirstFault> firstFault;
    std::optional<TLatencySummary> latency;
    // Of each piece's latency, what is left beyond the line's time for the bytes it waited
    // behind in the sender's window and its own: the bridge's part, where the rest is the
    // tester's own queue. Only where the line's rate is known.
    std::optional<TLatencySummary> bridgeLatency;
    // Of those samples, the pieces timed at a read after the serial port rested, which was
    // to end before any piece could: late by at most the rest, never early.
    uint64_t latencyAfterRest = 0;
    std::vector<TLatencyBucket> latencyHistogram; // empty without samples
    std::vector<TIntervalReport> intervals;
    // The probe's figures, when it ran in this direction.
    std::optional<TProbeResult> probe;
    std::vector<std::string> failures; // criteria not met
    bool passed() const { return failures.empty(); }
    TResult result() const { return passed() ? TResult::Pass : TResult::Fail; }
};

struct TPairReport {
    std::string serial;
    std::string host;
    uint16_t port = 0;
    std::string error; // set up failed, or the pair ended early
    std::vector<TDirectionReport> directions;
    // With --rfc2217: the bridge's notices of line errors and modem-line changes.
    uint64_t lineStateNotices = 0;
    uint64_t modemStateNotices = 0;
    // With --rfc2217: the errors the bridge's UART saw (NOTIFY-LINESTATE), each kind counted;
    // any of them fails the direction whose bytes that UART received.
    struct TLineErrors {
        uint64_t overrun = 0, parity = 0, framing = 0, breaks = 0;
        uint64_t total() const { return overrun + parity + framing + breaks; }
    } lineErrors;
    // With --rfc2217: how often and how long the bridge asked for no data
    // (FLOWCONTROL-SUSPEND); nothing was sent meanwhile.
    uint64_t suspensions = 0;
    double suspendedS = 0;
    // Deviations from RFC 2217 the device showed and the runner accepted, each said once.
    std::vector<std::string> warnings;
    // The device undid its set-up mid-run (BINARY turned off): a set-up error.
    bool setupLost = false;
    TRunMode mode = TRunMode::Bridge;
    std::string name() const { return serial + "=" + host + ":" + std::to_string(port); }
    // "ttyV0 <-> 127.0.0.1:4001", "127.0.0.1:4001 <-> loopback plug", "ttyV0 <-> loopback plug".
    std::string title() const;
};

// One step of a sweep: the settings both ends were given and what came of them.
struct TStepReport {
    uint32_t baud = 0;
    TRunFrame frame;
    // Pass, Fail, Refused, Error or NotRun.
    TResult result = TResult::NotRun;
    std::string reason; // refused or error: the one line that says why
    double durationS = 0;
    bool interrupted = false;
    std::vector<TPairReport> pairs;
};

struct TRunReport {
    TRunOptions options;
    std::string startedUtc; // ISO 8601
    double durationS = 0;
    bool interrupted = false;
    int signal = 0; // the signal that interrupted the run
    bool setupFailed = false;
    // With setupFailed: the port or the device refused the line settings (the device by
    // answering another value), or the pattern cannot cross them at all.
    bool settingsRefused = false;
    // With setupFailed: the device spoke RFC 2217, then went silent, closed or answered
    // nonsense while being set. A fault of the device, not a setting it cannot do.
    bool deviceFault = false;
    std::vector<TPairReport> pairs;
    // A sweep's steps in the order run; pairs then holds the pairs of a step that could not be
    // set up, if any.
    std::vector<TStepReport> steps;
    int exitStatus = 0;
    // A pair's device undid its set-up mid-run: reported as a set-up error (exit status 2).
    bool setupLost = false;
    // The report a file holds while the run goes on: it has not finished (or was killed).
    bool unfinished = false;
};

// "2 overrun, 1 parity, 0 framing, 0 break".
std::string LineErrorsText(const TPairReport::TLineErrors& errors);

// The report of a run that has only begun: its options and pairs, nothing measured yet.
TRunReport StartedReport(const TRunOptions& options, const std::string& startedUtc);

// Checks every direction against its verdict and the options' criteria, fills in its
// failures and sets the exit status: 2 after a failed set-up, 1 when a direction failed, a
// pair ended with an error or the run was interrupted (it did not do what it was asked),
// otherwise 0.
void ApplyCriteria(TRunReport& report);

TResult RunResult(const TRunReport& report); // Pass, Fail, Error or Incomplete

// The exit status of a sweep: 2 when a step could not be set up for a reason other than
// refused settings, 1 when a step failed, the sweep was interrupted or every step was
// refused, otherwise 0. Refused steps alone do not fail it: the port or the device cannot
// do that frame, which is a finding, not a fault of the bridge.
void ApplySweepCriteria(TRunReport& report);
// Whether any report with loopbacks or steps is written: those take schema version 3.
bool NeedsSchema3(const TRunReport& report);
