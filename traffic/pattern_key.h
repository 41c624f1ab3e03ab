// Where each test block of a stream begins. Every block holds the counting pattern (word i of
// a block is its first word plus i), and the stream is numbered by its words from 0, so block
// k holds stream words 2048 k to 2048 k + 2047. A key says which pattern value each block
// begins with.
//
// The plain key begins block k at 2048 k: the stream counts straight on from 0, as the window's
// tests send it. A secret key, drawn afresh for each run and direction, begins each block at a
// multiple of 2048 that only the tester knows. A device that makes a counting stream of its
// own, or plays back an earlier run, then cannot continue the stream it was sent: at the first
// block boundary its words part from the tester's.
//
// The block starts are a permutation of the 2^21 multiples of 2048 below 2^32, so each word
// value belongs to exactly one stream word and the receiver turns a value it reads back into
// the place in the stream where it was sent.
#pragma once

#include <cstdint>

class TPatternKey {
public:
    // The plain key.
    TPatternKey() = default;
    // A secret key made from a seed; seed 0 gives a secret key as well.
    static TPatternKey FromSeed(uint64_t seed);
    // A secret key from the system's source of randomness.
    static TPatternKey Drawn();

    bool Plain() const { return plain_; }
    // The pattern value sent as stream word n (modulo 2^32).
    uint32_t Word(uint32_t n) const;
    // The stream word that carries the pattern value v: Word's inverse.
    uint32_t StreamWord(uint32_t v) const;

private:
    uint32_t Scramble(uint32_t block) const;
    uint32_t Unscramble(uint32_t slot) const;

    bool plain_ = true;
    uint32_t add_[3] = {};
    uint32_t mul_[2] = {1, 1};
    uint32_t inverse_[2] = {1, 1};
};
