// The part of the readiness loop that is the same on every system (ready_loop_shared.h).
#include "platform/loop/ready_loop_shared.h"

namespace platform {

bool ReadyLoop::State::Turn(int id) {
    Reader* reader = nullptr;
    {
        std::lock_guard<std::mutex> lock(m);
        if (stopping) return false;
        // Unwatched since the system said it is ready: its word is stale.
        auto it = readers.find(id);
        if (it == readers.end()) return true;
        running = id;
        restAsk = 0;
        // A map's element stays where it is while others come and go, and Unwatch waits for
        // it to stop running before it removes it.
        reader = &it->second;
    }
    const bool more = (*reader)(0);
    {
        std::lock_guard<std::mutex> lock(m);
        running = 0;
        if (!more)
            Forget(id);
        else
            Settle(id);
        restAsk = 0;
    }
    idle.notify_all();
    return true;
}

void ReadyLoop::Unwatch(int id) {
    std::unique_lock<std::mutex> lock(s_->m);
    s_->idle.wait(lock, [&] { return s_->running != id; });
    s_->Forget(id);
}

void ReadyLoop::Rest(int id, int64_t untilNanos) {
    std::lock_guard<std::mutex> lock(s_->m);
    if (s_->running == id && untilNanos > 0) s_->restAsk = untilNanos;
}

} // namespace platform
