#include "traffic/stream_check.h"

#include <doctest/doctest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kWrap = uint64_t(1) << 34; // pattern positions before they repeat

uint8_t PatternAt(uint64_t position) {
    const uint32_t word = static_cast<uint32_t>(position >> 2);
    return static_cast<uint8_t>(word >> (8 * (position % 4)));
}

// A received stream built from runs of the pattern (by byte position) and junk.
struct TStream {
    std::vector<uint8_t> bytes;

    TStream& Run(uint64_t from, uint64_t count) {
        for (uint64_t p = from; p < from + count; ++p)
            bytes.push_back(PatternAt(p % kWrap));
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
    add("start one byte into FFFFFFFF", TStream().Run(kWrap - 3, 40000), {.inOrder = 40000});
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
    const TStream clean = TStream().Run(8, 1000);
    check.Feed(clean.bytes.data(), clean.bytes.size());
    CheckResult(check, {.inOrder = 1000});
    CHECK(check.Locked());
}

TEST_CASE("the lock needs three words") {
    const TStream stream = TStream().Run(40, 12);
    TStreamCheck check;
    check.Feed(stream.bytes.data(), 11);
    CHECK(!check.Locked());
    CHECK(check.Counts().unlocked == 11);
    check.Feed(stream.bytes.data() + 11, 1);
    CHECK(check.Locked());
    CheckResult(check, {.inOrder = 12});
}
