// The one rule every face of the tester judges a direction by.
#include "traffic/verdict.h"

#include <doctest/doctest.h>

#include <string>

namespace {

// Feeds hand-built direction states to JudgeDirection and compares the kind of verdict, the faulty
// bytes and the fault events that come back. States start in State(), and each case then sets the
// fields that make it special. One state is often judged at several moments, because the same
// unarrived bytes are in flight while Live or Cut but missing once Final. The last case checks the
// wording shown for the verdicts.
constexpr int64_t kS = 1000000000;

// Derives locked from inOrder, so a case with bytes in order but the pattern lost again must reset
// it afterwards. Fields not set here, such as outstanding and waitedNanos, keep their defaults.
TDirectionState State(uint64_t sent, uint64_t received, uint64_t inOrder) {
    TDirectionState s;
    s.sent = sent;
    s.received = received;
    s.counts.inOrder = inOrder;
    s.locked = inOrder > 0;
    return s;
}

} // namespace

TEST_CASE("the verdict from what a receiving side knows") {
    struct TCase {
        const char* name;
        TDirectionState state;
        TJudgeMoment moment;
        TVerdictKind kind;
        uint64_t faulty;
    };
    TDirectionState clean = State(81920, 81920, 81920);
    TDirectionState idle = State(0, 0, 0);
    // Everything arrived, yet none of it was placed in the pattern, so the same 3244131 bytes are
    // both unlocked and outstanding. The verdict must count them once, as stray.
    TDirectionState garbled = State(3244131, 3244131, 0);
    garbled.counts.unlocked = 3244131;
    garbled.outstanding = 3244131;
    garbled.waitedNanos = 5 * kS;
    // Live, only the 100 junk bytes are faulty and the other 8092 may still come. Final adds those
    // as missing: 100 + 8092 = 8192.
    TDirectionState shortJunk = State(8192, 100, 0);
    shortJunk.counts.unlocked = 100;
    shortJunk.outstanding = 8192;
    TDirectionState swallowed = State(5000000, 0, 0);
    swallowed.outstanding = 5000000;
    // Differs from swallowed only in the wait: 3 s is past the 2 s limit, so the live verdict
    // turns from Ok to NothingArrives.
    TDirectionState swallowedLong = swallowed;
    swallowedLong.waitedNanos = 3 * kS;
    TDirectionState inFlight = State(81920, 40960, 40960);
    inFlight.outstanding = 40960;
    inFlight.waitedNanos = kS;
    // 81920 - 81917 = 3 lost and 81917 - 81916 = 1 corrupted, so 4 faulty bytes. The 2 in faults
    // counts events and stays out of that sum.
    TDirectionState dropsAndFlips = State(81920, 81917, 81916);
    dropsAndFlips.counts.lost = 3;
    dropsAndFlips.counts.corrupted = 1;
    dropsAndFlips.counts.faults = 2;
    TDirectionState brokenOff = State(81920, 81920, 40000);
    // State() set this true from the 40000 bytes in order. The pending 81920 - 40000 = 41920 bytes
    // then count as stray.
    brokenOff.locked = false;
    brokenOff.counts.pending = 41920;
    // A port gone at one end: what was cut off there is never overdue, and nothing is ok.
    const auto lost = [](TDirectionState s) {
        // Works on a copy, so clean, idle and the others can still be used unchanged in rows
        // without a lost port.
        s.portLost = true;
        return s;
    };
    TDirectionState cutOff = lost(State(81920, 8192, 8192));
    cutOff.outstanding = 73728;
    cutOff.waitedNanos = 5 * kS;
    // The last two rows show the precedence: faults that did arrive keep Bad or NoPattern even
    // when the port is lost.
    const TCase cases[] = {
        {"clean", clean, TJudgeMoment::Live, TVerdictKind::Ok, 0},
        {"clean, finished", clean, TJudgeMoment::Final, TVerdictKind::Ok, 0},
        {"idle", idle, TJudgeMoment::Live, TVerdictKind::Idle, 0},
        {"nothing sent, finished", idle, TJudgeMoment::Final, TVerdictKind::NothingArrives, 0},
        {"garbled", garbled, TJudgeMoment::Live, TVerdictKind::NoPattern, 3244131},
        {"garbled, finished", garbled, TJudgeMoment::Final, TVerdictKind::NoPattern, 3244131},
        {"a little junk so far", shortJunk, TJudgeMoment::Live, TVerdictKind::Bad, 100},
        {"a little junk, finished", shortJunk, TJudgeMoment::Final, TVerdictKind::NoPattern, 8192},
        {"swallowed, just sent", swallowed, TJudgeMoment::Live, TVerdictKind::Ok, 0},
        {"swallowed for 3 s", swallowedLong, TJudgeMoment::Live, TVerdictKind::NothingArrives,
         5000000},
        {"swallowed, finished", swallowed, TJudgeMoment::Final, TVerdictKind::NothingArrives,
         5000000},
        {"in flight through a slow bridge", inFlight, TJudgeMoment::Live, TVerdictKind::Ok, 0},
        {"in flight when the drain ended", inFlight, TJudgeMoment::Final, TVerdictKind::Bad, 40960},
        {"drops and flips", dropsAndFlips, TJudgeMoment::Live, TVerdictKind::Bad, 4},
        {"broken off for good", brokenOff, TJudgeMoment::Live, TVerdictKind::NoPattern, 41920},
        {"port lost, all arrived", lost(clean), TJudgeMoment::Live, TVerdictKind::PortLost, 0},
        {"port lost, all arrived, finished", lost(clean), TJudgeMoment::Final,
         TVerdictKind::PortLost, 0},
        {"port lost, nothing sent", lost(idle), TJudgeMoment::Live, TVerdictKind::PortLost, 0},
        {"port lost, the rest cut off", cutOff, TJudgeMoment::Live, TVerdictKind::PortLost, 0},
        {"port lost, the rest cut off, finished", cutOff, TJudgeMoment::Final,
         TVerdictKind::PortLost, 0},
        {"port lost, nothing came for 3 s", lost(swallowedLong), TJudgeMoment::Live,
         TVerdictKind::PortLost, 0},
        {"port lost after drops and flips", lost(dropsAndFlips), TJudgeMoment::Live,
         TVerdictKind::Bad, 4},
        {"port lost, garbled", lost(garbled), TJudgeMoment::Live, TVerdictKind::NoPattern, 3244131},
    };
    for (const TCase& c : cases) {
        CAPTURE(c.name);
        const TVerdict v = JudgeDirection(c.state, c.moment);
        CHECK(v.kind == c.kind);
        CHECK(v.faultyBytes == c.faulty);
        // What has not arrived is missing or in flight, and faulty only when missing.
        const uint64_t absent =
            c.state.outstanding > v.stray ? c.state.outstanding - v.stray : uint64_t(0);
        // Stray bytes did arrive though they may still be outstanding, so they are taken off
        // first. The guard matters for brokenOff, where nothing is outstanding but 41920 are
        // stray: the unsigned difference would wrap.
        CHECK(v.missing + v.inFlight == absent);
        CHECK(v.faultyBytes == v.lost + v.repeated + v.corrupted + v.stray + v.foreign + v.missing);
        // Idle counts as ok, but PortLost does not, even with no faulty bytes.
        CHECK(v.ok() == (c.kind == TVerdictKind::Ok || c.kind == TVerdictKind::Idle));
    }
}

TEST_CASE("fault events: the checker's breaks, and one per block of stray, foreign or missing "
          "bytes") {
    TDirectionState s = State(100000, 90000, 80000);
    s.counts.faults = 2;
    s.counts.unlocked = 12;
    s.counts.pending = 30;
    s.outstanding = 10000;
    // 2 breaks, plus one block for the 12 unlocked bytes and one for the 30 pending: each group is
    // rounded up to a block by itself.
    CHECK(JudgeDirection(s, TJudgeMoment::Live).faultEvents == 4);
    // 10000 bytes missing span two blocks.
    CHECK(JudgeDirection(s, TJudgeMoment::Final).faultEvents == 6);
    CHECK(JudgeDirection(s, TJudgeMoment::Final).stray == 42);
    // Cut short, they are in flight: no fault, nothing missing.
    CHECK(JudgeDirection(s, TJudgeMoment::Cut).faultEvents == 4);
    // The 42 stray bytes are among the outstanding ones, which leaves 9958.
    CHECK(JudgeDirection(s, TJudgeMoment::Cut).inFlight == 10000 - 42);
    // Set only now, so that the checks above see no foreign bytes. 20000 of them span three
    // blocks.
    s.foreign = 20000;
    CHECK(JudgeDirection(s, TJudgeMoment::Live).faultEvents == 4 + 3);
    // Foreign bytes are included in counts.inOrder and must come out of the verdict's figure, or
    // they would be both good and faulty.
    CHECK(JudgeDirection(s, TJudgeMoment::Live).inOrder == 80000 - 20000);
}

TEST_CASE("words") {
    CHECK(std::string(VerdictWord(TVerdictKind::NoPattern)) == "no pattern");
    CHECK(std::string(VerdictWord(TVerdictKind::NothingArrives)) == "nothing arrives");
    CHECK(std::string(VerdictWord(TVerdictKind::PortLost)) == "port lost");
    // Only fragments of the rule are looked for, so the text around them may change.
    CHECK(std::string(VerdictRule()).find("\"port lost\"") != std::string::npos);
    CHECK(std::string(VerdictRule()).find("2 s") != std::string::npos);
}
