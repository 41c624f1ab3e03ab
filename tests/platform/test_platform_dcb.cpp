// The DCB -> termios translation, one table, no device.
#include "platform/serial/dcb_termios_posix.h"
#include "support/dcb_fixture.h"

#include <QtTest>
#include <sys/ioctl.h>
#include <termios.h>

using platform::LineTermios;
using platform::ModemLines;

namespace {

// What a driver gives back for the settings in t: its own bits where a DCB says nothing
// (hang-up on close, a line discipline), and the rate the way the kernel reports it, also in
// the speed fields.
LineTermios AsReadBack(const LineTermios& t) {
    LineTermios got = t;
    // The bits are flipped, not set, so the result differs from t here whatever t held; a
    // comparison that looked at HUPCL or ONLCR would fail.
    got.cflag ^= HUPCL;
    got.line = 1;
    got.oflag ^= ONLCR;
    const uint32_t baud = platform::LineBaud(t);
    got.ispeed = baud;
    got.ospeed = baud;
    return got;
}

// Starts from flags that raw mode must undo (CR translation, echo, output processing, 7 bits with
// parity), so a MakeRawLine that skipped one of them is noticed. From an all-clear record most of
// those checks would pass by themselves.
LineTermios RawBase() {
    LineTermios t;
    t.iflag = ICRNL | IXON | BRKINT;
    t.oflag = OPOST | ONLCR;
    t.lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.cflag = CS7 | PARENB | HUPCL;
    // 9600 differs from the startup DCB's 1000000, so in most rows a DcbToLine that forgot the
    // rate would be caught. The rate is set before MakeRawLine, and rawMode() checks that it is
    // still there afterwards.
    platform::SetLineBaud(t, 9600);
    platform::MakeRawLine(t);
    return t;
}

// One row of table(). The edit is applied to a fresh startup DCB, so a row names only what it
// changes. Where error is not ERROR_SUCCESS the test returns early, and the zeros after it are
// fillers.
struct Case {
    const char* name;
    void (*edit)(DCB&);
    DWORD error;
    // The flags are ANDed with the mask and must then equal the value beside it, so a value bit
    // outside its mask could never match. A mask of 0 skips the check. The masks also choose which
    // bits table() flips to prove that LineMatches notices them.
    uint32_t cflagMask; // bits of c_cflag the case looks at
    uint32_t cflag;
    uint32_t iflagMask;
    uint32_t iflag;
    // Compared in each accepted row, so rows about other settings still have to give the startup
    // rate, 1000000.
    uint32_t baud;
    // TIOCM_ bits to raise, with those to drop in clear. Both are compared whole, without a mask.
    // Under RTS handshake, RTS is in neither, because the driver moves that line itself.
    int set;
    int clear;
};

const uint32_t kFrame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CREAD | CLOCAL;
// No row expects IGNPAR or ISTRIP, so a row using this mask demands that both stay off: the first
// would drop bytes with errors, the second would cut off the eighth bit.
const uint32_t kIn = INPCK | PARMRK | IGNPAR | ISTRIP | IXON | IXOFF;

// The masks also cover bits that must be clear. In "odd", for example, CMSPAR is in the mask but
// not in the value, which tells odd parity (PARENB | PARODD) from mark (the same two plus CMSPAR).
const Case kCases[] = {
    {"startup", [](DCB&) {}, ERROR_SUCCESS, kFrame, CS8 | CRTSCTS | CREAD | CLOCAL, kIn, 0, 1000000,
     TIOCM_RTS, TIOCM_DTR},
    {"9600", [](DCB& d) { d.BaudRate = 9600; }, ERROR_SUCCESS, 0, 0, 0, 0, 9600, TIOCM_RTS,
     TIOCM_DTR},
    {"1152000", [](DCB& d) { d.BaudRate = 1152000; }, ERROR_SUCCESS, 0, 0, 0, 0, 1152000, TIOCM_RTS,
     TIOCM_DTR},
    {"1800000", [](DCB& d) { d.BaudRate = 1800000; }, ERROR_SUCCESS, 0, 0, 0, 0, 1800000, TIOCM_RTS,
     TIOCM_DTR},
    {"2500000", [](DCB& d) { d.BaudRate = 2500000; }, ERROR_SUCCESS, 0, 0, 0, 0, 2500000, TIOCM_RTS,
     TIOCM_DTR},
    {"3000000", [](DCB& d) { d.BaudRate = 3000000; }, ERROR_SUCCESS, 0, 0, 0, 0, 3000000, TIOCM_RTS,
     TIOCM_DTR},
    {"baud 0", [](DCB& d) { d.BaudRate = 0; }, ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"5 bits", [](DCB& d) { d.ByteSize = 5; }, ERROR_SUCCESS, CSIZE, CS5, 0, 0, 1000000, TIOCM_RTS,
     TIOCM_DTR},
    {"6 bits", [](DCB& d) { d.ByteSize = 6; }, ERROR_SUCCESS, CSIZE, CS6, 0, 0, 1000000, TIOCM_RTS,
     TIOCM_DTR},
    {"7 bits", [](DCB& d) { d.ByteSize = 7; }, ERROR_SUCCESS, CSIZE, CS7, 0, 0, 1000000, TIOCM_RTS,
     TIOCM_DTR},
    {"4 bits", [](DCB& d) { d.ByteSize = 4; }, ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"9 bits", [](DCB& d) { d.ByteSize = 9; }, ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"odd", [](DCB& d) { d.Parity = ODDPARITY; }, ERROR_SUCCESS, PARENB | PARODD | CMSPAR,
     PARENB | PARODD, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"even", [](DCB& d) { d.Parity = EVENPARITY; }, ERROR_SUCCESS, PARENB | PARODD | CMSPAR, PARENB,
     0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"mark", [](DCB& d) { d.Parity = MARKPARITY; }, ERROR_SUCCESS, PARENB | PARODD | CMSPAR,
     PARENB | PARODD | CMSPAR, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"space", [](DCB& d) { d.Parity = SPACEPARITY; }, ERROR_SUCCESS, PARENB | PARODD | CMSPAR,
     PARENB | CMSPAR, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"parity 5", [](DCB& d) { d.Parity = 5; }, ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    // Parity checking marks the bytes with errors, so that the byte itself is kept.
    {"fParity",
     [](DCB& d) {
         // fParity and Parity are independent. The next row sets fParity alone and still expects
         // INPCK | PARMRK with PARENB clear, so that fParity can be recovered from the record.
         d.fParity = 1;
         d.Parity = EVENPARITY;
     },
     ERROR_SUCCESS, PARENB, PARENB, kIn, INPCK | PARMRK, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"fParity without a parity bit", [](DCB& d) { d.fParity = 1; }, ERROR_SUCCESS, PARENB, 0, kIn,
     INPCK | PARMRK, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"2 stop", [](DCB& d) { d.StopBits = TWOSTOPBITS; }, ERROR_SUCCESS, CSIZE | CSTOPB,
     CS8 | CSTOPB, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"6 bits, 2 stop",
     [](DCB& d) {
         d.ByteSize = 6;
         d.StopBits = TWOSTOPBITS;
     },
     ERROR_SUCCESS, CSIZE | CSTOPB, CS6 | CSTOPB, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    // 1.5 stop bits go with 5 data bits only, where a UART makes them of CSTOPB; 2 stop
    // bits never go with 5 data bits.
    {"5 bits, 1.5 stop",
     [](DCB& d) {
         // CSTOPB has two meanings, and only the character size separates them: CS6 | CSTOPB has
         // to read back as TWOSTOPBITS, CS5 | CSTOPB as ONE5STOPBITS.
         d.ByteSize = 5;
         d.StopBits = ONE5STOPBITS;
     },
     ERROR_SUCCESS, CSIZE | CSTOPB, CS5 | CSTOPB, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"5 bits, 1 stop", [](DCB& d) { d.ByteSize = 5; }, ERROR_SUCCESS, CSIZE | CSTOPB, CS5, 0, 0,
     1000000, TIOCM_RTS, TIOCM_DTR},
    {"5 bits, 2 stop",
     [](DCB& d) {
         // CS5 | CSTOPB already stands for 1.5 stop bits, so if this were accepted it could not
         // read back as the DCB that was asked for.
         d.ByteSize = 5;
         d.StopBits = TWOSTOPBITS;
     },
     ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"8 bits, 1.5 stop", [](DCB& d) { d.StopBits = ONE5STOPBITS; }, ERROR_INVALID_PARAMETER, 0, 0,
     0, 0, 0, 0, 0},
    {"7 bits, 1.5 stop",
     [](DCB& d) {
         d.ByteSize = 7;
         d.StopBits = ONE5STOPBITS;
     },
     ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"stop 3", [](DCB& d) { d.StopBits = 3; }, ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"5 bits, stop 3",
     [](DCB& d) {
         // Repeats the out-of-range value with 5 data bits, since that size has its own rules for
         // stop bits.
         d.ByteSize = 5;
         d.StopBits = 3;
     },
     ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"no cts, rts on, dtr on",
     [](DCB& d) {
         d.fOutxCtsFlow = 0;
         d.fDtrControl = DTR_CONTROL_ENABLE;
     },
     ERROR_SUCCESS, CRTSCTS, 0, 0, 0, 1000000, TIOCM_RTS | TIOCM_DTR, 0},
    {"no cts, rts off",
     [](DCB& d) {
         // fDtrControl is left as the startup DCB has it, which puts DTR among the lines to drop;
         // with RTS disabled too, both end up in clear.
         d.fOutxCtsFlow = 0;
         d.fRtsControl = RTS_CONTROL_DISABLE;
     },
     ERROR_SUCCESS, CRTSCTS, 0, 0, 0, 1000000, 0, TIOCM_RTS | TIOCM_DTR},
    {"cts, rts handshake", [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; }, ERROR_SUCCESS,
     CRTSCTS, CRTSCTS, 0, 0, 1000000, 0, TIOCM_DTR},
    {"cts, rts off", [](DCB& d) { d.fRtsControl = RTS_CONTROL_DISABLE; }, ERROR_NOT_SUPPORTED, 0, 0,
     0, 0, 0, 0, 0},
    {"rts handshake alone",
     [](DCB& d) {
         // CRTSCTS switches RTS and CTS flow control together, so a handshake on RTS without CTS
         // has no termios form and is refused.
         d.fOutxCtsFlow = 0;
         d.fRtsControl = RTS_CONTROL_HANDSHAKE;
     },
     ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"rts toggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }, ERROR_NOT_SUPPORTED, 0, 0, 0,
     0, 0, 0, 0},
    {"dtr handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }, ERROR_NOT_SUPPORTED, 0,
     0, 0, 0, 0, 0, 0},
    {"dsr flow", [](DCB& d) { d.fOutxDsrFlow = 1; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"dsr sensitivity", [](DCB& d) { d.fDsrSensitivity = 1; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0,
     0, 0},
    {"error char", [](DCB& d) { d.fErrorChar = 1; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"null strip", [](DCB& d) { d.fNull = 1; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"abort on error", [](DCB& d) { d.fAbortOnError = 1; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0,
     0},
    {"xon/xoff",
     [](DCB& d) {
         // The two characters have to differ. The next row turns on fOutX but keeps the startup
         // characters, and is refused.
         d.fOutX = 1;
         d.fInX = 1;
         d.XonChar = 0x11;
         d.XoffChar = 0x13;
     },
     ERROR_SUCCESS, 0, 0, kIn, IXON | IXOFF, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"xon = xoff", [](DCB& d) { d.fOutX = 1; }, ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"not binary accepted", [](DCB& d) { d.fBinary = 0; }, ERROR_SUCCESS, kFrame,
     CS8 | CRTSCTS | CREAD | CLOCAL, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
};

// One row of readBack(): edit changes the DCB that is asked for, driver then alters the record
// that comes back, and matches says whether LineMatches should still accept it.
struct ReadBack {
    const char* name;
    void (*edit)(DCB&);
    void (*driver)(LineTermios&);
    bool matches;
};

void CflagToCs8(LineTermios& t) {
    // The size is a field of two bits, so it is replaced whole; flipping a single bit could give
    // some other size.
    t.cflag = (t.cflag & ~uint32_t(CSIZE)) | CS8;
}

// The rate rows bracket the tolerance: 985000 for 1000000 is 1.5 % off and accepted, 921600 is
// 7.84 % off and refused, and 1000000 for 1000100 is about 0.01 % off and accepted.
const ReadBack kReadBacks[] = {
    {"as asked", [](DCB&) {}, [](LineTermios&) {}, true},
    {"a pty drops PARENB of odd parity", [](DCB& d) { d.Parity = ODDPARITY; },
     [](LineTermios& t) { t.cflag &= ~uint32_t(PARENB); }, false},
    {"a pty turns 5 bits into 8", [](DCB& d) { d.ByteSize = 5; }, CflagToCs8, false},
    {"a driver without 1.5 stop bits",
     [](DCB& d) {
         d.ByteSize = 5;
         d.StopBits = ONE5STOPBITS;
     },
     [](LineTermios& t) { t.cflag &= ~uint32_t(CSTOPB); }, false},
    {"a driver drops CRTSCTS", [](DCB&) {}, [](LineTermios& t) { t.cflag &= ~uint32_t(CRTSCTS); },
     false},
    {"a driver drops PARMRK", [](DCB& d) { d.fParity = 1; },
     [](LineTermios& t) { t.iflag &= ~uint32_t(PARMRK); }, false},
    {"a UART rounds the rate by 1.5 %", [](DCB&) {},
     [](LineTermios& t) { platform::SetLineBaud(t, 1000000 - 15000); }, true},
    {"a UART gives another rate", [](DCB&) {},
     [](LineTermios& t) { platform::SetLineBaud(t, 921600); }, false},
    {"a non-standard rate comes back standard", [](DCB& d) { d.BaudRate = 1000100; },
     [](LineTermios& t) { platform::SetLineBaud(t, 1000000); }, true},
};

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its rows. The tests share only the constant tables; each builds its own records,
// so their order does not matter.
class TestDcbTermios : public QObject {
    Q_OBJECT
private slots:
    void table_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(kCases)); ++i)
            QTest::newRow(kCases[i].name) << i;
    }

    // Takes one row all the way round: DCB to record, record against a simulated read-back, then
    // record to DCB again.
    void table() {
        QFETCH(int, index);
        const Case& c = kCases[index];
        DCB dcb = StartupDcb();
        c.edit(dcb);
        const LineTermios base = RawBase();
        LineTermios t = base;
        ModemLines lines;
        // A marker no row expects. After a refusal it must still be there; after success it must
        // be gone, so DcbToLine has to assign the field and not OR bits into it.
        lines.set = 0x7777;
        const DWORD err = platform::DcbToLine(dcb, t, lines);
        QCOMPARE(err, c.error);
        if (err != ERROR_SUCCESS) {
            // A refusal leaves the record and the line request untouched.
            QVERIFY(memcmp(&t, &base, sizeof t) == 0);
            QCOMPARE(lines.set, 0x7777);
            return;
        }
        QCOMPARE(t.cflag & c.cflagMask, c.cflag);
        QCOMPARE(t.iflag & c.iflagMask, c.iflag);
        QCOMPARE(platform::LineBaud(t), c.baud);
        QCOMPARE(lines.set, c.set);
        QCOMPARE(lines.clear, c.clear);
        // Raw mode survives every setting.
        QCOMPARE(t.lflag & uint32_t(ICANON | ECHO | ISIG | IEXTEN), 0u);
        QCOMPARE(t.oflag & uint32_t(OPOST), 0u);
        // With VMIN and VTIME both 0, a read returns at once with whatever has arrived, possibly
        // nothing.
        QCOMPARE(int(t.cc[VMIN]), 0);
        QCOMPARE(int(t.cc[VTIME]), 0);
        // The device's read-back of these settings matches them, also when it differs
        // where a DCB says nothing; a change to any bit the case sets does not.
        LineTermios got = AsReadBack(t);
        QVERIFY(platform::LineMatches(t, got));
        // Visits all 32 bits; the last shift pushes the bit out and leaves 0, which ends the loop.
        for (uint32_t bit = 1; bit; bit <<= 1) {
            // Flipping must be noticed even for bits the row expects clear, such as PARODD in
            // "startup". CSIZE is left out because it is a field, handled after the loop.
            if (c.cflagMask & bit & ~uint32_t(CSIZE)) {
                LineTermios changed = got;
                changed.cflag ^= bit;
                QVERIFY2(!platform::LineMatches(t, changed),
                         qPrintable(QString("c_cflag bit %1").arg(bit, 0, 16)));
            }
            if (c.iflagMask & bit) {
                LineTermios changed = got;
                changed.iflag ^= bit;
                QVERIFY2(!platform::LineMatches(t, changed),
                         qPrintable(QString("c_iflag bit %1").arg(bit, 0, 16)));
            }
        }
        if (c.cflagMask & CSIZE) {
            LineTermios changed = got;
            // Picks a valid size that is sure to differ: CS8 becomes CS7, and any other size, such
            // as CS5, becomes CS8.
            changed.cflag =
                (changed.cflag & ~uint32_t(CSIZE)) | ((t.cflag & CSIZE) == CS8 ? CS7 : CS8);
            QVERIFY(!platform::LineMatches(t, changed));
        }
        // What the translator writes reads back as the same DCB (modem-line fields aside).
        const DCB back = platform::LineToDcb(t);
        // The rate has to return exactly, without the tolerance LineMatches allows, also for rates
        // outside the standard table such as 1800000.
        QCOMPARE(back.BaudRate, dcb.BaudRate);
        QCOMPARE(int(back.ByteSize), int(dcb.ByteSize));
        QCOMPARE(int(back.Parity), int(dcb.Parity));
        QCOMPARE(int(back.StopBits), int(dcb.StopBits));
        QCOMPARE(int(back.fParity), int(dcb.fParity));
        QCOMPARE(int(back.fOutxCtsFlow), int(dcb.fOutxCtsFlow));
    }

    // A rate of the standard table goes through its own code, which drivers that know only
    // that table accept; others through BOTHER (the kernel's 0010000, which glibc's
    // <termios.h> does not name).
    void rateCodes_data() {
        QTest::addColumn<uint>("baud");
        QTest::addColumn<uint>("code");
        constexpr uint kOther = 0010000;
        QTest::newRow("9600") << 9600u << uint(B9600);
        QTest::newRow("115200") << 115200u << uint(B115200);
        QTest::newRow("1000000") << 1000000u << uint(B1000000);
        QTest::newRow("3000000") << 3000000u << uint(B3000000);
        QTest::newRow("4000000") << 4000000u << uint(B4000000);
        QTest::newRow("1800000") << 1800000u << kOther;
        QTest::newRow("250000") << 250000u << kOther;
        // One above a standard rate: the lookup must be exact, not take the nearest code.
        QTest::newRow("4000001") << 4000001u << kOther;
    }
    void rateCodes() {
        QFETCH(uint, baud);
        QFETCH(uint, code);
        LineTermios t = RawBase();
        // RawBase already holds the code for 9600, so the old code has to be cleared before the
        // new one goes in.
        platform::SetLineBaud(t, baud);
        QCOMPARE(uint(t.cflag & CBAUD), code);
        QCOMPARE(t.cflag & (platform::LineBaudBits() & ~uint32_t(CBAUD)),
                 0u); // input rate = output
        // For the kOther rows the code carries no number, so the rate can only come from the speed
        // fields.
        QCOMPARE(platform::LineBaud(t), baud);
    }

    void rawMode() {
        LineTermios t = RawBase();
        QCOMPARE(t.cflag & uint32_t(CSIZE | PARENB), uint32_t(CS8));
        // RawBase sets neither CLOCAL nor CREAD itself. Without CLOCAL the line would depend on
        // carrier detect, and without CREAD nothing would be received.
        QVERIFY(t.cflag & CLOCAL);
        QVERIFY(t.cflag & CREAD);
        QCOMPARE(t.iflag & uint32_t(ICRNL | IXON | BRKINT), 0u);
        QCOMPARE(platform::LineBaud(t), 9600u);
    }

    // What drivers do to settings they cannot keep, and what they do that does not matter.
    void readBack_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(kReadBacks)); ++i)
            QTest::newRow(kReadBacks[i].name) << i;
    }
    void readBack() {
        QFETCH(int, index);
        const ReadBack& c = kReadBacks[index];
        DCB dcb = StartupDcb();
        c.edit(dcb);
        LineTermios want = RawBase();
        ModemLines lines;
        // Must succeed first, since a refusal leaves want as the plain base and the comparison
        // below would say nothing about the row.
        QCOMPARE(platform::DcbToLine(dcb, want, lines), DWORD(ERROR_SUCCESS));
        LineTermios got = AsReadBack(want);
        // Runs after AsReadBack so that the driver's change has the last word, also over the speed
        // fields filled in there.
        c.driver(got);
        QCOMPARE(platform::LineMatches(want, got), c.matches);
    }
};

// Runs the tests without creating an application object, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestDcbTermios)
#include "test_platform_dcb.moc"
