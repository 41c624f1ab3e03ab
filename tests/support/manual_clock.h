// The time a measure sees in a test: set by hand and handed to SetClock, so that rates and
// latencies come out exactly as the case says, however slowly the machine runs it.
#pragma once

#include <cstdint>

namespace zt::test {

constexpr int64_t kMs = 1000000; // nanoseconds
constexpr int64_t kS = 1000 * kMs;

inline int64_t gNow = 0;
inline int64_t Now() {
    return gNow;
}

} // namespace zt::test
