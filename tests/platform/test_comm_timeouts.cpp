// COMMTIMEOUTS turned into deadlines, from tables, with the moments given by the test.
#include "platform/serial/comm_timeouts_posix.h"

#include <doctest/doctest.h>

#include <optional>

using platform::CommClock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// All ones stands for "no bound", so that a table row can hold plain integers. No expected bound
// in these tables collides with it: the largest, MAXDWORD * MAXDWORD + MAXDWORD, is 2^64 - 2^32.
constexpr uint64_t kNone = ~uint64_t(0);

// Turns a table value into the optional the plan holds, so one comparison checks both presence and
// amount. A 0 stays a real bound of zero milliseconds, which is a different expectation from
// kNone.
std::optional<uint64_t> Opt(uint64_t v) {
    return v == kNone ? std::nullopt : std::optional<uint64_t>(v);
}

// A start an hour after the clock's zero, as a steady clock reads on a machine that has run
// for a while.
const CommClock::time_point kStart = CommClock::time_point(seconds(3600));

} // namespace

TEST_CASE("read plans") {
    struct Case {
        const char* name;
        COMMTIMEOUTS t;
        DWORD count;
        uint64_t totalMs; // kNone: no total bound
        uint64_t intervalMs;
        bool firstByteOnly;
    };
    // The COMMTIMEOUTS fields stand in the order interval, read multiplier, read constant, write
    // multiplier, write constant. The total is multiplier * count + constant: the start-up row
    // gives 1 * 32769 + 10 = 32779. The products need 64 bits; in 32 they would wrap into short
    // waits.
    const Case cases[] = {
        {"all zero waits for the count", {0, 0, 0, 0, 0}, 100, kNone, kNone, false},
        {"return at once", {MAXDWORD, 0, 0, 0, 0}, 100, 0, kNone, false},
        {"first byte within the constant", {MAXDWORD, MAXDWORD, 40, 0, 0}, 100, 40, kNone, true},
        {"start-up values", {10, 1, 10, 1, 0}, 32769, 32779, 10, false},
        {"interval alone", {20, 0, 0, 0, 0}, 100, kNone, 20, false},
        {"constant alone", {0, 0, 500, 0, 0}, 100, 500, kNone, false},
        {"interval MAXDWORD with a total is no interval",
         {MAXDWORD, 2, 0, 0, 0},
         10,
         20,
         kNone,
         false},
        {"huge multiplier",
         {0, MAXDWORD, 0, 0, 0},
         32769,
         uint64_t(MAXDWORD) * 32769,
         kNone,
         false},
        {"every field at its largest but the interval",
         {0, MAXDWORD, MAXDWORD, 0, 0},
         MAXDWORD,
         uint64_t(MAXDWORD) * MAXDWORD + MAXDWORD,
         kNone,
         false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const platform::ReadPlan plan = platform::PlanRead(c.t, c.count);
        CHECK(plan.totalMs == Opt(c.totalMs));
        CHECK(plan.intervalMs == Opt(c.intervalMs));
        CHECK(plan.firstByteOnly == c.firstByteOnly);
    }
}

TEST_CASE("write plans") {
    struct Case {
        COMMTIMEOUTS t;
        DWORD count;
        uint64_t ms;
    };
    // A zero multiplier with a zero constant means no bound, not a bound of zero. Otherwise the
    // sum applies: 2 * 100 + 5 = 205. The read fields stay zero, since only the last two fields
    // matter to a write.
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, 8192, kNone},
        {{0, 0, 0, 1, 0}, 8192, 8192},
        {{0, 0, 0, 0, 30}, 8192, 30},
        {{0, 0, 0, 2, 5}, 100, 205},
        {{0, 0, 0, MAXDWORD, 0}, 8192, uint64_t(MAXDWORD) * 8192},
        {{0, 0, 0, MAXDWORD, MAXDWORD}, MAXDWORD, uint64_t(MAXDWORD) * MAXDWORD + MAXDWORD},
    };
    for (const Case& c : cases) {
        // These rows carry no name, so the count and the multiplier identify the one that failed.
        CAPTURE(c.count);
        CAPTURE(c.t.WriteTotalTimeoutMultiplier);
        CHECK(platform::PlanWrite(c.t, c.count) == Opt(c.ms));
    }
}

TEST_CASE("a bound beyond the clock's range is none, never a moment in the past") {
    const auto max = CommClock::time_point::max();
    struct Case {
        CommClock::time_point from;
        uint64_t ms;
        bool fits;
    };
    // The rows that divide by 1000000 take the clock's tick to be a nanosecond. Counted from the
    // clock's zero, the rounded-down quotient is the last whole millisecond that fits, and one
    // more does not. The rows near the maximum test the same edge from a late start: 5 ms lands
    // exactly on it, 6 ms passes it.
    const Case cases[] = {
        {kStart, 0, true},
        {kStart, 32779, true},
        // 2^32 - 1 ms per byte for 2148 bytes passes 2^63 ns.
        {kStart, uint64_t(MAXDWORD) * 2148, false},
        {kStart, uint64_t(MAXDWORD) * 32769, false},
        {kStart, ~uint64_t(0), false},
        {CommClock::time_point(), uint64_t(max.time_since_epoch().count()) / 1000000, true},
        {CommClock::time_point(), uint64_t(max.time_since_epoch().count()) / 1000000 + 1, false},
        {max - milliseconds(5), 5, true},
        {max - milliseconds(5), 6, false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.ms);
        const auto at = platform::AfterMs(c.from, c.ms);
        REQUIRE(at.has_value() == c.fits);
        if (at) {
            // A sum that wrapped would lie before its start, and a wait on it would end at once.
            CHECK(*at >= c.from);
            CHECK(std::chrono::duration_cast<milliseconds>(*at - c.from).count() == int64_t(c.ms));
        }
    }
}

TEST_CASE("read deadlines") {
    // Gives moments relative to kStart, so that the rows can use small numbers.
    const auto at = [](int ms) { return kStart + milliseconds(ms); };
    struct Case {
        const char* name;
        COMMTIMEOUTS t;
        DWORD count;
        bool anyByte;
        // Has no effect on the expected deadline when anyByte is false; those rows leave it 0.
        int lastByteMs; // after the start
        int deadlineMs; // after the start; -1: no deadline
    };
    // The deadline is the earlier of start + total and last byte + interval, and the interval
    // counts only once a byte has come. With {10, 1, 10} and 20 bytes the total is 30: a last byte
    // at 4 gives min(30, 14) = 14, one at 25 gives min(30, 35) = 30. A total beyond the clock's
    // range drops out, which leaves either no deadline or the interval's, 3 + 10 = 13.
    const Case cases[] = {
        {"all zero, nothing in", {0, 0, 0, 0, 0}, 10, false, 0, -1},
        {"all zero, bytes in", {0, 0, 0, 0, 0}, 10, true, 5, -1},
        {"return at once", {MAXDWORD, 0, 0, 0, 0}, 10, false, 0, 0},
        {"start-up values, nothing in", {10, 1, 10, 0, 0}, 20, false, 0, 30},
        {"start-up values, input pausing", {10, 1, 10, 0, 0}, 20, true, 4, 14},
        {"start-up values, the total comes first", {10, 1, 10, 0, 0}, 20, true, 25, 30},
        {"interval alone waits for the first byte", {20, 0, 0, 0, 0}, 10, false, 0, -1},
        {"interval alone, after a byte", {20, 0, 0, 0, 0}, 10, true, 7, 27},
        {"huge multiplier waits", {0, MAXDWORD, 0, 0, 0}, 32769, false, 0, -1},
        {"huge multiplier, the interval still ends it",
         {10, MAXDWORD, 0, 0, 0},
         32769,
         true,
         3,
         13},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const auto plan = platform::PlanRead(c.t, c.count);
        const auto deadline = platform::ReadDeadline(plan, kStart, c.anyByte, at(c.lastByteMs));
        // Only a negative value means no deadline; 0 is a real one, due at the start itself.
        if (c.deadlineMs < 0) {
            CHECK(!deadline.has_value());
        } else {
            REQUIRE(deadline.has_value());
            CHECK(*deadline == at(c.deadlineMs));
        }
    }
}
