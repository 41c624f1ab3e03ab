// How long a serial port's reader may leave its port unread without timing any piece late.
//
// A piece is timed when its last byte is read, so a reader that waits on its port wakes for
// every few bytes the line delivers (a millisecond's worth at a time from a USB adapter or a
// line that keeps time) although only the read that brings a piece's end times anything. A
// line delivers no more than its ceiling's bytes per second, plus what its driver hands over at
// once; so while the next piece's end is further away than the line can bring before the next
// wake, the port may rest, and its reader reads it once when the rest is over.
//
// What a port hands over at once is learnt from its reads: a read as bytes came brings one
// such lump, and no read may bring more than the line could have carried since the one before
// plus a lump. An adapter that holds bytes back (a USB adapter's latency timer) or a pty,
// which keeps no time, so rests less or not at all. Pieces timed by a read after a rest are
// counted all the same: each is timed at the read, late by at most the rest.
//
// A resting port must not fill, either: its input holds only so much for a reader that is
// away (kPortHoldsBytes), and beyond that the driver drops bytes or holds them where a read
// does not reach them at once. At 3000000 baud 2 KB come in under 7 ms, so a fast line
// rests for less than that, and a read that brought what the port holds is followed at once.
#pragma once

#include <atomic>
#include <cstdint>

class TReadRest {
public:
    // ceiling: the line's bytes per second (LineCeiling); 0 for a line of no known rate,
    // which never rests.
    explicit TReadRest(double ceiling);

    // After a read at nowNanos (MonoNanos) that brought got bytes and timed piecesEnded
    // pieces, and left toPieceEnd bytes before the end of the next piece awaited (0 when none
    // is awaited or the stream's place is not known): how long the port may rest, in
    // nanoseconds, 0 for not at all.
    int64_t After(uint64_t got, uint32_t piecesEnded, uint64_t toPieceEnd, int64_t nowNanos);

    // Pieces timed by a read after a rest; any thread may ask.
    uint64_t LateEnds() const { return lateEnds_.load(std::memory_order_relaxed); }

    // The longest rest: a port that went silent or hung up is looked at again this soon.
    static constexpr int64_t kLongestNanos = 20'000'000;
    // What is left for the wake after a rest: the loop's own lateness in waking.
    static constexpr int64_t kWakeSlackNanos = 500'000;
    // Shorter rests cost more than the wakes they save.
    static constexpr int64_t kShortestNanos = 1'000'000;
    // What a port's input is sure to hold for a reader that rests: Linux's tty hands a read
    // no more than its line discipline's 4095 bytes, many USB drivers hold the adapter back
    // once their 4 KiB are full, and the timed line of the tests lets 2048 wait in its pty.
    // Rests end before half of a tty's 4 KiB can have come, so a wake late by as long again
    // still finds room; a read that brought this much may have left bytes behind.
    static constexpr uint64_t kPortHoldsBytes = 2048;
    // Reads as bytes came before a first rest: a port shows how it hands bytes over first,
    // so that a pty's lumps are learnt before any piece could be late for them.
    static constexpr int kReadsBeforeRest = 16;

private:
    double perNano_ = 0; // the most bytes a nanosecond of the line carries
    double lump_ = 0;    // the most a read may bring at once, for timing pieces
    double burst_ = 0;   // the most a port took in beyond the line's rate, for its fill
    int64_t lastRead_ = 0;
    bool rested_ = false; // the last read asked for a rest, so this one is after it
    int eventReads_ = 0;  // reads as bytes came, up to kReadsBeforeRest
    std::atomic<uint64_t> lateEnds_{0};
};
