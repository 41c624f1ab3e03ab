// epoll, level-triggered for sockets (a reader that leaves bytes behind is simply called
// again) and edge-triggered for ports, whose reader empties the tty; a hang-up (EPOLLHUP,
// EPOLLERR) reaches the reader, whose read then says the source is gone. A resting source
// stays in the set without EPOLLIN, and the wait's timeout is the first rest's end.
#include "platform/loop/ready_loop.h"

#include "platform/errno_map.h"
#include "platform/loop/ready_loop_shared.h"
#include "platform/serial/direct_port_posix.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Events taken per wait: more only lengthens one turn of the loop.
constexpr int kEventsPerWait = 64;
// The id of the loop's own wake-up descriptor; sources count from 1.
constexpr uint64_t kWakeId = 0;
// What a source is waited for: its bytes unless it rests; a port also for room for its
// queued output, which its reader's read hands on.
uint32_t Interest(bool port, bool resting, bool outputWaits) {
    return (resting ? 0u : uint32_t(EPOLLIN)) | (port ? uint32_t(EPOLLET) : 0u) |
           (outputWaits ? uint32_t(EPOLLOUT) : 0u);
}

} // namespace

struct ReadyLoop::System final : ReadyLoop::State {
    int ep = -1;
    int wake = -1;
    std::map<int, int> fds; // each source's descriptor
    std::map<int, DirectPortHook> ports;
    // Whether each source rests; a port's flag is read by its output listener.
    std::map<int, std::shared_ptr<std::atomic<bool>>> restFlags;

    int Watch(int fd, Reader reader, DirectPortHook port) {
        std::lock_guard<std::mutex> lock(m);
        const int id = next++;
        // A port's reader empties its tty (ReadHere), so only new bytes need to wake it:
        // edge-triggered. Level-triggered, the loop would ask the empty tty again at its next
        // wait, and the kernel answers that only once the pty's worker has run. A socket is
        // read a buffer at a time and may hold more, so it stays level-triggered.
        epoll_event ev{};
        ev.events = Interest(bool(port), false, false);
        ev.data.u64 = uint64_t(id);
        if (ep < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
            SetLastErrorFromErrno(ep < 0 ? EBADF : errno);
            return 0;
        }
        readers.emplace(id, std::move(reader));
        fds.emplace(id, fd);
        auto resting = std::make_shared<std::atomic<bool>>(false);
        restFlags.emplace(id, resting);
        if (port) {
            // What the tty did not take when it was written waits for room here, and the
            // reader's own read hands it on: no writer needs to come back for it.
            port.Listen([ep = ep, fd, id, resting](bool waiting) {
                epoll_event change{};
                change.events = Interest(true, resting->load(), waiting);
                change.data.u64 = uint64_t(id);
                ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &change);
            });
            ports.emplace(id, std::move(port));
        }
        return id;
    }

    // Sets what the source is waited for. A port's is set under its lock, where its output
    // queue tells its listener of changes.
    void SetInterest(int id, bool rest) {
        restFlags[id]->store(rest);
        auto p = ports.find(id);
        if (p != ports.end()) {
            p->second.Retell();
            return;
        }
        epoll_event change{};
        change.events = Interest(false, rest, false);
        change.data.u64 = uint64_t(id);
        ::epoll_ctl(ep, EPOLL_CTL_MOD, fds[id], &change);
    }

    // A reader whose buffer a read filled has left bytes in the tty, which edge-triggering
    // would not report again: re-arming makes the next wait report them if they are there,
    // and no rest holds them back.
    void Settle(int id) override {
        auto p = ports.find(id);
        const bool filled = p != ports.end() && p->second.TakeFilled();
        const bool wasResting = rests.Resting(id);
        if (restAsk > 0 && !filled) {
            rests.Set(id, restAsk);
            if (!wasResting) SetInterest(id, true);
        } else if (wasResting || filled) {
            rests.Drop(id);
            SetInterest(id, false);
        }
    }

    // Until the first rest ends, in the milliseconds epoll_wait takes; -1 for no rest.
    int WaitMs() {
        std::lock_guard<std::mutex> lock(m);
        return int(std::min<int64_t>(rests.WaitMs(LoopRests::Now()), INT_MAX));
    }

    void Forget(int id) override {
        auto p = ports.find(id);
        if (p != ports.end()) {
            p->second.Listen(nullptr);
            ports.erase(p);
        }
        auto f = fds.find(id);
        if (f != fds.end()) {
            ::epoll_ctl(ep, EPOLL_CTL_DEL, f->second, nullptr);
            fds.erase(f);
        }
        rests.Drop(id);
        restFlags.erase(id);
        readers.erase(id);
    }

    void Run() {
        epoll_event events[kEventsPerWait];
        std::vector<int> due;
        for (;;) {
            const int n = ::epoll_wait(ep, events, kEventsPerWait, WaitMs());
            if (n < 0 && errno != EINTR) return;
            for (int i = 0; i < n; ++i) {
                const uint64_t id = events[i].data.u64;
                if (id == kWakeId) {
                    uint64_t v;
                    [[maybe_unused]] ssize_t r = ::read(wake, &v, sizeof v);
                    std::lock_guard<std::mutex> lock(m);
                    if (stopping) return;
                    continue;
                }
                if (!Turn(int(id))) return;
            }
            {
                std::lock_guard<std::mutex> lock(m);
                due.clear();
                rests.DueAt(LoopRests::Now(), due);
            }
            // A source read above for an event has settled its rest anew; one that still
            // rests past now is left to its new end.
            for (int id : due) {
                {
                    std::lock_guard<std::mutex> lock(m);
                    if (!rests.Due(id, LoopRests::Now())) continue;
                }
                if (!Turn(id)) return;
            }
        }
    }
};

ReadyLoop::ReadyLoop() : sys_(std::make_unique<System>()), s_(sys_.get()) {
    sys_->ep = ::epoll_create1(EPOLL_CLOEXEC);
    sys_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (sys_->ep < 0 || sys_->wake < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    ::epoll_ctl(sys_->ep, EPOLL_CTL_ADD, sys_->wake, &ev);
    sys_->thread = std::thread([s = sys_.get()] { s->Run(); });
}

ReadyLoop::~ReadyLoop() {
    {
        std::lock_guard<std::mutex> lock(sys_->m);
        sys_->stopping = true;
    }
    if (sys_->wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(sys_->wake, &one, sizeof one);
    }
    if (sys_->thread.joinable()) sys_->thread.join();
    {
        // A port still watched must not tell a loop that is gone about its queue.
        std::lock_guard<std::mutex> lock(sys_->m);
        while (!sys_->readers.empty())
            sys_->Forget(sys_->readers.begin()->first);
    }
    if (sys_->wake >= 0) ::close(sys_->wake);
    if (sys_->ep >= 0) ::close(sys_->ep);
}

int ReadyLoop::WatchPort(HANDLE port, Reader reader) {
    // Only a Direct port has a descriptor to wait on: a Queued one is read from its queue.
    DirectPortHook direct = DirectPortHook::Of(port);
    if (!direct) return 0;
    const int fd = direct.Fd();
    return sys_->Watch(fd, std::move(reader), std::move(direct));
}

int ReadyLoop::WatchSocket(intptr_t socket, Reader reader) {
    return sys_->Watch(int(socket), std::move(reader), DirectPortHook());
}

} // namespace platform
