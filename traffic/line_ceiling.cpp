/*
 * Turns a serial frame into the byte rate it allows and holds measured rates against that rate.
 * The frame's bits divide the baud rate, and the resulting ceiling feeds the share, the test and
 * the text. Zero stands for an invalid frame all the way through, so without a ceiling the share
 * is 0 and no rate counts as faster.
 */
#include "traffic/line_ceiling.h"

#include <cmath>

double LineBitsPerCharacter(const DCB& dcb) {
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return 0;
    double parity;
    switch (dcb.Parity) {
    case NOPARITY:
        parity = 0;
        break;
    case ODDPARITY:
    case EVENPARITY:
    case MARKPARITY:
    case SPACEPARITY:
        parity = 1;
        break;
    default:
        return 0;
    }
    double stop;
    switch (dcb.StopBits) {
    case ONESTOPBIT:
        stop = 1;
        break;
    case ONE5STOPBITS:
        stop = 1.5;
        break;
    case TWOSTOPBITS:
        stop = 2;
        break;
    default:
        return 0;
    }
    return 1 + dcb.ByteSize + parity + stop;
}

double LineCeiling(const DCB& dcb) {
    const double bits = LineBitsPerCharacter(dcb);
    return bits > 0 ? dcb.BaudRate / bits : 0;
}

double LineShare(double bytesPerSecond, double ceiling) {
    return ceiling > 0 ? bytesPerSecond / ceiling : 0;
}

bool FasterThanLine(double bytesPerSecond, double ceiling) {
    return ceiling > 0 && bytesPerSecond > ceiling * FasterThanLineMargin;
}

std::string FasterThanLineText(double bytesPerSecond, double ceiling) {
    const double share = LineShare(bytesPerSecond, ceiling);
    if (share > FastClockBound || !std::isfinite(share))
        return "faster than the line: this port does not keep time at this rate (a virtual or "
               "USB port, or the setting was not applied)";
    // At 12096 B/s against a ceiling of 11520 the share is 1.05, which gives 5 %.
    const long percent = std::lround((share - 1) * 100);
    return "faster than the line: the sending end's clock runs about " +
           std::to_string(percent < 1 ? 1 : percent) + " % fast";
}
