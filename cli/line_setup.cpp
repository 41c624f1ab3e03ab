#include "cli/line_setup.h"

#include "cli/cli_options.h"
#include "traffic/line_ceiling.h"
#include "traffic/startup_settings.h"

#include <algorithm>

DCB RunnerDcb(const TRunOptions& o) {
    return LineSettings(o.baud, o.frame.dataBits, o.frame.parity, o.frame.stopHalves, o.flow);
}

TLineSetup LineSetupOf(const TRunOptions& o) {
    TLineSetup line;
    line.dcb = RunnerDcb(o);
    line.ceiling = LineCeiling(line.dcb);
    // A second of the line keeps a bridge's buffers busy however it forwards; a found window
    // grows no further, as its bytes would only queue in front of the line. The floor is a
    // few pieces of a slow line's send, not whole blocks: 8 KiB would wait 8.5 s at 9600.
    line.windowMost =
        o.window > 0
            ? o.window
            : std::min(kWindowCap,
                       std::max<uint64_t>(kWindowFloor, static_cast<uint64_t>(line.ceiling)));
    line.window = o.window;
    line.barrier = PatternBarrier(o.frame, o.flow);
    return line;
}
