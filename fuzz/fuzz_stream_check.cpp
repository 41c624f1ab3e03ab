// The stream checker over any received bytes, fed in any chunk sizes. Either the raw input is
// the stream, or the input edits a run of the counting pattern (skips, repeats, junk, flipped
// bytes, restarts), which reaches the locked states far more often than random bytes do.
// Every received byte is counted once; counts only grow; the result does not depend on how
// the stream was cut into feeds.
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "traffic/stream_check.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPositions = uint64_t(1) << 34;
constexpr size_t kMaxStream = 1 << 16;

uint8_t PatternByte(uint64_t position, const TPatternKey& key) {
    const uint32_t word = key.Word(static_cast<uint32_t>(position >> 2));
    return static_cast<uint8_t>(word >> (8 * (position & 3)));
}

// Layout: a start byte (low bit: the start position follows as 8 bytes), the number of edits,
// each an operation byte and a 16-bit argument (junk bytes follow their edit).
std::vector<uint8_t> EditedPattern(TFuzzInput& in, const TPatternKey& key) {
    std::vector<uint8_t> s;
    uint64_t position = in.Byte() & 1 ? in.U64() % kPositions : 0;
    const int edits = in.Byte() % 25;
    for (int e = 0; e < edits && s.size() < kMaxStream; ++e) {
        const uint8_t op = in.Byte() % 6;
        const uint16_t arg = in.U16();
        switch (op) {
        case 0: // pattern bytes
            for (size_t k = 0; k < arg % 4097 && s.size() < kMaxStream; ++k)
                s.push_back(PatternByte(position, key)), position = (position + 1) % kPositions;
            break;
        case 1: // positions skipped or repeated
            position = (position + kPositions + arg % 601 - 300) % kPositions;
            break;
        case 2: { // junk
            const std::string junk = in.Bytes(arg % 33);
            s.insert(s.end(), junk.begin(), junk.end());
            break;
        }
        case 3: // a sender restart
            position = 0;
            break;
        case 4: // a byte damaged on the line
            if (!s.empty()) s[arg % s.size()] ^= static_cast<uint8_t>(arg >> 8 | 1);
            break;
        default: // near the wrap of the 32-bit counter
            position = (kPositions - arg % 65) % kPositions;
            break;
        }
    }
    return s;
}

uint64_t Total(const TStreamCounts& c) {
    return c.inOrder + c.repeated + c.corrupted + c.unlocked + c.pending;
}

bool Same(const TStreamCounts& a, const TStreamCounts& b) {
    return a.inOrder == b.inOrder && a.corrupted == b.corrupted && a.lost == b.lost &&
           a.repeated == b.repeated && a.restarts == b.restarts && a.faults == b.faults &&
           a.unlocked == b.unlocked && a.pending == b.pending;
}

bool Same(const TStreamFirstFault& a, const TStreamFirstFault& b) {
    return a.kind == b.kind && a.offset == b.offset && a.bytes == b.bytes;
}

void CheckStep(const TStreamCheck& check, const TStreamCounts& before,
               const TStreamFirstFault& firstBefore, bool lockedBefore) {
    const TStreamCounts c = check.Counts();
    FUZZ_CHECK(Total(c) == check.Fed());
    // A new segment may take back the last bytes the old one counted (in order or repeated)
    // and count them again as its own, so only their sum never falls.
    FUZZ_CHECK(c.inOrder + c.repeated >= before.inOrder + before.repeated);
    FUZZ_CHECK(c.corrupted >= before.corrupted && c.lost >= before.lost);
    FUZZ_CHECK(c.restarts >= before.restarts && c.faults >= before.faults);
    // Once a lock has been seen, no byte is unlocked any more.
    if (lockedBefore) FUZZ_CHECK(c.unlocked == before.unlocked);
    if (check.Locked()) FUZZ_CHECK(c.pending == 0);
    const TStreamFirstFault first = check.FirstFault();
    FUZZ_CHECK((c.faults > 0) == (first.kind != TStreamFault::None));
    if (first.kind != TStreamFault::None) FUZZ_CHECK(first.offset < check.Fed());
    if (firstBefore.kind != TStreamFault::None) FUZZ_CHECK(Same(first, firstBefore));
}

} // namespace

// Layout: a mode byte (low bit: edited pattern, else a 16-bit length and the raw stream; next
// bit: under a secret key, whose seed and the sender's end follow as 8 bytes each), the
// stream's description, then the chunk sizes: a byte with the top bit set is a chunk of
// its low four bits, any other starts a 15-bit size up to 9000. When they run out, the rest
// of the stream goes in one feed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    std::vector<uint8_t> stream;
    const uint8_t mode = in.Byte();
    TPatternKey key;
    uint64_t sentEnd = 0;
    if (mode & 2) {
        key = TPatternKey::FromSeed(in.U64());
        sentEnd = in.U64() % (2 * kPositions);
    }
    if (mode & 1) {
        stream = EditedPattern(in, key);
    } else {
        const std::string raw = in.Bytes(in.U16());
        stream.assign(raw.begin(), raw.end());
    }

    TStreamCheck check;
    check.SetKey(key);
    check.SetSentEnd(sentEnd);
    bool everLocked = false;
    size_t at = 0;
    while (at < stream.size()) {
        size_t chunk = stream.size() - at;
        if (!in.Empty()) {
            const uint8_t b = in.Byte();
            chunk = std::min<size_t>(chunk, b & 0x80 ? b & 15 : ((b << 8) | in.Byte()) % 9001);
        }
        const TStreamCounts before = check.Counts();
        const TStreamFirstFault firstBefore = check.FirstFault();
        check.Feed(stream.data() + at, chunk);
        at += chunk;
        CheckStep(check, before, firstBefore, everLocked);
        everLocked = everLocked || check.Locked() || check.Counts().unlocked < check.Fed();
    }
    FUZZ_CHECK(check.Fed() == stream.size());

    TStreamCheck whole;
    whole.SetKey(key);
    whole.SetSentEnd(sentEnd);
    whole.Feed(stream.data(), stream.size());
    FUZZ_CHECK(Same(check.Counts(), whole.Counts()));
    FUZZ_CHECK(Same(check.FirstFault(), whole.FirstFault()));
    FUZZ_CHECK(check.Locked() == whole.Locked());

    check.Reset();
    FUZZ_CHECK(check.Fed() == 0 && Total(check.Counts()) == 0 && !check.Locked());
    check.Feed(stream.data(), stream.size());
    FUZZ_CHECK(Same(check.Counts(), whole.Counts()));
    return 0;
}
