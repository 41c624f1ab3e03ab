#include "traffic/test_block.h"

void FillTestBlock(uint8_t* block, uint32_t& pattern, const TPatternKey& key) {
    uint32_t v = key.Word(pattern);
    for (int i = 0; i < TestBlockWords; ++i) {
        // A key moves the values at each block boundary; a block made from a pattern that is
        // not at one crosses it.
        if (i > 0 && (pattern & (TestBlockWords - 1)) == 0) v = key.Word(pattern);
        ++pattern;
        block[4 * i + 0] = static_cast<uint8_t>(v);
        block[4 * i + 1] = static_cast<uint8_t>(v >> 8);
        block[4 * i + 2] = static_cast<uint8_t>(v >> 16);
        block[4 * i + 3] = static_cast<uint8_t>(v >> 24);
        ++v;
    }
}
