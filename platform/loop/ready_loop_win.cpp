// One I/O completion port for every source, and one thread that takes its packets. Each source
// keeps one overlapped operation in flight whose end means "readable": a socket a zero-byte
// receive, which takes no byte and ends when bytes, the peer's close or a reset have come; a
// port the read ahead of port_io_win.cpp, whose bytes its reader's PortRead then hands over.
// A hang-up ends either operation too, so the reader's own read meets it and reports it.
// A resting port has no read in flight: its bytes wait in the driver, the wait's timeout is
// the first rest's end, and its reader's read then takes what came; a device that went away
// meanwhile fails that read. A socket never rests: its reader's receive, on a blocking socket,
// may only be called once something has come.
#include "platform/sockets/socket_api.h"

#include "platform/loop/ready_loop.h"
#include "platform/loop/ready_loop_shared.h"
#include "platform/serial/port_read_ahead_win.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Packets taken per wait: more only lengthens one turn of the loop.
constexpr ULONG kPacketsPerWait = 64;
// The key of the loop's own packets (a stop, or sources to read again without a wait); a
// watched handle's key is its own value, which is never 0.
constexpr ULONG_PTR kLoopKey = 0;
// How long the end waits for a cancelled receive to report that it is over; one that never
// does keeps its record, which is never freed under it.
constexpr DWORD kCancelPatienceMs = 5000;
// A socket's receive in flight. The record belongs to the loop until the receive's packet has
// come, which may be after the socket was unwatched and closed.
struct ZeroReceive {
    OVERLAPPED ov{};
    int id = 0;
};

// What the completion port knows of a source; its reader is the State's.
struct Source {
    HANDLE port = nullptr;
    SOCKET socket = INVALID_SOCKET;
    ZeroReceive* wait = nullptr; // a socket's receive in flight, if any
};

} // namespace

struct ReadyLoop::System final : ReadyLoop::State {
    HANDLE cp = nullptr;
    std::map<int, Source> sources;
    std::map<HANDLE, int> portIds; // each watched port's source
    std::map<OVERLAPPED*, std::unique_ptr<ZeroReceive>> waits;
    // Handles this loop gave its completion port: a handle keeps its port until it is closed,
    // so watching it again must not ask for it again.
    std::set<HANDLE> associated;
    std::vector<int> again; // sources to read again without a packet of their own

    bool Associate(HANDLE h) {
        if (CreateIoCompletionPort(h, cp, reinterpret_cast<ULONG_PTR>(h), 0) == cp) {
            associated.insert(h);
            return true;
        }
        return associated.count(h) != 0;
    }

    // With m held. One of the loop's packets stands for every source waiting here.
    void ReadAgain(int id) {
        again.push_back(id);
        if (again.size() == 1) PostQueuedCompletionStatus(cp, 0, kLoopKey, nullptr);
    }

    // With m held. Posts the socket's next receive; a socket that refuses it is read at once
    // instead, so that its reader's own receive reports why. The receive's packet waits for m.
    void ArmSocket(int id, Source& s) {
        auto record = std::make_unique<ZeroReceive>();
        record->id = id;
        WSABUF none{0, nullptr};
        DWORD flags = 0;
        if (WSARecv(s.socket, &none, 1, nullptr, &flags, &record->ov, nullptr) != 0 &&
            WSAGetLastError() != WSA_IO_PENDING) {
            ReadAgain(id);
            return;
        }
        s.wait = record.get();
        waits.emplace(&record->ov, std::move(record));
    }

    void Forget(int id) override {
        auto it = sources.find(id);
        if (it == sources.end()) return;
        Source& s = it->second;
        if (s.port != nullptr) {
            portIds.erase(s.port);
            PortReadAheadStop(s.port);
        }
        // The receive's record stays in waits until its packet says the receive is over.
        if (s.wait != nullptr) CancelIoEx(reinterpret_cast<HANDLE>(s.socket), &s.wait->ov);
        rests.Drop(id);
        sources.erase(it);
        readers.erase(id);
    }

    // A socket's next receive goes out. A port rests if nothing of it needs a read now;
    // otherwise its next read goes out. A read that filled the reader's buffer may have left
    // bytes queued, and no rest holds them back.
    void Settle(int id) override {
        auto it = sources.find(id);
        if (it == sources.end()) return;
        if (it->second.socket != INVALID_SOCKET) {
            ArmSocket(id, it->second);
            return;
        }
        const HANDLE port = it->second.port;
        if (restAsk > 0 && PortReadAheadMayHold(port)) {
            rests.Set(id, restAsk);
            return;
        }
        if (!PortReadAheadNext(port)) ReadAgain(id);
    }

    // With m held: until the first rest ends, in the milliseconds the wait takes.
    DWORD WaitMs() const {
        const int64_t ms = rests.WaitMs(LoopRests::Now());
        return ms < 0 ? INFINITE : DWORD(std::min<int64_t>(ms, INFINITE - 1));
    }

    // With m held: the rests over by now, which end here.
    void EndRests(std::vector<int>& ready) {
        const size_t from = ready.size();
        rests.DueAt(LoopRests::Now(), ready);
        for (size_t i = from; i < ready.size(); ++i)
            rests.Drop(ready[i]);
    }

    // With m held: the source a packet is for, or 0 for a packet that no longer concerns any.
    int Route(const OVERLAPPED_ENTRY& e) {
        if (e.lpCompletionKey == kLoopKey) return 0;
        auto w = waits.find(e.lpOverlapped);
        if (w != waits.end()) {
            const int id = w->second->id;
            auto s = sources.find(id);
            const bool current = s != sources.end() && s->second.wait == w->second.get();
            waits.erase(w);
            if (!current) return 0;
            s->second.wait = nullptr;
            return id;
        }
        // A port's read ahead. One left from an earlier watch of the handle only makes its
        // reader find nothing.
        auto p = portIds.find(reinterpret_cast<HANDLE>(e.lpCompletionKey));
        return p == portIds.end() ? 0 : p->second;
    }

    void Run() {
        OVERLAPPED_ENTRY entries[kPacketsPerWait];
        std::vector<int> ready;
        for (;;) {
            DWORD waitMs = INFINITE;
            {
                std::lock_guard<std::mutex> lock(m);
                waitMs = WaitMs();
            }
            ULONG n = 0;
            if (!GetQueuedCompletionStatusEx(cp, entries, kPacketsPerWait, &n, waitMs, FALSE)) {
                if (GetLastError() != WAIT_TIMEOUT) return;
                n = 0;
            }
            ready.clear();
            {
                std::lock_guard<std::mutex> lock(m);
                for (ULONG i = 0; i < n; ++i) {
                    if (entries[i].lpCompletionKey == kLoopKey) {
                        ready.insert(ready.end(), again.begin(), again.end());
                        again.clear();
                    } else if (const int id = Route(entries[i])) {
                        // While a port rests nothing of it is in flight: a packet for it is
                        // one left from an earlier watch of the handle, and is not served.
                        if (!rests.Resting(id)) ready.push_back(id);
                    }
                }
                if (stopping) return;
                EndRests(ready);
            }
            // A turn after a stop serves nobody, and the stop's packet ends the loop.
            for (const int id : ready)
                Turn(id);
        }
    }

    int Watch(Source s, Reader reader) {
        const int id = next++;
        const HANDLE h = s.port != nullptr ? s.port : reinterpret_cast<HANDLE>(s.socket);
        if (s.port != nullptr && portIds.count(h) != 0) {
            SetLastError(ERROR_BUSY);
            return 0;
        }
        if (!Associate(h)) return 0;
        if (s.port != nullptr) {
            // Its read goes out here: a packet that comes at once waits for m, and by then
            // the source is known.
            if (!PortReadAheadStart(s.port)) return 0;
            portIds.emplace(s.port, id);
        }
        readers.emplace(id, std::move(reader));
        Source& added = sources.emplace(id, std::move(s)).first->second;
        if (added.socket != INVALID_SOCKET)
            ArmSocket(id, added);
        else if (!PortReadAheadRunning(added.port))
            ReadAgain(id);
        return id;
    }
};

ReadyLoop::ReadyLoop() : sys_(std::make_unique<System>()), s_(sys_.get()) {
    sys_->cp = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (sys_->cp == nullptr) return;
    sys_->thread = std::thread([s = sys_.get()] { s->Run(); });
}

ReadyLoop::~ReadyLoop() {
    if (sys_->cp == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(sys_->m);
        sys_->stopping = true;
    }
    PostQueuedCompletionStatus(sys_->cp, 0, kLoopKey, nullptr);
    if (sys_->thread.joinable()) sys_->thread.join();
    std::unique_lock<std::mutex> lock(sys_->m);
    while (!sys_->sources.empty())
        sys_->Forget(sys_->sources.begin()->first);
    // A receive's record may be freed only once its packet has come.
    OVERLAPPED_ENTRY entries[kPacketsPerWait];
    while (!sys_->waits.empty()) {
        lock.unlock();
        ULONG n = 0;
        const BOOL got = GetQueuedCompletionStatusEx(sys_->cp, entries, kPacketsPerWait, &n,
                                                     kCancelPatienceMs, FALSE);
        lock.lock();
        if (!got) {
            for (auto& w : sys_->waits)
                w.second.release();
            break;
        }
        for (ULONG i = 0; i < n; ++i)
            sys_->waits.erase(entries[i].lpOverlapped);
    }
    lock.unlock();
    CloseHandle(sys_->cp);
}

int ReadyLoop::WatchPort(HANDLE port, Reader reader) {
    std::lock_guard<std::mutex> lock(sys_->m);
    if (sys_->cp == nullptr || port == INVALID_HANDLE_VALUE || port == nullptr) {
        SetLastError(sys_->cp == nullptr ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_HANDLE);
        return 0;
    }
    Source s;
    s.port = port;
    return sys_->Watch(std::move(s), std::move(reader));
}

int ReadyLoop::WatchSocket(intptr_t socket, Reader reader) {
    std::lock_guard<std::mutex> lock(sys_->m);
    if (sys_->cp == nullptr || SOCKET(socket) == INVALID_SOCKET) {
        SetLastError(sys_->cp == nullptr ? ERROR_NOT_ENOUGH_MEMORY : WSAENOTSOCK);
        return 0;
    }
    Source s;
    s.socket = SOCKET(socket);
    return sys_->Watch(std::move(s), std::move(reader));
}

} // namespace platform
