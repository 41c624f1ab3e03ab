/*
 * Lays out the counting pattern with shifts, so the bytes don't depend on the host's byte order.
 */
#include "traffic/test_block.h"

void FillTestBlock(uint8_t* block, uint32_t& pattern) {
    for (int i = 0; i < TestBlockWords; ++i) {
        const uint32_t v = pattern++;
        // For example, 0x01020304 is stored as 04 03 02 01.
        block[4 * i + 0] = static_cast<uint8_t>(v);
        block[4 * i + 1] = static_cast<uint8_t>(v >> 8);
        block[4 * i + 2] = static_cast<uint8_t>(v >> 16);
        block[4 * i + 3] = static_cast<uint8_t>(v >> 24);
    }
}
