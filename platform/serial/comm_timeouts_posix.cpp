#include "platform/serial/comm_timeouts_posix.h"

namespace platform {

namespace {

// multiplier x count + constant with 32-bit operands is at most 2^64 - 2^32: it always
// fits in 64 bits unsigned.
uint64_t TotalMs(DWORD multiplier, DWORD count, DWORD constant) {
    return uint64_t(multiplier) * count + constant;
}

} // namespace

ReadPlan PlanRead(const COMMTIMEOUTS& t, DWORD count) {
    ReadPlan plan;
    const DWORD interval = t.ReadIntervalTimeout;
    const DWORD multiplier = t.ReadTotalTimeoutMultiplier;
    const DWORD constant = t.ReadTotalTimeoutConstant;
    if (interval == MAXDWORD && multiplier == 0 && constant == 0) {
        // Return at once with whatever is there.
        plan.totalMs = 0;
    } else if (interval == MAXDWORD && multiplier == MAXDWORD && constant > 0 &&
               constant < MAXDWORD) {
        // Return at once with what is there; if nothing, with the first byte(s) to arrive
        // within the constant.
        plan.firstByteOnly = true;
        plan.totalMs = constant;
    } else {
        if (multiplier || constant) plan.totalMs = TotalMs(multiplier, count, constant);
        // MAXDWORD outside the two combinations above is an interval of 49 days: none.
        if (interval && interval != MAXDWORD) plan.intervalMs = interval;
    }
    return plan;
}

std::optional<uint64_t> PlanWrite(const COMMTIMEOUTS& t, DWORD count) {
    if (!t.WriteTotalTimeoutMultiplier && !t.WriteTotalTimeoutConstant) return std::nullopt;
    return TotalMs(t.WriteTotalTimeoutMultiplier, count, t.WriteTotalTimeoutConstant);
}

std::optional<CommClock::time_point> AfterMs(CommClock::time_point t, uint64_t ms) {
    using Ns = CommClock::duration;
    // The room left up to the clock's last moment, in unsigned arithmetic so that the
    // difference itself cannot overflow.
    const uint64_t roomNs = uint64_t(CommClock::time_point::max().time_since_epoch().count()) -
                            uint64_t(t.time_since_epoch().count());
    constexpr uint64_t kNsPerMs = 1000000;
    if (ms > roomNs / kNsPerMs) return std::nullopt;
    return t + Ns(int64_t(ms * kNsPerMs));
}

std::optional<CommClock::time_point> ReadDeadline(const ReadPlan& plan, CommClock::time_point start,
                                                  bool anyByte, CommClock::time_point lastByte) {
    std::optional<CommClock::time_point> deadline;
    if (plan.totalMs) deadline = AfterMs(start, *plan.totalMs);
    // The interval timer runs only once the first byte is in.
    if (plan.intervalMs && anyByte) {
        const auto gap = AfterMs(lastByte, *plan.intervalMs);
        if (gap && (!deadline || *gap < *deadline)) deadline = gap;
    }
    return deadline;
}

} // namespace platform
