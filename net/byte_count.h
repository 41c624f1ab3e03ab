// The client's byte counters are unsigned 32-bit and wrap; a long run shows its count modulo 2^32.
#pragma once

#include <cstdint>

namespace zt_net {

// Unsigned arithmetic wraps by definition; a negative count adds nothing.
inline uint32_t AddByteCount(uint32_t counter, int64_t count) {
    return count > 0 ? counter + static_cast<uint32_t>(static_cast<uint64_t>(count)) : counter;
}

} // namespace zt_net
