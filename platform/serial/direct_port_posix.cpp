/*
 * Gives a readiness loop a narrow view of a Direct port. Of shares ownership of the port it looked
 * up, and the other methods dereference that pointer unchecked, so they need a non-empty hook.
 */
#include "platform/serial/direct_port_posix.h"

#include "platform/serial/comm_port_posix.h"

#include <mutex>

namespace platform {

DirectPortHook DirectPortHook::Of(HANDLE port) {
    std::shared_ptr<tty::Port> p = tty::Lookup(port);
    if (!p || !p->direct) {
        SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return {};
    }
    return DirectPortHook(std::move(p));
}

int DirectPortHook::Fd() const {
    return port_->fd;
}

void DirectPortHook::Listen(std::function<void(bool waiting)> tell) {
    std::lock_guard<std::mutex> lock(port_->m);
    port_->onOutput = std::move(tell);
    // A queue that was already waiting would otherwise stay unannounced until its next change.
    if (port_->onOutput && port_->outputWaits) port_->onOutput(true);
}

void DirectPortHook::Retell() const {
    std::lock_guard<std::mutex> lock(port_->m);
    if (port_->onOutput) port_->onOutput(port_->outputWaits);
}

bool DirectPortHook::TakeFilled() const {
    return port_->readFilled.exchange(false);
}

} // namespace platform
