// Kept apart from every file that includes <termios.h>: <asm/termbits.h> redefines its
// names with different layouts.
#include "platform/serial/termios2_posix.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

static_assert(sizeof(termios2::c_cc) == sizeof(platform::LineTermios::cc), "kernel NCCS changed");

namespace platform {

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

namespace {

struct StandardRate {
    uint32_t code;
    uint32_t baud;
};

const StandardRate kStandardRates[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

} // namespace

void SetLineBaud(LineTermios& t, uint32_t baud) {
    uint32_t code = BOTHER;
    for (const StandardRate& r : kStandardRates)
        if (r.baud == baud) code = r.code;
    // CIBAUD left at 0 means "input rate = output rate". The speed fields are read only
    // under BOTHER; the kernel fills them in on read-back either way.
    t.cflag = (t.cflag & ~(CBAUD | CIBAUD)) | code;
    t.ispeed = baud;
    t.ospeed = baud;
}

uint32_t LineBaud(const LineTermios& t) {
    const uint32_t code = t.cflag & CBAUD;
    if (code == BOTHER) return t.ospeed;
    if (code == B0) return 0;
    for (const StandardRate& r : kStandardRates)
        if (r.code == code) return r.baud;
    return t.ospeed;
}

uint32_t LineBaudBits() {
    return CBAUD | CIBAUD;
}

} // namespace platform
