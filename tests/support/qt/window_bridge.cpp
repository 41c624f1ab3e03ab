// The window linked to the bridge rig, which is ser2net and socat as processes: POSIX only.
#include "support/bridge_rig.h"
#include "support/qt/window_driver.h"

#include <QPushButton>

namespace zt::test {

bool LinkToBridge(TFormMain& w, BridgeRig& rig, int port, QString* why) {
    if (!OpenSerial(w, BridgeRig::serialEnd())) {
        *why = "the serial end did not open: " + w.StatusBar->panelText(1);
        return false;
    }
    if (!ConnectTcp(w, port)) {
        *why = "no TCP link: " + WindowLog(w).join(" | ");
        return false;
    }
    if (!WaitFor([&rig] { return rig.bridge.holdsDeviceOpen(); }, 5000)) {
        *why = "ser2net did not open its device";
        return false;
    }
    return true;
}

} // namespace zt::test
