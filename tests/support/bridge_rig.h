// A bridge device on one machine: a socat null-modem (ttyA, ttyB) and ser2net serving
// 127.0.0.1 on a free port and driving ttyA. The tester opens ttyB and connects to the
// port. Members end in reverse order, so ser2net goes before the ptys it drives.
#pragma once

#include "support/pty_pair.h"
#include "support/ser2net_process.h"

#include <string>

namespace zt::test {

struct BridgeRig {
    PtyPair pair;
    Ser2NetProcess bridge{pair.pathA()};

    bool ok() const { return pair.ok() && bridge.ok(); }
    std::string error() const { return pair.ok() ? bridge.error() : pair.error(); }
    // The serial end the tester opens, as its port list names it.
    static const char* serialEnd() { return PtyPair::nameB(); }
};

} // namespace zt::test
