// One bridge device and one real window per test, both gone when the test ends, also when it
// fails: the window first (its destruction closes the link), then the port, then the
// processes, each ended by its PID.
#pragma once

#include "support/bridge_rig.h"
#include "support/qt/window_driver.h"

#include "platform/serial/device_root_posix.h"
#include "serial/ComPort.h"

#include <QtTest>

#include <memory>

namespace zt::test {

struct BridgeSession {
    std::unique_ptr<BridgeRig> rig;
    std::unique_ptr<TFormMain> w;

    // Starts the bridge and the window; the window's port list then shows the rig's ptys.
    bool start(QString* why) {
        rig = std::make_unique<BridgeRig>();
        if (!rig->ok()) {
            *why = QString::fromStdString(rig->error());
            return false;
        }
        platform::SetDeviceRoot(rig->pair.root());
        w = std::make_unique<TFormMain>();
        return true;
    }

    // The window linked to the bridge's own port.
    bool link(QString* why) { return LinkToBridge(*w, *rig, rig->bridge.port(), why); }

    void end() {
        w.reset();
        ComClose();
        rig.reset();
        platform::SetDeviceRoot("/");
    }
};

} // namespace zt::test
