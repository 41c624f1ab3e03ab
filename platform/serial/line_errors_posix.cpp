#include "platform/serial/line_errors_posix.h"

namespace platform {

DWORD LineErrorFlags(const LineErrorCounts* counted, size_t marked, bool parityBit) {
    DWORD errors = 0;
    if (counted) {
        if (counted->overrun) errors |= CE_OVERRUN;
        if (counted->parity) errors |= CE_RXPARITY;
        if (counted->frame) errors |= CE_FRAME;
        if (counted->brk) errors |= CE_BREAK;
        if (counted->bufOverrun) errors |= CE_RXOVER;
    }
    // A driver whose counters missed what it marked still had an error.
    if (marked && !(errors & (CE_RXPARITY | CE_FRAME | CE_BREAK)))
        errors |= parityBit ? CE_RXPARITY : CE_FRAME;
    return errors;
}

} // namespace platform
