#include "traffic/stream_check.h"
#include "traffic/test_block.h"

#include <doctest/doctest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// 2^32 words of 4 bytes each.
constexpr uint64_t kWrap = uint64_t(1) << 34; // pattern positions before they repeat

uint8_t PatternAt(uint64_t position, const TPatternKey& key) {
    const uint32_t word = key.Word(static_cast<uint32_t>(position >> 2));
    return static_cast<uint8_t>(word >> (8 * (position % 4)));
}

// A received stream built from runs of the pattern (by byte position) and junk.
struct TStream {
    std::vector<uint8_t> bytes;
    TPatternKey key;

    TStream() = default;
    explicit TStream(const TPatternKey& k) : key(k) {}
    TStream& Run(uint64_t from, uint64_t count) {
        for (uint64_t p = from; p < from + count; ++p)
            bytes.push_back(PatternAt(p % kWrap, key));
        return *this;
    }
    TStream& Junk(std::initializer_list<uint8_t> junk) {
        bytes.insert(bytes.end(), junk);
        return *this;
    }
    TStream& Flip(size_t offset) {
        bytes.at(offset) ^= 0xFF;
        return *this;
    }
};

// A case names only the counts that are not zero; the others are still checked, against 0.
struct TExpected {
    uint64_t inOrder = 0, corrupted = 0, lost = 0, repeated = 0, restarts = 0, faults = 0,
             unlocked = 0, pending = 0;
    TStreamFault kind = TStreamFault::None;
    uint64_t offset = 0, bytes = 0;
};

void CheckResult(const TStreamCheck& check, const TExpected& want) {
    const TStreamCounts c = check.Counts();
    CHECK(c.inOrder == want.inOrder);
    CHECK(c.corrupted == want.corrupted);
    CHECK(c.lost == want.lost);
    CHECK(c.repeated == want.repeated);
    CHECK(c.restarts == want.restarts);
    CHECK(c.faults == want.faults);
    CHECK(c.unlocked == want.unlocked);
    CHECK(c.pending == want.pending);
    CHECK(c.inOrder + c.repeated + c.corrupted + c.unlocked + c.pending == check.Fed());
    const TStreamFirstFault first = check.FirstFault();
    CHECK(first.kind == want.kind);
    if (want.kind != TStreamFault::None) {
        CHECK(first.offset == want.offset);
        CHECK(first.bytes == want.bytes);
    }
}

// The last piece is cut to what is left. chunk must not be 0, or the loop would never advance.
void FeedInChunks(TStreamCheck& check, const std::vector<uint8_t>& bytes, size_t chunk) {
    for (size_t at = 0; at < bytes.size(); at += chunk)
        check.Feed(bytes.data() + at, std::min(chunk, bytes.size() - at));
}

struct TCase {
    const char* name;
    TStream stream;
    TExpected want;
};

// Around offset 20000 the pattern reads word 5000 = 0x1388, so a break there shows at once
// unless the run after it starts with the same byte.
std::vector<TCase> Cases() {
    using K = TStreamFault;
    std::vector<TCase> cases;
    auto add = [&](const char* name, TStream stream, TExpected want) {
        cases.push_back({name, std::move(stream), want});
    };
    add("clean from 0", TStream().Run(0, 40000), {.inOrder = 40000});
    for (uint64_t gap : {1, 2, 3, 4}) {
        add("gap", TStream().Run(0, 20000).Run(20000 + gap, 20000),
            {.inOrder = 40000,
             .lost = gap,
             .faults = 1,
             .kind = K::Lost,
             .offset = 20000,
             .bytes = gap});
    }
    // Word 5000 + 2048 has the same low byte, so the break shows one byte later.
    add("gap of a block", TStream().Run(0, 20000).Run(20000 + 8192, 20000),
        {.inOrder = 40000,
         .lost = 8192,
         .faults = 1,
         .kind = K::Lost,
         .offset = 20001,
         .bytes = 8192});
    add("corrupted byte", TStream().Run(0, 40000).Flip(20002),
        {.inOrder = 39999,
         .corrupted = 1,
         .faults = 1,
         .kind = K::Corrupted,
         .offset = 20002,
         .bytes = 1});
    // The untouched byte between the flipped ones is junk too: no lock fits in between.
    add("corrupted word", TStream().Run(0, 40000).Flip(20000).Flip(20001).Flip(20003),
        {.inOrder = 39996,
         .corrupted = 4,
         .faults = 1,
         .kind = K::Corrupted,
         .offset = 20000,
         .bytes = 4});
    add("inserted junk", TStream().Run(0, 20000).Junk({0xAA, 0xAA, 0xAA}).Run(20000, 20000),
        {.inOrder = 40000,
         .corrupted = 3,
         .faults = 1,
         .kind = K::Corrupted,
         .offset = 20000,
         .bytes = 3});
    add("junk and a gap", TStream().Run(0, 20000).Junk({0xAA, 0xAA}).Run(20005, 20000),
        {.inOrder = 40000,
         .corrupted = 2,
         .lost = 3,
         .faults = 1,
         .kind = K::Lost,
         .offset = 20000,
         .bytes = 3});
    // Blocks 0 and 1, then block 1 again: word 2048 and word 4096 share their low byte.
    add("repeated block", TStream().Run(0, 16384).Run(8192, 24000),
        {.inOrder = 32192,
         .repeated = 8192,
         .faults = 1,
         .kind = K::Repeated,
         .offset = 16385,
         .bytes = 8192});
    add("restart", TStream().Run(0, 20000).Run(0, 20000), {.inOrder = 40000, .restarts = 1});
    // The restart's first byte, 0, is also the byte the old run expected next.
    add("restart fitting the old run", TStream().Run(0, 16384).Run(0, 20000),
        {.inOrder = 36384, .restarts = 1});
    add("restart after a start elsewhere", TStream().Run(4000000, 20000).Run(0, 20000),
        {.inOrder = 40000, .restarts = 1});
    add("restart of a block's tail is a repeat", TStream().Run(0, 20000).Run(4, 20000),
        {.inOrder = 20004,
         .repeated = 19996,
         .faults = 1,
         .kind = K::Repeated,
         .offset = 20000,
         .bytes = 19996});
    // Back 10000, then forward again over positions already seen: nothing lost, and the bytes
    // between are repeats however the stream comes back.
    add("a repeat that breaks off before the mark",
        TStream().Run(0, 20000).Run(10000, 5000).Run(20000, 20000),
        {.inOrder = 40000,
         .repeated = 5000,
         .faults = 1,
         .kind = K::Repeated,
         .offset = 20000,
         .bytes = 10000});
    add("start in a word", TStream().Run(2, 40000), {.inOrder = 40000});
    add("start value not zero", TStream().Run(4ull * 0x12345678 + 3, 40000), {.inOrder = 40000});
    add("wrap to 0", TStream().Run(kWrap - 20000, 40000), {.inOrder = 40000});
    // Read one byte late, FFFFFFFF 00000000 01000000 looks like the pair 00FFFFFF 01000000.
    // Nothing comes before position 0, so the lock does not reach back over the wrap to the
    // last bytes of FFFFFFFF: a stream joined exactly 2^34 bytes in reads as one that came
    // with bytes ahead of it, a far likelier thing.
    add("start one byte into FFFFFFFF", TStream().Run(kWrap - 3, 40000),
        {.inOrder = 39997, .unlocked = 3});
    // A UART's glitch at power-up, or a device's own bytes before it passes the stream on.
    add("a stray 0xFF ahead of the stream", TStream().Junk({0xFF}).Run(0, 40000),
        {.inOrder = 40000, .unlocked = 1});
    add("FF FF FF FF ahead of the stream", TStream().Junk({0xFF, 0xFF, 0xFF, 0xFF}).Run(0, 40000),
        {.inOrder = 40000, .unlocked = 4});
    // A stream that broke off near the wrap may be traced back over it when it locks again.
    add("a gap just before the wrap", TStream().Run(kWrap - 20000, 19000).Run(kWrap - 3, 20003),
        {.inOrder = 39003,
         .lost = 997,
         .faults = 1,
         .kind = K::Lost,
         .offset = 19000,
         .bytes = 997});
    add("corrupted byte at the wrap", TStream().Run(kWrap - 20000, 40000).Flip(19999),
        {.inOrder = 39999,
         .corrupted = 1,
         .faults = 1,
         .kind = K::Corrupted,
         .offset = 19999,
         .bytes = 1});
    add("junk before the lock", TStream().Junk({0xAA, 0x55, 0xAA, 0x55, 0xAA}).Run(100, 40000),
        {.inOrder = 40000, .unlocked = 5});
    add("only junk", TStream().Junk({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), {.unlocked = 13});
    add("junk at the end", TStream().Run(0, 20000).Junk({0xAA, 0xAA, 0xAA, 0xAA, 0xAA}),
        {.inOrder = 20000, .pending = 5});
    add("two faults", TStream().Run(0, 20000).Run(20002, 20000).Flip(30000),
        {.inOrder = 39999,
         .corrupted = 1,
         .lost = 2,
         .faults = 2,
         .kind = K::Lost,
         .offset = 20000,
         .bytes = 2});
    return cases;
}

} // namespace

TEST_CASE("each stream in one read, then byte by byte") {
    for (const TCase& c : Cases()) {
        CAPTURE(std::string(c.name));
        TStreamCheck whole;
        whole.Feed(c.stream.bytes.data(), c.stream.bytes.size());
        CheckResult(whole, c.want);
        TStreamCheck bytewise;
        FeedInChunks(bytewise, c.stream.bytes, 1);
        CheckResult(bytewise, c.want);
    }
}

// One stream with every kind of break, longer than the largest read, cut into reads of every
// size the receive buffers allow.
TEST_CASE("reads of every size from 1 to 32769 give the same counts") {
    const TStream stream = TStream()
                               .Junk({0xAA, 0x55, 0xAA})
                               .Run(4ull * 1000 + 1, 30000)    // starts in a word
                               .Run(4ull * 1000 + 30004, 9000) // gap of 3
                               .Flip(20000)                    // a corrupted byte
                               .Run(0, 30000)                  // restart
                               .Run(21000, 30000);             // back 9000
    const TExpected want{.inOrder = 89999,
                         .corrupted = 1,
                         .lost = 3,
                         .repeated = 9000,
                         .restarts = 1,
                         .faults = 3,
                         .unlocked = 3,
                         .kind = TStreamFault::Corrupted,
                         .offset = 20000,
                         .bytes = 1};
    REQUIRE(stream.bytes.size() > 32769 * 3);
    TStreamCheck check;
    for (size_t chunk = 1; chunk <= 32769; ++chunk) {
        CAPTURE(chunk);
        check.Reset();
        FeedInChunks(check, stream.bytes, chunk);
        CheckResult(check, want);
        if (check.Counts().inOrder != want.inOrder) break; // one report, not 32769
    }
}

// The runner never starts its sender again: a stream that returns to word 0 is a device
// replaying, not a new test.
TEST_CASE("without restarts a return to word 0 is a repeat") {
    const TStream stream = TStream().Run(0, 20000).Run(0, 20000).Run(20000, 100);
    TStreamCheck check;
    check.AllowRestart(false);
    check.Feed(stream.bytes.data(), stream.bytes.size());
    CheckResult(check, {.inOrder = 20100,
                        .repeated = 20000,
                        .faults = 1,
                        .kind = TStreamFault::Repeated,
                        .offset = 20000,
                        .bytes = 20000});
    check.Reset();
    check.Feed(stream.bytes.data(), stream.bytes.size());
    CHECK(check.Counts().restarts == 0);
}

TEST_CASE("Reset starts a new run") {
    const TStream faulty = TStream().Run(0, 20000).Run(20004, 100);
    TStreamCheck check;
    check.Feed(faulty.bytes.data(), faulty.bytes.size());
    REQUIRE(check.FirstFault().kind == TStreamFault::Lost);
    check.Reset();
    CHECK(check.Fed() == 0);
    CHECK(!check.Locked());
    // Starts at position 8, which would be a jump back if the earlier run were still remembered.
    const TStream clean = TStream().Run(8, 1000);
    check.Feed(clean.bytes.data(), clean.bytes.size());
    CheckResult(check, {.inOrder = 1000});
    CHECK(check.Locked());
}

TEST_CASE("the lock needs three words") {
    // Words 10, 11 and 12. With 11 bytes the third word is incomplete and the bytes count as
    // unlocked; the twelfth byte completes it and moves all 12 to inOrder.
    const TStream stream = TStream().Run(40, 12);
    TStreamCheck check;
    check.Feed(stream.bytes.data(), 11);
    CHECK(!check.Locked());
    CHECK(check.Counts().unlocked == 11);
    check.Feed(stream.bytes.data() + 11, 1);
    CHECK(check.Locked());
    CheckResult(check, {.inOrder = 12});
}

// Under a secret key the blocks begin at values only the key knows; the checker follows the
// stream by its words all the same, and a counting stream from 0 that nobody sent breaks at
// every block boundary.
TEST_CASE("a secret key") {
    const TPatternKey key = TPatternKey::FromSeed(0x5EED);
    using K = TStreamFault;
    const TCase cases[] = {
        {"clean from 0", TStream(key).Run(0, 100000), {.inOrder = 100000}},
        {"joined mid-stream", TStream(key).Run(4ull * 123456789 + 2, 100000), {.inOrder = 100000}},
        {"a stray byte ahead",
         TStream(key).Junk({0x00}).Run(0, 100000),
         {.inOrder = 100000, .unlocked = 1}},
        // Every block begins at a multiple of 2048, whose low byte is 0: the break shows one
        // byte into the block.
        {"a block lost",
         TStream(key).Run(0, 16384).Run(24576, 40000),
         {.inOrder = 56384,
          .lost = 8192,
          .faults = 1,
          .kind = K::Lost,
          .offset = 16385,
          .bytes = 8192}},
        {"a block repeated",
         TStream(key).Run(0, 16384).Run(8192, 40000),
         {.inOrder = 48192,
          .repeated = 8192,
          .faults = 1,
          .kind = K::Repeated,
          .offset = 16385,
          .bytes = 8192}},
        {"wrap to 0", TStream(key).Run(kWrap - 20000, 40000), {.inOrder = 40000}},
    };
    for (const TCase& c : cases) {
        CAPTURE(std::string(c.name));
        TStreamCheck check;
        check.SetKey(key);
        // Far enough on that every case's positions were sent.
        check.SetSentEnd(kWrap + 600000000);
        for (size_t chunk : {size_t(1), size_t(4093), c.stream.bytes.size()}) {
            check.Reset();
            FeedInChunks(check, c.stream.bytes, chunk);
            CheckResult(check, c.want);
        }
    }

    // Only among the bytes sent: neither ahead of the sender nor before its first byte.
    const struct {
        const char* name;
        TStream stream;
        uint64_t sentEnd;
        uint64_t inOrder;
    } bounds[] = {
        {"sent", TStream(key).Run(1000, 50000), 60000, 50000},
        {"ahead of the sender", TStream(key).Run(200000, 50000), 100000, 0},
        {"the last block before the sender's first", TStream(key).Run(kWrap - 8192, 8192), 100000,
         0},
    };
    for (const auto& b : bounds) {
        CAPTURE(std::string(b.name));
        TStreamCheck check;
        check.SetKey(key);
        check.SetSentEnd(b.sentEnd);
        check.Feed(b.stream.bytes.data(), b.stream.bytes.size());
        CHECK(check.Counts().inOrder == b.inOrder);
        CHECK(check.Counts().inOrder + check.Counts().unlocked == b.stream.bytes.size());
    }

    // A counting stream from 0, and the stream of another key, sent as far as the real one
    // has gone: neither leads into the pattern anywhere.
    const uint64_t sent = 10 * TestBlockBytes;
    for (const TStream& stream :
         {TStream().Run(0, sent), TStream(TPatternKey::FromSeed(0x5EEE)).Run(0, sent)}) {
        TStreamCheck check;
        check.SetKey(key);
        check.SetSentEnd(sent);
        check.Feed(stream.bytes.data(), stream.bytes.size());
        CHECK(check.Counts().inOrder == 0);
        CHECK(check.Counts().unlocked == sent);
    }
}

TEST_CASE("a key's values are a permutation that keeps each block counting") {
    for (uint64_t seed : {uint64_t(0), uint64_t(1), uint64_t(0xDEADBEEFCAFE)}) {
        CAPTURE(seed);
        const TPatternKey key = TPatternKey::FromSeed(seed);
        uint32_t same = 0;
        for (uint32_t n = 0; n < 64 * TestBlockWords; n += 7) {
            const uint32_t v = key.Word(n);
            REQUIRE(key.StreamWord(v) == n);
            if (n % TestBlockWords != 0) REQUIRE(v == key.Word(n - 1) + 1);
            same += v == n;
        }
        CHECK(same < 2 * TestBlockWords);
        for (uint32_t n : {0xFFFFFFFFu, 0xFFFFF800u, 0x80000000u})
            CHECK(key.StreamWord(key.Word(n)) == n);
    }
    const TPatternKey plain;
    CHECK(plain.Word(12345) == 12345);
    CHECK(plain.StreamWord(12345) == 12345);
}
