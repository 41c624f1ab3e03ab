// The one rule that turns what a receiving side knows into faulty bytes and a verdict. The
// window's panel, tables, report and log lines and every report of the runner judge a
// direction with it and nothing else.
#pragma once

#include "traffic/stream_check.h"
#include "traffic/test_block.h"

#include <cstdint>

// A stream that has shown this much without ever leading into the pattern carries none:
// three blocks, far more than the twelve bytes a lock needs, so no split read trips it.
constexpr uint64_t NoPatternBytes = 3 * TestBlockBytes;
// Sent bytes that have waited this long with nothing arriving are overdue. A bridge that
// buffers (ser2net holds tens of kilobytes) still moves the stream on well within it.
constexpr int64_t OverdueNanos = 2'000'000'000;

struct TDirectionState {
    uint64_t sent = 0;     // bytes the sending side's port or socket took
    uint64_t received = 0; // bytes read at the receiving side
    TStreamCounts counts;
    // Pattern bytes that arrived beyond anything sent at the time (in counts.inOrder too).
    uint64_t foreign = 0;
    bool locked = false;      // the checker follows the pattern right now
    uint64_t outstanding = 0; // pattern bytes sent and not yet accounted for here
    int64_t waitedNanos = 0;  // how long they have waited with nothing arriving
    // They wait while the stream crawls: overdue, however recently a byte came.
    bool crawling = false;
    // The port at the sending or the receiving end is gone (a device unplugged): the stream
    // was cut there, outside the bridge.
    bool portLost = false;
};

enum class TJudgeMoment {
    Live,  // while the test runs: bytes in flight are not faults until overdue
    Final, // after the drain: whatever has not arrived is missing
    Cut,   // a run cut short before its drain ended: what has not arrived is still in flight
};

enum class TVerdictKind { Idle, Ok, Bad, NoPattern, NothingArrives, PortLost };

struct TVerdict {
    TVerdictKind kind = TVerdictKind::Idle;
    uint64_t inOrder = 0;
    uint64_t lost = 0;
    uint64_t repeated = 0;
    uint64_t corrupted = 0;
    uint64_t stray = 0;    // bytes that never led into the pattern: before a lock, after a break
    uint64_t foreign = 0;  // pattern bytes that were never sent, or came before they were
    uint64_t missing = 0;  // sent, overdue and not arrived
    uint64_t inFlight = 0; // sent, not arrived, and not yet overdue
    uint64_t faultyBytes = 0;
    // Faults: each break in the stream (bytes lost, repeated or spoilt at one place), and each
    // block's worth, or less, of bytes that are missing, foreign or outside the pattern. So a
    // criterion that allows a few faults never lets much of a stream go missing.
    uint64_t faultEvents = 0;
    bool ok() const { return kind == TVerdictKind::Ok || kind == TVerdictKind::Idle; }
};

TVerdict JudgeDirection(const TDirectionState& state, TJudgeMoment moment);

// "idle", "ok", "bad", "no pattern", "nothing arrives", "port lost".
const char* VerdictWord(TVerdictKind kind);
// The rule in a few plain sentences, for a tooltip or a report's footnote.
const char* VerdictRule();
