// The resting sources of a readiness loop and when each rest ends, as both loops keep them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace platform {

class LoopRests {
public:
    // The steady clock's nanoseconds, the time a rest's end is given in.
    static int64_t Now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void Set(int id, int64_t until) { ends_[id] = until; }
    // Whether the source rested; its rest is over either way.
    bool Drop(int id) { return ends_.erase(id) > 0; }
    bool Resting(int id) const { return ends_.count(id) > 0; }
    // A rest that ends within this long is over now: reading a little early times nothing
    // late, and the rests of many sources end in one wake.
    bool Due(int id, int64_t now) const {
        const auto e = ends_.find(id);
        return e != ends_.end() && e->second <= now + kEarlyNanos;
    }
    // The sources whose rest is due at now, appended to due.
    void DueAt(int64_t now, std::vector<int>& due) const {
        for (const auto& [id, until] : ends_)
            if (until <= now + kEarlyNanos) due.push_back(id);
    }
    // Whole milliseconds until the first rest ends, rounded down (an early end is fine), for
    // the loop's wait; -1 while none rests.
    int64_t WaitMs(int64_t now) const {
        if (ends_.empty()) return -1;
        int64_t first = INT64_MAX;
        for (const auto& [id, until] : ends_)
            first = std::min(first, until);
        return first > now ? (first - now) / 1'000'000 : 0;
    }

private:
    static constexpr int64_t kEarlyNanos = 1'000'000;
    std::map<int, int64_t> ends_;
};

} // namespace platform
