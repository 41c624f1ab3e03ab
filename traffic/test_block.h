// The test block both generators send, the receive buffer size, and the block that is
// owed to the line until the port or the socket has taken all of it.
#pragma once

#include "traffic/pattern_key.h"

#include <cstdint>

constexpr int TestBlockWords = 2048;
constexpr int TestBlockBytes = TestBlockWords * 4;
// One more than 32768, as the receive calls have always asked for.
constexpr int RxBufferBytes = 32769;
// The serial generator offers a block only while fewer bytes than this wait for output.
constexpr uint32_t ComTxQueueThreshold = 4096;
// The window's two timers: the serial one, the TCP one. Each tick sends at most one block,
// so they set what the window's pacing lets through a direction.
constexpr int SerialTickMs = 100;
constexpr int TcpTickMs = 10;
constexpr double SerialPaceCeiling = TestBlockBytes * 1000.0 / SerialTickMs;
constexpr double TcpPaceCeiling = TestBlockBytes * 1000.0 / TcpTickMs;

// Fills a test block with stream words pattern, pattern+1, ... as little-endian values, each
// the value the key gives its word (the word itself with the plain key), and advances the
// pattern past them, wrapping at 2^32.
void FillTestBlock(uint8_t* block, uint32_t& pattern, const TPatternKey& key = {});

// The block being sent. A port or socket may take a block in part or not at all; what it
// did not take is sent before a new block is made, so the stream on the line has no gap.
struct TOwedBlock {
    uint32_t First = 0;  // the stream word of the block's word 0
    uint32_t Offset = 0; // bytes of the block already taken
    uint32_t Rest = 0;   // bytes still owed; 0 when no block is pending

    // The bytes to offer now: the owed rest, or a new block made from pattern.
    uint8_t* Next(uint8_t* block, uint32_t& pattern, const TPatternKey& key = {}) {
        if (Rest == 0) {
            First = pattern;
            FillTestBlock(block, pattern, key);
            Offset = 0;
            Rest = TestBlockBytes;
        }
        return block + Offset;
    }
    void Taken(uint32_t bytes) {
        if (bytes > Rest) bytes = Rest;
        Offset += bytes;
        Rest -= bytes;
    }
    void Drop() { *this = TOwedBlock{}; }
};
