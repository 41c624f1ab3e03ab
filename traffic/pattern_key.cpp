#include "traffic/pattern_key.h"

#include "traffic/test_block.h"

#include <random>

namespace {

constexpr int kBlockBits = 11; // 2048 words a block
constexpr int kSlotBits = 32 - kBlockBits;
constexpr uint32_t kSlotMask = (uint32_t(1) << kSlotBits) - 1;
constexpr uint32_t kWordMask = (uint32_t(1) << kBlockBits) - 1;
constexpr int kShift[2] = {11, 10};
static_assert(TestBlockWords == 1 << kBlockBits, "a key moves whole test blocks");

// The inverse of an odd number modulo 2^32 (Newton's iteration doubles the bits each step),
// which is also its inverse modulo 2^21.
uint32_t OddInverse(uint32_t m) {
    uint32_t x = m;
    for (int i = 0; i < 5; ++i)
        x *= 2 - m * x;
    return x;
}

uint32_t UnXorShift(uint32_t y, int shift) {
    uint32_t x = y;
    for (int done = shift; done < kSlotBits; done += shift)
        x = y ^ (x >> shift);
    return x & kSlotMask;
}

uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

TPatternKey TPatternKey::FromSeed(uint64_t seed) {
    TPatternKey k;
    k.plain_ = false;
    for (uint32_t& a : k.add_)
        a = static_cast<uint32_t>(SplitMix(seed)) & kSlotMask;
    for (int i = 0; i < 2; ++i) {
        k.mul_[i] = (static_cast<uint32_t>(SplitMix(seed)) | 1u) & kSlotMask;
        k.inverse_[i] = OddInverse(k.mul_[i]) & kSlotMask;
    }
    return k;
}

TPatternKey TPatternKey::Drawn() {
    std::random_device source;
    const uint64_t seed = (uint64_t(source()) << 32) ^ source();
    return FromSeed(seed);
}

// Each step is a bijection of the 21-bit block numbers: adding, multiplying by an odd number,
// and folding the high bits into the low ones. No secrecy beyond that is needed: the key has
// only to be out of a device's reach, not of an analyst's.
uint32_t TPatternKey::Scramble(uint32_t x) const {
    for (int i = 0; i < 2; ++i) {
        x = (x + add_[i]) & kSlotMask;
        x = (x * mul_[i]) & kSlotMask;
        x ^= x >> kShift[i];
    }
    return (x + add_[2]) & kSlotMask;
}

uint32_t TPatternKey::Unscramble(uint32_t x) const {
    x = (x - add_[2]) & kSlotMask;
    for (int i = 1; i >= 0; --i) {
        x = UnXorShift(x, kShift[i]);
        x = (x * inverse_[i]) & kSlotMask;
        x = (x - add_[i]) & kSlotMask;
    }
    return x;
}

uint32_t TPatternKey::Word(uint32_t n) const {
    if (plain_) return n;
    return (Scramble(n >> kBlockBits) << kBlockBits) | (n & kWordMask);
}

uint32_t TPatternKey::StreamWord(uint32_t v) const {
    if (plain_) return v;
    return (Unscramble(v >> kBlockBits) << kBlockBits) | (v & kWordMask);
}
