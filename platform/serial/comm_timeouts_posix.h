// COMMTIMEOUTS as deadlines, worked out from the moments a call gives (its start, its last
// byte) and never from a clock of its own, so that a table of cases can check them without
// waiting.
#pragma once

#include "platform/win32_api.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

using CommClock = std::chrono::steady_clock;

// What bounds one ReadFile, in milliseconds.
struct ReadPlan {
    std::optional<uint64_t> totalMs;    // from the start of the call
    std::optional<uint64_t> intervalMs; // after the latest byte, once one is in
    bool firstByteOnly = false;         // the call ends as soon as it holds any byte
};

ReadPlan PlanRead(const COMMTIMEOUTS& t, DWORD count);

// The bound on one WriteFile of count bytes, in milliseconds; none when both write fields
// are zero.
std::optional<uint64_t> PlanWrite(const COMMTIMEOUTS& t, DWORD count);

// The moment ms after t. None when that lies beyond what the clock can hold (the clock
// counts nanoseconds in 64 bits, some 292 years): such a bound is never reached, so the
// caller waits without one.
std::optional<CommClock::time_point> AfterMs(CommClock::time_point t, uint64_t ms);

// When a read that started at start gives up if no further byte comes; none while it
// waits for bytes without a bound.
std::optional<CommClock::time_point> ReadDeadline(const ReadPlan& plan, CommClock::time_point start,
                                                  bool anyByte, CommClock::time_point lastByte);

} // namespace platform
