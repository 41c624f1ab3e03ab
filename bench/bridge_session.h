// The real window linked through a bridge rig (ser2net driving a socat null-modem): the
// serial end open, the TCP side connected to the bridge's port, and ser2net holding its
// device, so that the bytes of a test that starts now are not flushed by the device's open.
// The benchmarks start and stop the tests themselves; the session closes both sides and
// ends the rig's processes by their PIDs when it goes.
#pragma once

#include "support/bridge_rig.h"
#include "support/qt/window_driver.h"

#include "app/main_window.h"
#include "platform/serial/device_root_posix.h"
#include "serial/ComPort.h"

#include <cstdio>
#include <optional>

namespace zt::bench {

class BridgeSession {
public:
    // What went wrong goes to stderr under the program's name; ok() says whether it did.
    explicit BridgeSession(const char* program) {
        if (!rig_.ok()) {
            std::fprintf(stderr, "%s: no bridge: %s\n", program, rig_.error().c_str());
            return;
        }
        platform::SetDeviceRoot(rig_.pair.root());
        window_.emplace();
        window_->show();
        QString why;
        if (!zt::test::LinkToBridge(*window_, rig_, rig_.bridge.port(), &why)) {
            std::fprintf(stderr, "%s: no link: %s\n", program, qPrintable(why));
            return;
        }
        ok_ = true;
    }

    ~BridgeSession() {
        if (window_) {
            stopTests();
            if (window_->tcpConnected()) zt::test::Press(window_->ButtonConnect);
            if (window_->ButtonOpen->text() == "Close") zt::test::Press(window_->ButtonOpen);
            window_.reset();
            ComClose();
        }
        platform::SetDeviceRoot("/");
    }
    BridgeSession(const BridgeSession&) = delete;
    BridgeSession& operator=(const BridgeSession&) = delete;

    bool ok() const { return ok_; }
    TFormMain& window() { return *window_; }

    // TCP tx and COM tx, pressed as a user would.
    void startTests() {
        if (!window_->tcpTestOn()) zt::test::Press(window_->ButtonStartTest);
        if (!window_->comTestOn()) zt::test::Press(window_->ButtonStartTest2);
    }
    void stopTests() {
        if (window_->tcpTestOn()) zt::test::Press(window_->ButtonStartTest);
        if (window_->comTestOn()) zt::test::Press(window_->ButtonStartTest2);
    }

private:
    // Declared first so that it goes last: ser2net and socat outlive the window's port.
    zt::test::BridgeRig rig_;
    std::optional<TFormMain> window_;
    bool ok_ = false;
};

} // namespace zt::bench
