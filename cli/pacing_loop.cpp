#include "cli/pacing_loop.h"

#include <vector>

TPacingLoop::~TPacingLoop() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int TPacingLoop::Add(TStep step) {
    std::lock_guard<std::mutex> lock(m_);
    const int id = nextId_++;
    entries_.emplace(id, TEntry{std::move(step), TClock::now()});
    // Started with the first pair that paces: a run at full pace never has this thread.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    changed_.notify_all();
    return id;
}

void TPacingLoop::Remove(int id) {
    std::unique_lock<std::mutex> lock(m_);
    changed_.wait(lock, [&] { return running_ != id; });
    entries_.erase(id);
    changed_.notify_all();
}

void TPacingLoop::Run() {
    std::unique_lock<std::mutex> lock(m_);
    std::vector<int> due;
    while (!stopping_) {
        auto first = TClock::time_point::max();
        for (const auto& [id, e] : entries_)
            first = std::min(first, e.next);
        const auto now = TClock::now();
        if (first > now) {
            if (first == TClock::time_point::max())
                changed_.wait(lock);
            else
                changed_.wait_until(lock, first);
            continue;
        }
        due.clear();
        for (const auto& [id, e] : entries_)
            if (e.next <= now) due.push_back(id);
        for (int id : due) {
            auto it = entries_.find(id);
            // Removed while an earlier one ran.
            if (it == entries_.end() || stopping_) continue;
            running_ = id;
            // Each step sees its own time: the ones before it took some.
            const auto at = TClock::now();
            TClock::time_point next = at;
            // A map's element stays where it is while others come and go, and Remove waits
            // for it to stop running before it removes it.
            TStep& step = it->second.step;
            lock.unlock();
            const bool more = step(at, next);
            lock.lock();
            running_ = 0;
            it = entries_.find(id);
            if (it != entries_.end()) {
                if (more)
                    it->second.next = next;
                else
                    entries_.erase(it);
            }
            changed_.notify_all();
        }
    }
}
