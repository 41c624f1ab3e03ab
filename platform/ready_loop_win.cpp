// Windows keeps a thread per source for now: its reader waits in the overlapped read or the
// socket's wait for as long as a stop may take to be seen, as the runner's readers always did.
// Completion to one place (an I/O completion port) would make it one thread, as on Linux.
#include "platform/ready_loop.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// How long a reader waits on its own before it looks whether it is still watched.
constexpr DWORD kOwnWaitMs = 50;

struct Source {
    std::atomic<bool> watched{true};
    std::thread thread;
};

} // namespace

struct ReadyLoop::State {
    std::mutex m;
    std::map<int, std::unique_ptr<Source>> sources;
    int next = 1;

    int Watch(Reader reader) {
        std::lock_guard<std::mutex> lock(m);
        const int id = next++;
        auto s = std::make_unique<Source>();
        Source* raw = s.get();
        try {
            s->thread = std::thread([raw, reader = std::move(reader)] {
                while (raw->watched && reader(kOwnWaitMs)) {
                }
            });
        } catch (...) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        sources.emplace(id, std::move(s));
        return id;
    }
};

ReadyLoop::ReadyLoop() : s_(std::make_unique<State>()) {}

ReadyLoop::~ReadyLoop() {
    std::map<int, std::unique_ptr<Source>> left;
    {
        std::lock_guard<std::mutex> lock(s_->m);
        left.swap(s_->sources);
    }
    for (auto& [id, s] : left) {
        s->watched = false;
        if (s->thread.joinable()) s->thread.join();
    }
}

int ReadyLoop::WatchPort(HANDLE, Reader reader) {
    return s_->Watch(std::move(reader));
}

int ReadyLoop::WatchSocket(intptr_t, Reader reader) {
    return s_->Watch(std::move(reader));
}

void ReadyLoop::Unwatch(int id) {
    std::unique_ptr<Source> s;
    {
        std::lock_guard<std::mutex> lock(s_->m);
        auto it = s_->sources.find(id);
        if (it == s_->sources.end()) return;
        s = std::move(it->second);
        s_->sources.erase(it);
    }
    s->watched = false;
    if (s->thread.joinable()) s->thread.join();
}

} // namespace platform
