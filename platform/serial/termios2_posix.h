// The kernel's termios2 record (TCGETS2/TCSETS2) in a form that needs neither
// <termios.h> nor <asm/termbits.h>: the two headers define the same names differently
// and cannot meet in one translation unit. Flag values are the kernel's, which glibc's
// <termios.h> repeats for the same architecture.
#pragma once

#include <cstdint>

namespace platform {

struct LineTermios {
    uint32_t iflag = 0;
    uint32_t oflag = 0;
    uint32_t cflag = 0;
    uint32_t lflag = 0;
    uint8_t line = 0;
    uint8_t cc[19] = {};
    uint32_t ispeed = 0;
    uint32_t ospeed = 0;
};

// Both return 0 or an errno value.
int GetLineTermios(int fd, LineTermios& t);
int SetLineTermios(int fd, const LineTermios& t);

// A rate of the standard table through its Bnnn code, which every driver knows and plain
// tcgetattr shows; any other rate through BOTHER.
void SetLineBaud(LineTermios& t, uint32_t baud);
// The rate the record asks for: c_ospeed under BOTHER, else the rate the Bnnn code names.
uint32_t LineBaud(const LineTermios& t);
// The c_cflag bits that encode rates (CBAUD | CIBAUD).
uint32_t LineBaudBits();

} // namespace platform
