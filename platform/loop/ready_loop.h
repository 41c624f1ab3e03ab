// One thread that waits on many ports and sockets at once and runs each one's reader when it
// has something to read: a runner's pairs are read where they are waited on, without a thread
// per side handing the bytes on. epoll on Linux; an I/O completion port on Windows, where each
// source keeps one overlapped operation in flight whose end says it is readable.
#pragma once

#include "platform/win32_api.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class ReadyLoop {
public:
    // Reads what the source has, waiting at most waitMs for it (0 where the loop already knows
    // it is readable); false when the source is done and is to be watched no more.
    using Reader = std::function<bool(DWORD waitMs)>;

    ReadyLoop();
    ~ReadyLoop();
    ReadyLoop(const ReadyLoop&) = delete;
    ReadyLoop& operator=(const ReadyLoop&) = delete;

    // A port opened with the Direct shape (port_io.h), or a socket; an id for Unwatch, or 0
    // when the source cannot be watched (with the system's error in GetLastError). A source
    // is watched by one loop at a time; on Windows its handle stays that loop's until closed,
    // and while it is watched the loop reads a port ahead under read timeouts of its own.
    int WatchPort(HANDLE port, Reader reader);
    int WatchSocket(intptr_t socket, Reader reader);
    // Once it returns, the source's reader is not running and never runs again; the source may
    // then be closed. Not for a reader to call on itself.
    void Unwatch(int id);
    // For a reader, about its own source while it runs: nothing it waits for can come before
    // untilNanos (the steady clock's nanoseconds, MonoNanos), so the source is not waited on
    // until then, and then its reader is called whether the source has anything or not. The
    // loop may call it sooner: up to a millisecond early, or at once where it cannot leave a
    // source out of its wait. A read that fills the reader's buffer ends the rest. On Windows
    // only a port rests: a socket's reader is still called as its bytes come, since its
    // receive on a blocking socket must not be called with nothing to read.
    void Rest(int id, int64_t untilNanos);

private:
    // What both systems' loops keep alike (ready_loop_shared.h), and each system's own wait
    // built on it (ready_loop_posix.cpp, ready_loop_win.cpp).
    struct State;
    struct System;
    std::unique_ptr<System> sys_;
    State* s_ = nullptr; // sys_, as far as it is alike
};

} // namespace platform
