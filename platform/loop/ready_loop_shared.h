// What both readiness loops keep alike: the lock, the sources' readers and whose runs now, the
// rests, and the turn of one reader. Each system's own wait (epoll, an I/O completion port)
// is a ReadyLoop::System built on this State, in ready_loop_posix.cpp and ready_loop_win.cpp.
#pragma once

#include "platform/loop/ready_loop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// The resting sources of a readiness loop and when each rest ends.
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

struct ReadyLoop::State {
    virtual ~State() = default;

    std::mutex m;
    std::condition_variable idle;  // a reader's turn ended
    std::map<int, Reader> readers; // each watched source's
    LoopRests rests;
    int next = 1;
    int running = 0;     // the source whose reader runs now
    int64_t restAsk = 0; // the rest that reader asked for, if any
    bool stopping = false;
    std::thread thread;

    // Runs the source's reader, unless it was unwatched since the system said it is ready;
    // false when the loop is to stop.
    bool Turn(int id);

    // With m held: the source is watched no more, and nothing of it stays with the system.
    virtual void Forget(int id) = 0;
    // With m held, after the source's reader ran and wants to go on: it rests if it asked to
    // (restAsk) and the system has nothing of it to read now, or is waited on again.
    virtual void Settle(int id) = 0;
};

} // namespace platform
