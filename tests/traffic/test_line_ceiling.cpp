/*
 * Checks the arithmetic that turns a port's settings into the bytes per second its line can carry,
 * and what is concluded from a measured rate against that figure. Frames from a table become DCBs
 * in memory, so no port is opened, and the results are compared with values worked out by hand.
 * The later cases pass rates and ceilings directly and depend on no frame.
 */
#include "traffic/line_ceiling.h"

#include <doctest/doctest.h>

#include <string>

namespace {

struct TFrame {
    const char* name;
    DWORD baud;
    BYTE dataBits;
    BYTE parity;
    BYTE stopBits;
    // Expected bit times per character, start bit included; 0 for a frame that has no valid
    // length.
    double bits;
    double ceiling;
};

DCB MakeDcb(const TFrame& f) {
    // Zeroing leaves fParity at 0 for every row, so the rows with parity also show that its bit is
    // counted without that flag.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.fBinary = 1;
    dcb.BaudRate = f.baud;
    dcb.ByteSize = f.dataBits;
    dcb.Parity = f.parity;
    dcb.StopBits = f.stopBits;
    return dcb;
}

} // namespace

TEST_CASE("ceiling of each frame") {
    // 7E1 takes 1 start + 7 data + 1 parity + 1 stop = 10 bits, so 9600 baud carries 960 bytes a
    // second. A rejected frame must give a ceiling of 0, not a division by zero; 0 baud keeps its
    // 10 bits.
    const TFrame frames[] = {
        {"8N1 at 1 Mbaud", 1000000, 8, NOPARITY, ONESTOPBIT, 10, 100000},
        {"8N1 at 115200", 115200, 8, NOPARITY, ONESTOPBIT, 10, 11520},
        {"7E1 at 9600", 9600, 7, EVENPARITY, ONESTOPBIT, 10, 960},
        {"8N2 at 9600", 9600, 8, NOPARITY, TWOSTOPBITS, 11, 9600.0 / 11},
        {"5N1.5 at 300", 300, 5, NOPARITY, ONE5STOPBITS, 7.5, 40},
        {"8O1 at 57600", 57600, 8, ODDPARITY, ONESTOPBIT, 11, 57600.0 / 11},
        {"8M2 at 3 Mbaud", 3000000, 8, MARKPARITY, TWOSTOPBITS, 12, 250000},
        {"6S1 at 1200", 1200, 6, SPACEPARITY, ONESTOPBIT, 9, 1200.0 / 9},
        {"9 data bits", 9600, 9, NOPARITY, ONESTOPBIT, 0, 0},
        {"4 data bits", 9600, 4, NOPARITY, ONESTOPBIT, 0, 0},
        {"unknown parity", 9600, 8, 5, ONESTOPBIT, 0, 0},
        {"unknown stop bits", 9600, 8, NOPARITY, 3, 0, 0},
        {"0 baud", 0, 8, NOPARITY, ONESTOPBIT, 10, 0},
    };
    for (const TFrame& f : frames) {
        CAPTURE(std::string(f.name));
        const DCB dcb = MakeDcb(f);
        CHECK(LineBitsPerCharacter(dcb) == doctest::Approx(f.bits));
        CHECK(LineCeiling(dcb) == doctest::Approx(f.ceiling));
    }
}

// The parity bit follows Parity; fParity only turns on checking of received bytes.
TEST_CASE("fParity alone adds no bit") {
    DCB dcb = MakeDcb({"", 1000000, 8, NOPARITY, ONESTOPBIT, 0, 0});
    dcb.fParity = 1;
    CHECK(LineCeiling(dcb) == doctest::Approx(100000));
    dcb.Parity = EVENPARITY;
    dcb.fParity = 0;
    CHECK(LineCeiling(dcb) == doctest::Approx(1000000.0 / 11));
}

TEST_CASE("share of the ceiling") {
    CHECK(LineShare(50000, 100000) == doctest::Approx(0.5));
    CHECK(LineShare(100000, 100000) == doctest::Approx(1));
    // With no ceiling known the share is 0, not infinity.
    CHECK(LineShare(1000, 0) == 0);
}

TEST_CASE("a rate above the line: a clock a few percent fast, or a port that keeps no time") {
    const std::string virtualPort =
        "faster than the line: this port does not keep time at this rate (a virtual or USB port, "
        "or the setting was not applied)";
    const auto clock = [](const char* percent) {
        return std::string("faster than the line: the sending end's clock runs about ") + percent +
               " % fast";
    };
    struct Case {
        double share; // of a ceiling of 11520 B/s
        bool faster;
        std::string words;
    };
    // The percentage is rounded: 1.036 is 3.6 % over and reads as 4. The two rows around
    // FastClockBound pin where the wording changes from a fast clock to a port without timing.
    const Case cases[] = {
        {1.00, false, ""},
        {1.03, false, ""},
        {1.036, true, clock("4")},
        {1.05, true, clock("5")},
        {FastClockBound - 0.001, true, clock("10")},
        {FastClockBound + 0.001, true, virtualPort},
        {8.0, true, virtualPort},
    };
    for (const Case& c : cases) {
        CAPTURE(c.share);
        const double rate = 11520 * c.share;
        CHECK(FasterThanLine(rate, 11520) == c.faster);
        if (c.faster) CHECK(FasterThanLineText(rate, 11520) == c.words);
    }
}
