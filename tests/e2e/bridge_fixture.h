// One bridge device and one real window per test, both gone when the test ends, also when it
// fails: the window first (its destruction closes the link), then the port, then the
// processes, each ended by its PID.
#pragma once

#include "bridge_rig.h"
#include "support/qt/window_driver.h"

#include "platform/device_root.h"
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

    // Opens the serial end, connects to the bridge, and waits until ser2net has opened its
    // side of the line, so that no test byte is lost to the device's own open.
    bool link(QString* why) {
        if (!OpenSerial(*w, BridgeRig::serialEnd())) {
            *why = "the serial end did not open: " + w->StatusBar->panelText(1);
            return false;
        }
        if (!ConnectTcp(*w, rig->bridge.port())) {
            *why = "no TCP link: " + WindowLog(*w).join(" | ");
            return false;
        }
        if (!WaitFor([this] { return rig->bridge.holdsDeviceOpen(); }, 5000)) {
            *why = "ser2net did not open its device";
            return false;
        }
        return true;
    }

    void end() {
        w.reset();
        ComClose();
        rig.reset();
        platform::SetDeviceRoot("/");
    }
};

} // namespace zt::test
