// What a readiness loop needs of a Direct port (PortShape::Direct, port_io.h) on POSIX: the
// descriptor to wait on, word of when its transmit queue waits for the tty, and whether its
// last read may have left bytes behind. The loop sees no more of the port engine than this
// (comm_port_posix.h); the Windows loop's counterpart is port_read_ahead_win.h.
#pragma once

#include "platform/win32_api.h"

#include <functional>
#include <memory>

namespace platform {

namespace tty {
struct Port;
}

class DirectPortHook {
public:
    // The hook of an open Direct port; an empty one, with the error set, for a handle that is
    // no open port (ERROR_INVALID_HANDLE) or a Queued port (ERROR_INVALID_PARAMETER), whose
    // bytes wait in a queue of the layer that no descriptor can wait on.
    static DirectPortHook Of(HANDLE port);

    DirectPortHook() = default;
    explicit operator bool() const { return port_ != nullptr; }

    // The tty's descriptor, readable as bytes come and writable as the tty takes more. The
    // port's reader empties the tty, so a wait for new bytes alone misses none, except after
    // a read that filled its buffer (TakeFilled).
    int Fd() const;
    // From here on tell is called, under the port's lock, each time the port's transmit queue
    // starts or stops waiting for the tty to take more (the caller's read hands that on), and
    // at once if it waits now; nullptr: nobody is told any more. A caller's own lock comes
    // before the port's.
    void Listen(std::function<void(bool waiting)> tell);
    // Calls the listener again with whether the queue waits now, under the port's lock: for a
    // listener whose own state the answer is combined with has changed.
    void Retell() const;
    // Whether the port's last read filled its caller's buffer, so that the tty may still hold
    // bytes no new arrival will announce; the word is taken, and told once.
    bool TakeFilled() const;

private:
    explicit DirectPortHook(std::shared_ptr<tty::Port> port) : port_(std::move(port)) {}
    std::shared_ptr<tty::Port> port_;
};

} // namespace platform
