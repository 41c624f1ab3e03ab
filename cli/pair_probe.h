// The probe's I/O on a pair that is set up and not yet streaming: each message written at
// one end and read at the other by a read that wakes at its first byte (the port's own
// timeouts, poll on the socket), on the probing thread itself, so that no read rest, pacing
// tick or hand-off between threads is in what it times.
#pragma once

#include "net/TcpClient.h"
#include "net/rfc2217_session.h"
#include "serial/ComPort.h"
#include "terms/run_terms.h"
#include "traffic/probe.h"

#include <atomic>
#include <string>
#include <vector>

// A pair's ends as the probe uses them; a side the pair lacks is null. With rfc, the TCP
// side's payload goes through the session, which escapes 0xFF, and never straight to the
// client.
struct TProbeEnds {
    TComPort* port = nullptr;
    TTcpClient* client = nullptr;
    zt_net::TRfc2217Session* rfc = nullptr;
    std::string device; // the port's name as typed, for the words
};

struct TProbePlan {
    std::vector<uint32_t> sizes;
    int count = 0;
    double ceiling = 0; // bytes per second of the line (LineCeiling)
};

// The plan of a run: its sizes (the probe's own when none are given) and how many of each.
TProbePlan ProbePlanOf(const TRunOptions& options, double ceiling, int directions);

// Sends the plan's messages one at a time in direction d, each once the one before arrived
// whole, and times them. The first message that does not arrive whole and exact within its
// bound, or bytes that come between messages, end the probe of d with a failure. A stop
// ends it at once, with what was timed so far.
TProbeResult ProbeDirection(const TProbeEnds& ends, TRunDirection d, const TProbePlan& plan,
                            const std::atomic<int>& stop);
