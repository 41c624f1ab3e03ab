// Kept apart from every file that includes <termios.h>: <asm/termbits.h> redefines its
// names with different layouts.
#include "platform/termios2_posix.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

// Both copies of the control characters below take their size from cc, so the two arrays must be
// equally long.
static_assert(sizeof(termios2::c_cc) == sizeof(platform::LineTermios::cc), "kernel NCCS changed");

namespace platform {

// Answers 0 or the errno value itself, not -1. On failure t keeps its old contents.
int GetLineTermios(int fd, LineTermios& t) {
    termios2 k{};
    if (ioctl(fd, TCGETS2, &k) != 0) return errno;
    t.iflag = k.c_iflag;
    t.oflag = k.c_oflag;
    t.cflag = k.c_cflag;
    t.lflag = k.c_lflag;
    t.line = k.c_line;
    std::memcpy(t.cc, k.c_cc, sizeof t.cc);
    t.ispeed = k.c_ispeed;
    t.ospeed = k.c_ospeed;
    return 0;
}

// Replaces all the line settings at once, so to change one, start from what GetLineTermios gave.
// TCSETS2 takes effect immediately, without waiting for queued output to be sent.
int SetLineTermios(int fd, const LineTermios& t) {
    termios2 k{};
    k.c_iflag = t.iflag;
    k.c_oflag = t.oflag;
    k.c_cflag = t.cflag;
    k.c_lflag = t.lflag;
    k.c_line = t.line;
    std::memcpy(k.c_cc, t.cc, sizeof t.cc);
    k.c_ispeed = t.ispeed;
    k.c_ospeed = t.ospeed;
    return ioctl(fd, TCSETS2, &k) == 0 ? 0 : errno;
}

// Changes only the record; SetLineTermios applies it. BOTHER makes the kernel take the rate from
// the plain numbers, so 250000, which has no B constant, can be asked for too.
void SetLineBaud(LineTermios& t, uint32_t baud) {
    // CIBAUD left at 0 means "input rate = output rate".
    t.cflag = (t.cflag & ~(CBAUD | CIBAUD)) | BOTHER;
    t.ispeed = baud;
    t.ospeed = baud;
}

// Gives the output rate. The B constants are codes and not rates, so each is translated; with
// BOTHER or an unlisted code the number in ospeed is the answer.
uint32_t LineBaud(const LineTermios& t) {
    switch (t.cflag & CBAUD) {
    case BOTHER: return t.ospeed;
    case B0: return 0;
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B134: return 134;
    case B150: return 150;
    case B200: return 200;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B1800: return 1800;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B500000: return 500000;
    case B576000: return 576000;
    case B921600: return 921600;
    case B1000000: return 1000000;
    case B1152000: return 1152000;
    case B1500000: return 1500000;
    case B2000000: return 2000000;
    case B2500000: return 2500000;
    case B3000000: return 3000000;
    case B3500000: return 3500000;
    case B4000000: return 4000000;
    default: return t.ospeed;
    }
}

// The cflag bits that encode a speed, for output and input together; SetLineBaud clears the same
// ones.
uint32_t LineBaudBits() { return CBAUD | CIBAUD; }

} // namespace platform
