#include "platform/serial/dcb_termios_posix.h"

#include <sys/ioctl.h>
#include <termios.h>

namespace platform {

namespace {

constexpr uint32_t kIflagMask = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                                ICRNL | IXON | IXOFF | IXANY;
constexpr uint32_t kCflagMask =
    CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | CREAD | CLOCAL;
constexpr uint32_t kLflagMask = ICANON | ECHO | ECHONL | ISIG | IEXTEN;

bool RateClose(uint32_t want, uint32_t got) {
    const uint64_t diff = want > got ? want - got : got - want;
    return diff * 50 <= want;
}

// CS5 to CS8 for the DCB's data bits.
DWORD DataBitsFlag(BYTE byteSize, uint32_t& flag) {
    switch (byteSize) {
    case 5:
        flag = CS5;
        return ERROR_SUCCESS;
    case 6:
        flag = CS6;
        return ERROR_SUCCESS;
    case 7:
        flag = CS7;
        return ERROR_SUCCESS;
    case 8:
        flag = CS8;
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

DWORD ParityFlags(BYTE parity, uint32_t& flags) {
    switch (parity) {
    case NOPARITY:
        flags = 0;
        return ERROR_SUCCESS;
    case ODDPARITY:
        flags = PARENB | PARODD;
        return ERROR_SUCCESS;
    case EVENPARITY:
        flags = PARENB;
        return ERROR_SUCCESS;
    // CMSPAR turns PARODD into "parity bit always 1" and its absence into "always 0".
    case MARKPARITY:
        flags = PARENB | PARODD | CMSPAR;
        return ERROR_SUCCESS;
    case SPACEPARITY:
        flags = PARENB | CMSPAR;
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// Win32 allows 1.5 stop bits with 5 data bits only, and 2 stop bits with 6 to 8 only.
// A UART sends 1.5 stop bits for CSTOPB with CS5, so that pair is the one way to ask
// for 1.5, and 5 data bits with 2 stop bits cannot be had.
DWORD StopBitsFlag(BYTE stopBits, BYTE byteSize, uint32_t& flag) {
    switch (stopBits) {
    case ONESTOPBIT:
        flag = 0;
        return ERROR_SUCCESS;
    case ONE5STOPBITS:
        if (byteSize != 5) return ERROR_INVALID_PARAMETER;
        flag = CSTOPB;
        return ERROR_SUCCESS;
    case TWOSTOPBITS:
        if (byteSize == 5) return ERROR_INVALID_PARAMETER;
        flag = CSTOPB;
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// The character frame's c_cflag bits: data bits, parity and stop bits, refused in that order.
DWORD FrameFlags(const DCB& dcb, uint32_t& frame) {
    uint32_t size = 0;
    uint32_t parity = 0;
    uint32_t stop = 0;
    if (const DWORD e = DataBitsFlag(dcb.ByteSize, size); e != ERROR_SUCCESS) return e;
    if (const DWORD e = ParityFlags(dcb.Parity, parity); e != ERROR_SUCCESS) return e;
    if (const DWORD e = StopBitsFlag(dcb.StopBits, dcb.ByteSize, stop); e != ERROR_SUCCESS)
        return e;
    frame = size | parity | stop;
    return ERROR_SUCCESS;
}

// Linux has no DSR output flow control, no DSR sensitivity, no error-character
// replacement, no NUL stripping and no abort-on-error.
bool WantsWhatLinuxLacks(const DCB& dcb) {
    return dcb.fOutxDsrFlow || dcb.fDsrSensitivity || dcb.fErrorChar || dcb.fNull ||
           dcb.fAbortOnError;
}

// CRTSCTS is one switch for two Win32 settings: output waits for CTS, and RTS drops
// while the input buffer is full. Nearest mapping:
// - fOutxCtsFlow with RTS_CONTROL_HANDSHAKE: exactly CRTSCTS.
// - fOutxCtsFlow with RTS_CONTROL_ENABLE: CRTSCTS too. The kernel keeps RTS
//   asserted except while its own buffer is full, and this layer drains that buffer
//   into its receive queue, so RTS stays on in practice unless the caller stops
//   reading; then it drops, which protects data rather than losing it. CRTSCTS is
//   also what a pty and every USB adapter accept.
// - fOutxCtsFlow with RTS_CONTROL_DISABLE: with CRTSCTS the kernel raises RTS on its
//   own, so "RTS held off" cannot be kept: refused.
// - RTS_CONTROL_HANDSHAKE without fOutxCtsFlow: input flow control alone does not
//   exist in termios: refused.
// - RTS_CONTROL_TOGGLE (RTS on while sending) and DTR_CONTROL_HANDSHAKE: refused.
DWORD HardwareFlow(const DCB& dcb, bool& crtscts, ModemLines& lines) {
    switch (dcb.fRtsControl) {
    case RTS_CONTROL_ENABLE:
        crtscts = dcb.fOutxCtsFlow;
        lines.set |= TIOCM_RTS;
        break;
    case RTS_CONTROL_DISABLE:
        if (dcb.fOutxCtsFlow) return ERROR_NOT_SUPPORTED;
        lines.clear |= TIOCM_RTS;
        break;
    case RTS_CONTROL_HANDSHAKE:
        if (!dcb.fOutxCtsFlow) return ERROR_NOT_SUPPORTED;
        crtscts = true;
        break;
    default:
        return ERROR_NOT_SUPPORTED;
    }
    switch (dcb.fDtrControl) {
    case DTR_CONTROL_ENABLE:
        lines.set |= TIOCM_DTR;
        break;
    case DTR_CONTROL_DISABLE:
        lines.clear |= TIOCM_DTR;
        break;
    default:
        return ERROR_NOT_SUPPORTED;
    }
    return ERROR_SUCCESS;
}

// fBinary = 0 is accepted and ignored, as Windows does: it has no text mode for
// serial ports either.
void SetFrame(LineTermios& t, uint32_t frame, bool crtscts) {
    t.cflag = (t.cflag & ~uint32_t(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS)) | frame |
              (crtscts ? uint32_t(CRTSCTS) : 0u) | CREAD | CLOCAL;
}

// The parity check, XON/XOFF flow control and its two characters.
void SetInput(LineTermios& t, const DCB& dcb) {
    // With INPCK alone the line discipline hands over a byte received with an error as
    // 0x00; Win32 hands over the byte itself. PARMRK marks such a byte instead, and the
    // reader takes the marks out again (MarkedInput).
    t.iflag &= ~uint32_t(INPCK | PARMRK | IGNPAR | ISTRIP | IXON | IXOFF | IXANY);
    if (dcb.fParity) t.iflag |= INPCK | PARMRK;
    if (dcb.fOutX) t.iflag |= IXON;
    if (dcb.fInX) t.iflag |= IXOFF;
    t.cc[VSTART] = static_cast<uint8_t>(dcb.XonChar);
    t.cc[VSTOP] = static_cast<uint8_t>(dcb.XoffChar);
}

} // namespace

void MakeRawLine(LineTermios& t) {
    t.iflag &= ~uint32_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                         IXANY | INPCK | IGNPAR);
    t.oflag &= ~uint32_t(OPOST);
    t.lflag &= ~uint32_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.cflag &= ~uint32_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL: DCD must not gate open or reads; a DCB has no setting for it.
    t.cflag |= CS8 | CREAD | CLOCAL;
    t.cc[VMIN] = 0;
    t.cc[VTIME] = 0;
}

DWORD DcbToLine(const DCB& dcb, LineTermios& out, ModemLines& outLines) {
    if (dcb.BaudRate == 0) return ERROR_INVALID_PARAMETER;
    uint32_t frame = 0;
    if (const DWORD e = FrameFlags(dcb, frame); e != ERROR_SUCCESS) return e;
    if (WantsWhatLinuxLacks(dcb)) return ERROR_NOT_SUPPORTED;
    if ((dcb.fOutX || dcb.fInX) && dcb.XonChar == dcb.XoffChar) return ERROR_INVALID_PARAMETER;
    bool crtscts = false;
    ModemLines lines;
    if (const DWORD e = HardwareFlow(dcb, crtscts, lines); e != ERROR_SUCCESS) return e;

    // Every refusal is above: nothing is written unless all of the DCB is accepted.
    SetFrame(out, frame, crtscts);
    SetInput(out, dcb);
    SetLineBaud(out, dcb.BaudRate);
    outLines = lines;
    return ERROR_SUCCESS;
}

bool LineMatches(const LineTermios& want, const LineTermios& got) {
    if ((want.iflag ^ got.iflag) & kIflagMask) return false;
    if ((want.oflag ^ got.oflag) & OPOST) return false;
    if ((want.lflag ^ got.lflag) & kLflagMask) return false;
    if ((want.cflag ^ got.cflag) & kCflagMask) return false;
    if (want.cc[VMIN] != got.cc[VMIN] || want.cc[VTIME] != got.cc[VTIME]) return false;
    if ((want.iflag & (IXON | IXOFF)) &&
        (want.cc[VSTART] != got.cc[VSTART] || want.cc[VSTOP] != got.cc[VSTOP]))
        return false;
    return RateClose(LineBaud(want), LineBaud(got));
}

DCB LineToDcb(const LineTermios& t) {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = LineBaud(t);
    d.fBinary = 1;
    d.fParity = (t.iflag & INPCK) ? 1 : 0;
    const bool crtscts = t.cflag & CRTSCTS;
    d.fOutxCtsFlow = crtscts;
    d.fRtsControl = crtscts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fOutX = (t.iflag & IXON) ? 1 : 0;
    d.fInX = (t.iflag & IXOFF) ? 1 : 0;
    switch (t.cflag & CSIZE) {
    case CS5:
        d.ByteSize = 5;
        break;
    case CS6:
        d.ByteSize = 6;
        break;
    case CS7:
        d.ByteSize = 7;
        break;
    default:
        d.ByteSize = 8;
        break;
    }
    if (!(t.cflag & PARENB))
        d.Parity = NOPARITY;
    else if (t.cflag & CMSPAR)
        d.Parity = (t.cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        d.Parity = (t.cflag & PARODD) ? ODDPARITY : EVENPARITY;
    if (!(t.cflag & CSTOPB))
        d.StopBits = ONESTOPBIT;
    else
        d.StopBits = d.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    d.XonChar = static_cast<char>(t.cc[VSTART]);
    d.XoffChar = static_cast<char>(t.cc[VSTOP]);
    return d;
}

} // namespace platform
