// Any DCB record over any port settings: the mapping accepts or refuses without touching
// anything on refusal, and what it accepts reads back as the same DCB and maps again to the
// same line; any line read back as a DCB is accepted unless it cannot be set.
#include "fuzz/fuzz_check.h"
#include "platform/serial/dcb_termios_posix.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>

using platform::LineTermios;
using platform::ModemLines;

namespace {

bool SameLine(const LineTermios& a, const LineTermios& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void CheckAccepted(const DCB& dcb, const LineTermios& raw, const LineTermios& t,
                   const ModemLines& lines) {
    FUZZ_CHECK(platform::LineMatches(t, t));
    FUZZ_CHECK((lines.set & lines.clear) == 0);
    FUZZ_CHECK(((lines.set & TIOCM_RTS) != 0) == (dcb.fRtsControl == RTS_CONTROL_ENABLE));
    FUZZ_CHECK(((lines.clear & TIOCM_RTS) != 0) == (dcb.fRtsControl == RTS_CONTROL_DISABLE));
    FUZZ_CHECK(((lines.set & TIOCM_DTR) != 0) == (dcb.fDtrControl == DTR_CONTROL_ENABLE));
    FUZZ_CHECK(((lines.clear & TIOCM_DTR) != 0) == (dcb.fDtrControl == DTR_CONTROL_DISABLE));

    const DCB back = platform::LineToDcb(t);
    FUZZ_CHECK(back.BaudRate == dcb.BaudRate);
    FUZZ_CHECK(back.ByteSize == dcb.ByteSize);
    FUZZ_CHECK(back.Parity == dcb.Parity);
    FUZZ_CHECK(back.StopBits == dcb.StopBits);
    FUZZ_CHECK(back.fParity == dcb.fParity);
    FUZZ_CHECK(back.fOutxCtsFlow == dcb.fOutxCtsFlow);
    FUZZ_CHECK(back.fOutX == dcb.fOutX && back.fInX == dcb.fInX);
    FUZZ_CHECK(back.XonChar == dcb.XonChar && back.XoffChar == dcb.XoffChar);

    LineTermios again = raw;
    ModemLines againLines;
    FUZZ_CHECK(platform::DcbToLine(back, again, againLines) == ERROR_SUCCESS);
    FUZZ_CHECK(SameLine(again, t));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DCB dcb{};
    LineTermios raw{};
    if (size < sizeof dcb) return -1;
    std::memcpy(&dcb, data, sizeof dcb);
    std::memcpy(&raw, data + sizeof dcb, std::min(size - sizeof dcb, sizeof raw));

    LineTermios t = raw;
    ModemLines lines{0x1234, 0x5678};
    const DWORD result = platform::DcbToLine(dcb, t, lines);
    if (result == ERROR_SUCCESS) {
        CheckAccepted(dcb, raw, t, lines);
    } else {
        FUZZ_CHECK(result == ERROR_INVALID_PARAMETER || result == ERROR_NOT_SUPPORTED);
        FUZZ_CHECK(SameLine(t, raw) && lines.set == 0x1234 && lines.clear == 0x5678);
    }

    // The port's own settings, read as a DCB, can be set again unless they name no rate or
    // the same character for XON and XOFF with software flow control on.
    const DCB current = platform::LineToDcb(raw);
    LineTermios fromCurrent = raw;
    ModemLines currentLines;
    const bool settable = current.BaudRate != 0 &&
                          !((current.fOutX || current.fInX) && current.XonChar == current.XoffChar);
    const DWORD currentResult = platform::DcbToLine(current, fromCurrent, currentLines);
    FUZZ_CHECK((currentResult == ERROR_SUCCESS) == settable);
    if (settable) CheckAccepted(current, raw, fromCurrent, currentLines);
    return 0;
}
