#include "traffic/line_ceiling.h"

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
