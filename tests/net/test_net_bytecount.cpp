// The byte counters wrap at 2^32 instead of overflowing into nonsense.
#include "net/byte_count.h"

#include <doctest/doctest.h>

using namespace zt_net;

TEST_CASE("counting") {
    // The sum is kept modulo 2^32: 4294963200 + 8192 is 4294971392, and less 4294967296 that
    // leaves 4096. A count of -1 must leave the counter at 5 instead of turning it back to 4.
    const struct {
        const char* name;
        uint32_t start;
        int64_t count;
        uint32_t result;
    } cases[] = {
        {"plain", 10, 8192, 8202},
        {"nothing", 7, 0, 7},
        {"to the top", 4294967295u - 8192, 8192, 4294967295u},
        {"past the top wraps", 4294967295u, 1, 0},
        {"block across the top", 4294963200u, 8192, 4096},
        {"negative adds nothing", 5, -1, 5},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        CHECK_EQ(AddByteCount(c.start, c.count), c.result);
    }
}
