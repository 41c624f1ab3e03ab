// The rest rule against lines simulated in time: a line delivers the stream in lumps, pieces
// end at fixed places in it, and a reader reads at every lump unless it rests, and when its
// rest ends. A piece whose end was delivered while the reader rested is read late; on a line
// that keeps time none may be, and the rule has to count every one that is. A port may hold
// only so much: what the line brings beyond waits behind it, as in a tty's flip buffer or the
// timed line's FIFO, and a reader that lets it wait there falls behind the line.
#include "traffic/read_rest.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cstdint>
#include <deque>

namespace {

struct TLine {
    const char* name;
    double ceiling;    // what the reader's rule is told, bytes per second
    double rate;       // what the line delivers at, bytes per second
    int64_t lumpNanos; // the line hands over what came in each such span at once
    uint64_t piece;    // the pieces' size in the stream
    // Every this many lumps the line is held up for stallLumps and then delivers what it
    // owes at once, as a timed line whose thread was late does; 0 for never.
    int stallEvery;
    int stallLumps;
    // What the port's input holds; 0 for all the line brings.
    uint64_t hold = 0;
};

struct TOutcome {
    uint64_t lumps = 0;
    uint64_t reads = 0;
    uint64_t pieces = 0;
    uint64_t late = 0;         // pieces whose end was read after it was delivered
    uint64_t lateReads = 0;    // reads that brought any of them
    uint64_t lateTold = 0;     // what the rule counted
    uint64_t mostWaiting = 0;  // the most that ever waited behind a full port
    uint64_t waitingLumps = 0; // lumps after which bytes still waited there
};

TOutcome Simulate(const TLine& line, int64_t spanNanos) {
    TReadRest rule(line.ceiling);
    TOutcome o;
    double owed = 0;        // bytes the line has carried and not yet handed over
    uint64_t waiting = 0;   // carried bytes the full port had no room for
    uint64_t delivered = 0; // stream bytes handed to the port, read or not
    uint64_t readTo = 0;    // stream bytes read
    uint64_t nextEnd = line.piece;
    std::deque<int64_t> endsWaiting; // when each piece end delivered and not read came
    int64_t restUntil = 0;
    int stalled = 0;
    auto read = [&](int64_t now) {
        ++o.reads;
        const uint64_t got = delivered - readTo;
        readTo = delivered;
        uint32_t ended = 0;
        bool late = false;
        for (; !endsWaiting.empty(); endsWaiting.pop_front()) {
            ++ended;
            if (endsWaiting.front() < now) {
                ++o.late;
                late = true;
            }
        }
        o.pieces += ended;
        o.lateReads += late ? 1 : 0;
        const int64_t rest = rule.After(got, ended, nextEnd - readTo, now);
        restUntil = rest > 0 ? now + rest : 0;
    };
    for (int64_t k = 1; k * line.lumpNanos < spanNanos; ++k) {
        const int64_t t = k * line.lumpNanos;
        // Rests that end before this lump: the reader reads then.
        while (restUntil > 0 && restUntil < t)
            read(restUntil);
        owed += line.rate * double(line.lumpNanos) / 1e9;
        if (line.stallEvery > 0 && k % line.stallEvery == 0) stalled = line.stallLumps;
        if (stalled > 0) {
            --stalled;
            continue;
        }
        ++o.lumps;
        waiting += uint64_t(owed);
        owed -= double(uint64_t(owed));
        const uint64_t held = delivered - readTo;
        const uint64_t room = line.hold == 0 ? waiting : line.hold - std::min(line.hold, held);
        const uint64_t bytes = std::min(waiting, room);
        waiting -= bytes;
        delivered += bytes;
        o.mostWaiting = std::max(o.mostWaiting, waiting);
        o.waitingLumps += waiting > 0 ? 1 : 0;
        for (; nextEnd <= delivered; nextEnd += line.piece)
            endsWaiting.push_back(t);
        if (restUntil <= t) read(t);
    }
    o.lateTold = rule.LateEnds();
    return o;
}

constexpr int64_t kMs = 1'000'000;

} // namespace

TEST_CASE("a port rests while no piece can end, and says when one ended during a rest") {
    const TLine lines[] = {
        // 1000000 baud 8N1, a millisecond's worth at a time, pieces of 1 KB and of 25 KB.
        {"timed line, window-paced pieces", 100000, 100000, kMs, 1000, 0, 0},
        {"timed line, full-pace pieces", 100000, 100000, kMs, 25000, 0, 0},
        // The far end's clock 2 % fast: within the margin a UART allows.
        {"far clock 2 % fast", 100000, 102000, kMs, 1000, 0, 0},
        // 115200 baud, a 16550's FIFO of 14 bytes per interrupt, and one piece per 8 KiB.
        {"115200 baud in FIFO lumps", 11520, 11520, 1'215'000, 8192, 0, 0},
    };
    for (const TLine& line : lines) {
        CAPTURE(line.name);
        const TOutcome o = Simulate(line, 10'000 * kMs);
        REQUIRE(o.pieces > 5);
        CHECK(o.late == 0);
        CHECK(o.lateTold == 0);
        // The point of resting: far fewer reads than the line's lumps.
        CHECK(double(o.reads) < 0.6 * double(o.lumps));
    }
}

TEST_CASE("a port that delivers in lumps larger than the line's rate soon rests no more") {
    const TLine lines[] = {
        // A pty keeps no time: each piece arrives whole, far faster than the rate told, in one
        // lump or in two.
        {"pty, whole pieces at once", 100000, 800000, 10 * kMs, 8000, 0, 0},
        {"pty, pieces in two lumps", 100000, 800000, 5 * kMs, 8000, 0, 0},
        {"pty, pieces of 8 KiB in lumps of 4 KiB", 100000, 409600, 10 * kMs, 8192, 0, 0},
        // A timed line whose thread is late now and then and catches up in one lump, as a
        // USB adapter holding bytes for its latency timer also does. A rest that begins while
        // the line is held up must allow for the lump it owes.
        {"6 ms late every 200 ms", 100000, 100000, kMs, 2000, 200, 6},
        {"15 ms late every 100 ms, full-pace pieces", 100000, 100000, kMs, 25000, 100, 15},
        {"16 ms late every 37 ms", 100000, 100000, kMs, 5000, 37, 16},
        {"3 ms late every 23 ms", 100000, 100000, kMs, 1000, 23, 3},
    };
    for (const TLine& line : lines) {
        CAPTURE(line.name);
        const TOutcome o = Simulate(line, 10'000 * kMs);
        REQUIRE(o.pieces > 5);
        // Each late piece is counted (and one that came just as the rest ended may be too:
        // the rule cannot tell), and the lump learnt from it keeps it from happening again:
        // at most the first such lump costs late pieces.
        INFO("late ", o.late, " in ", o.lateReads, " reads of ", o.reads, ", ", o.pieces,
             " pieces");
        CHECK(o.lateTold >= o.late);
        CHECK(o.lateTold <= 3);
        CHECK(o.lateReads <= 1);
    }
}

TEST_CASE("a fast line's port is read before its input fills, at the top rates of the dialog") {
    // The timed line of the tests lets 2048 bytes wait in the receiving pty, and a tty's line
    // discipline holds 4095; 8N1 at each rate, a millisecond's worth at a time.
    constexpr uint64_t kTimedLineHolds = 2048;
    const TLine lines[] = {
        {"3000000 baud, window-paced pieces", 300000, 300000, kMs, 8192, 0, 0, kTimedLineHolds},
        {"3000000 baud, full-pace pieces", 300000, 300000, kMs, 75000, 0, 0, kTimedLineHolds},
        {"3000000 baud, far clock 2 % fast", 300000, 306000, kMs, 8192, 0, 0, kTimedLineHolds},
        {"3000000 baud, a tty's buffer", 300000, 300000, kMs, 8192, 0, 0, 4095},
        {"2500000 baud", 250000, 250000, kMs, 8192, 0, 0, kTimedLineHolds},
        {"2000000 baud", 200000, 200000, kMs, 8192, 0, 0, kTimedLineHolds},
        {"1500000 baud", 150000, 150000, kMs, 8192, 0, 0, kTimedLineHolds},
        {"1000000 baud", 100000, 100000, kMs, 25000, 0, 0, kTimedLineHolds},
    };
    for (const TLine& line : lines) {
        INFO(line.name);
        const TOutcome o = Simulate(line, 10'000 * kMs);
        REQUIRE(o.pieces > 5);
        INFO("most waiting ", o.mostWaiting, " B, after ", o.waitingLumps, " lumps of ", o.lumps);
        CHECK(o.mostWaiting == 0);
        CHECK(o.late == 0);
        CHECK(o.lateTold == 0);
        // Resting still pays at these rates.
        CHECK(double(o.reads) < 0.6 * double(o.lumps));
    }
}

TEST_CASE("a port that filled while the line was held up is read until it has caught up") {
    // The timed line's thread late at 3000000 baud: what it owes comes at once, more than the
    // port holds, and the rest waits behind it. The reader must take it before the next hold-up
    // piles more on, instead of resting as if the port had brought all there was.
    const TLine lines[] = {
        {"8 ms late every 100 ms", 300000, 300000, kMs, 8192, 100, 8, 2048},
        {"20 ms late every 60 ms", 300000, 300000, kMs, 75000, 60, 20, 2048},
        {"10 ms late every 30 ms", 300000, 300000, kMs, 8192, 30, 10, 2048},
    };
    for (const TLine& line : lines) {
        INFO(line.name);
        const TOutcome o = Simulate(line, 10'000 * kMs);
        REQUIRE(o.pieces > 5);
        const uint64_t stalls = 10'000 / uint64_t(line.stallEvery);
        const uint64_t owedAtOnce = uint64_t(line.rate / 1000) * uint64_t(line.stallLumps + 1);
        INFO("most waiting ", o.mostWaiting, " B, after ", o.waitingLumps, " lumps of ", o.lumps);
        // What one hold-up leaves waiting is never added to by the next, and is read within
        // the few lumps it takes the port to pass it on.
        CHECK(o.mostWaiting <= owedAtOnce);
        CHECK(o.waitingLumps <= stalls * (owedAtOnce / line.hold + 2));
    }
}

TEST_CASE("a line of no known rate never rests") {
    TReadRest rule(0);
    // Well past the reads that show a port's lumps, with a piece's end far off each time.
    for (int i = 0; i < 2 * TReadRest::kReadsBeforeRest; ++i)
        CHECK(rule.After(10, 0, 1'000'000, 1'000'000'000 + i * 1'000'000) == 0);
}

TEST_CASE("a rest is bounded and never taken for too little") {
    // 115200 baud, a millisecond's worth a read: the port takes far longer than any rest to
    // fill.
    TReadRest rule(11520);
    // The first reads only show how the port hands bytes over.
    int64_t t = 1'000'000'000;
    for (int i = 1; i < TReadRest::kReadsBeforeRest; ++i, t += 1'000'000)
        CHECK(rule.After(12, 0, 11520, t) == 0);
    // Nothing awaited, or a piece end within the first lump: no rest.
    CHECK(rule.After(12, 0, 0, t) == 0);
    CHECK(rule.After(12, 0, 10, t + 1'000'000) == 0);
    // A piece end a whole second of the line away: the longest rest, no more.
    CHECK(rule.After(12, 0, 11520, t + 2'000'000) == TReadRest::kLongestNanos);
}

TEST_CASE("a piece timed after a rest shortens the rests before pieces end, not before the "
          "port fills") {
    // 1000000 baud, a millisecond's worth a read, pieces far apart.
    TReadRest rule(100000);
    int64_t t = 1'000'000'000;
    for (int i = 1; i < TReadRest::kReadsBeforeRest; ++i, t += 1'000'000)
        CHECK(rule.After(100, 0, 100000, t) == 0);
    const int64_t first = rule.After(100, 0, 100000, t);
    REQUIRE(first > 0);
    // The read after it brings what the line carried meanwhile, and a piece's end with it.
    t += first;
    const uint64_t came = uint64_t(first / 10'000);
    const int64_t next = rule.After(came, 1, 100000, t);
    CHECK(rule.LateEnds() == 1);
    // All it brought is taken for a lump before the next piece's end...
    CHECK(rule.After(100, 0, came, t + 1'000'000) == 0);
    // ...but the port held no more than the line's rate brings, and rests as long as before.
    CHECK(next == first);
}
