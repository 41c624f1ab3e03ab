// Checks a received byte stream against the counting pattern of the test blocks: little-endian
// 32-bit words, each one more than the last, wrapping from 0xFFFFFFFF to 0.
//
// The pattern is seen as one infinite byte sequence: the byte at position p is byte p mod 4 of
// the value the key gives stream word (p / 4) mod 2^32 (the word itself with the plain key),
// so positions repeat every 2^34 bytes. The stream is cut into segments, each a run of
// consecutive pattern bytes, with junk between them. Nothing comes before position 0: the
// trace back of a first lock stops there.
//
// Lock: twelve received bytes that read as three little-endian words u, u+1, u+2. Two words
// are not enough: the bytes of FFFFFFFF 00000000 01000000 read one byte late give 00FFFFFF,
// 01000000, a false pair. Three cannot fall at a wrong alignment, since reading across words
// steps by 2^8, 2^16 or 2^24 except at the one wrap. A locked segment is then traced back over
// the bytes before its twelve that still fit it (a start in the middle of a word, a restart
// whose first bytes happened to match the old run).
//
// Once locked, each byte must be the next pattern byte. At the first one that is not, the
// checker searches for the next lock, and then sets the new segment's start against the point
// where the old one broke off. Let j be the junk bytes between the two segments and D how far
// the pattern moved across them (new start position minus break position, taken the shorter
// way round the 2^34 positions):
// - the new segment starts at position 0 (value 0, first byte) and the move is not one the
//   junk explains: a restart, not a fault, unless restarts are not allowed (nobody started the
//   sender again), when it is judged as any other move;
// - D > j: D - j positions were lost, also when that is not a multiple of 4;
// - D < 0: the stream went back;
// - 0 <= D <= j: nothing was lost; the junk stood in for pattern bytes.
// The j junk bytes are corrupted in every case. This is the smallest explanation: junk is never
// also counted as lost, and an inserted byte is not taken for a repeat.
//
// The checker keeps a high-water mark: the furthest position the stream has reached. A byte at
// a position below it was seen before and is repeated, not in order, so in-order bytes are
// distinct positions; a jump counts as lost only the positions beyond the mark that no junk
// explains. A restart (when allowed) begins a new stream and so a new mark.
// Lost counts pattern positions; every received byte is counted exactly once as in order,
// repeated, corrupted, unlocked (before the first lock) or pending (after a fault, not yet
// explained).
#pragma once

#include "traffic/pattern_key.h"

#include <cstddef>
#include <cstdint>

// The checker finds Lost, Corrupted and Repeated; the measure of a direction, which knows what
// was sent, adds bytes ahead of the first lock that never led into the pattern (Outside) and
// pattern bytes that were never sent (NeverSent), and the verdict bytes sent that never arrived
// (NeverArrived).
enum class TStreamFault : uint8_t {
    None,
    Lost,
    Corrupted,
    Repeated,
    Outside,
    NeverSent,
    NeverArrived
};

struct TStreamCounts {
    uint64_t inOrder = 0; // distinct positions, each received once in order
    uint64_t corrupted = 0;
    uint64_t lost = 0;
    uint64_t repeated = 0; // received bytes at positions the stream had passed
    uint64_t restarts = 0;
    // Fault events: one per break in the pattern that was not a restart.
    uint64_t faults = 0;
    uint64_t unlocked = 0;
    uint64_t pending = 0;
};

// The first fault since Reset. offset is the byte index since Reset of the first byte that did
// not continue the pattern. A break that both skips or repeats positions and holds junk is
// reported as the jump; bytes is the size of that jump, or the junk bytes for Corrupted.
struct TStreamFirstFault {
    TStreamFault kind = TStreamFault::None;
    uint64_t offset = 0;
    uint64_t bytes = 0;
};

class TStreamCheck {
public:
    TStreamCheck();

    void Feed(const uint8_t* data, size_t size);
    // Back to the state of a new checker; whether restarts are allowed is kept.
    void Reset();
    // Whether a return to position 0 is a restart (the sender began again) or a repeat. Allowed
    // unless said otherwise.
    void AllowRestart(bool allowed) { restartAllowed_ = allowed; }
    // The key the sender fills its blocks with: positions are then the stream's own, byte 4n
    // being the first byte of stream word n. Plain unless said otherwise; kept by Reset.
    void SetKey(const TPatternKey& key) { key_ = key; }
    // Under a secret key: how far the sender's stream has gone, from its word 0, so that a
    // lock is taken only among the bytes it has sent. A counting stream the sender did not
    // make reads under the key as blocks scattered over all 2^34 positions; its pieces are
    // then no lock but bytes outside the pattern. Ignored under the plain key, whose stream
    // anyone can count.
    void SetSentEnd(uint64_t end) { sentEnd_ = end; }

    TStreamCounts Counts() const;
    TStreamFirstFault FirstFault() const { return firstFault_; }
    bool Locked() const { return locked_; }
    // While Locked(): the pattern position (modulo 2^34) the next byte should hold, so the
    // end of what has arrived can be set against what was sent.
    uint64_t Position() const { return position_; }
    // Once locked: the position after the last byte that arrived in order, locked or not.
    uint64_t Reached() const { return locked_ ? position_ : breakPosition_; }
    // Bytes fed since Reset.
    uint64_t Fed() const { return fed_; }
    // Once locked: the byte index after the last byte that arrived in order, where Reached()
    // stands.
    uint64_t ReachedOffset() const { return locked_ ? fed_ : searchStart_; }
    // Once locked: the pattern position (modulo 2^34) of the first byte of the first segment.
    bool EverLocked() const { return everLocked_; }
    uint64_t FirstPosition() const { return firstPosition_; }

private:
    static constexpr size_t kHistory = 64;

    uint8_t PatternByte(uint64_t position) const;
    // Whether three words read form a lock, and at which position.
    bool LockAt(uint32_t u0, uint32_t u1, uint32_t u2, uint64_t& position) const;
    // Whether these bytes from this position on lie among the bytes sent.
    bool WasSent(uint64_t position, uint64_t bytes) const;
    size_t RunLocked(const uint8_t* data, size_t size, size_t i);
    size_t RunSearch(const uint8_t* data, size_t size, size_t i);
    void TakeLock(uint64_t windowOffset, uint64_t position, size_t nextIndex);
    uint8_t ByteAt(uint64_t offset) const;
    void Remember(const uint8_t* data, size_t size);
    void Place(uint64_t from, uint64_t count);
    // Takes back the counting of the last count bytes of the segment that broke off.
    void Unplace(uint64_t count);

    // The feed in progress, so that bytes of it and of earlier feeds can be read by offset.
    const uint8_t* data_ = nullptr;
    uint64_t dataOffset_ = 0;
    uint8_t history_[kHistory] = {};
    size_t historySize_ = 0;

    uint64_t fed_ = 0;
    bool locked_ = false;
    bool everLocked_ = false;
    uint64_t position_ = 0;      // pattern position of the next byte while locked
    uint64_t searchStart_ = 0;   // offset of the first byte not yet accounted for
    uint64_t breakPosition_ = 0; // where the broken segment would have gone on at searchStart_
    uint64_t high_ = 0;          // the furthest position reached, as the next one after it
    uint64_t markRun_ = 0;       // in-order positions that run up to high_ without a gap
    uint64_t segmentBytes_ = 0;  // bytes of the segment under way, or the one that broke off
    uint64_t firstPosition_ = 0;
    bool restartAllowed_ = true;
    TPatternKey key_;
    uint64_t sentEnd_ = 0;

    TStreamCounts counts_;
    TStreamFirstFault firstFault_;
};
