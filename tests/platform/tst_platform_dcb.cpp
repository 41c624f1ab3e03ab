// The DCB -> termios translation, one table, no device.
#include "support/startup_dcb.h"
#include "platform/dcb_termios.h"

#include <QtTest>
#include <sys/ioctl.h>
#include <termios.h>

using platform::LineTermios;
using platform::ModemLines;

namespace {

// The record starts with input mapping, output processing, line editing, CS7 and parity switched
// on, so the raw-mode checks cannot pass just because those bits were never set. The 9600 rate
// differs from the startup rate of 1000000, so a translation that forgot to write the rate fails
// in most rows of the table. SetLineBaud comes before MakeRawLine, which lets rawMode() check that
// the second call keeps the rate.
LineTermios RawBase() {
    LineTermios t;
    t.iflag = ICRNL | IXON | BRKINT;
    t.oflag = OPOST | ONLCR;
    t.lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.cflag = CS7 | PARENB | HUPCL;
    platform::SetLineBaud(t, 9600);
    platform::MakeRawLine(t);
    return t;
}

// A row pairs one change to the startup DCB with the expected outcome. Where error is not
// ERROR_SUCCESS, table() returns before it reads the masks, baud, set and clear, so the zeros in
// those rows are fillers and not expectations.
struct Case {
    const char* name;
    // Applied to a fresh StartupDcb(), so a row names just its difference from startup. What it
    // does not touch keeps the startup result: 1000000 baud, RTS raised, DTR dropped.
    void (*edit)(DCB&);
    DWORD error;
    uint32_t cflagMask; // bits of c_cflag the case looks at
    // Must lie within cflagMask, since table() compares the masked flags with this whole value; a
    // bit outside the mask could never match. The same holds for iflag and iflagMask.
    uint32_t cflag;
    uint32_t iflagMask;
    uint32_t iflag;
    // In bits per second, as LineBaud returns it, not a termios speed code; 1800000, for one, has
    // no such code.
    uint32_t baud;
    // TIOCM_ bits to raise, with clear holding those to drop. A line may be in neither: with CTS
    // flow and RTS handshake, set is 0 and clear is TIOCM_DTR, so RTS is left to the driver's
    // CRTSCTS handling.
    int set;
    int clear;
};

// Wide enough that the startup row also catches stray bits: with CS8 expected, a leftover PARENB,
// CSTOPB or CMSPAR fails the comparison.
const uint32_t kFrame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CREAD | CLOCAL;
const uint32_t kIn = INPCK | IXON | IXOFF;

// Values or combinations that make no sense give ERROR_INVALID_PARAMETER, such as ByteSize 9;
// settings that are meaningful in a DCB but not carried over give ERROR_NOT_SUPPORTED. CRTSCTS
// governs both directions with one bit, so RTS handshake without CTS flow is among the latter. The
// "xon = xoff" row turns on fOutX alone and relies on the startup record having equal XonChar and
// XoffChar, while "xon/xoff" sets them to 0x11 and 0x13.
const Case kCases[] = {
    {"startup", [](DCB&) {}, ERROR_SUCCESS, kFrame, CS8 | CRTSCTS | CREAD | CLOCAL, kIn, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"9600", [](DCB& d) { d.BaudRate = 9600; }, ERROR_SUCCESS, 0, 0, 0, 0, 9600, TIOCM_RTS, TIOCM_DTR},
    {"1152000", [](DCB& d) { d.BaudRate = 1152000; }, ERROR_SUCCESS, 0, 0, 0, 0, 1152000, TIOCM_RTS, TIOCM_DTR},
    {"1800000", [](DCB& d) { d.BaudRate = 1800000; }, ERROR_SUCCESS, 0, 0, 0, 0, 1800000, TIOCM_RTS, TIOCM_DTR},
    {"2500000", [](DCB& d) { d.BaudRate = 2500000; }, ERROR_SUCCESS, 0, 0, 0, 0, 2500000, TIOCM_RTS, TIOCM_DTR},
    {"3000000", [](DCB& d) { d.BaudRate = 3000000; }, ERROR_SUCCESS, 0, 0, 0, 0, 3000000, TIOCM_RTS, TIOCM_DTR},
    {"baud 0", [](DCB& d) { d.BaudRate = 0; }, ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"5 bits", [](DCB& d) { d.ByteSize = 5; }, ERROR_SUCCESS, CSIZE, CS5, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"6 bits", [](DCB& d) { d.ByteSize = 6; }, ERROR_SUCCESS, CSIZE, CS6, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"7 bits", [](DCB& d) { d.ByteSize = 7; }, ERROR_SUCCESS, CSIZE, CS7, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"4 bits", [](DCB& d) { d.ByteSize = 4; }, ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"9 bits", [](DCB& d) { d.ByteSize = 9; }, ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"odd", [](DCB& d) { d.Parity = ODDPARITY; }, ERROR_SUCCESS, PARENB | PARODD | CMSPAR, PARENB | PARODD, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"even", [](DCB& d) { d.Parity = EVENPARITY; }, ERROR_SUCCESS, PARENB | PARODD | CMSPAR, PARENB, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"mark", [](DCB& d) { d.Parity = MARKPARITY; }, ERROR_SUCCESS, PARENB | PARODD | CMSPAR, PARENB | PARODD | CMSPAR, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"space", [](DCB& d) { d.Parity = SPACEPARITY; }, ERROR_SUCCESS, PARENB | PARODD | CMSPAR, PARENB | CMSPAR, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"parity 5", [](DCB& d) { d.Parity = 5; }, ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"fParity", [](DCB& d) { d.fParity = 1; d.Parity = EVENPARITY; }, ERROR_SUCCESS, PARENB, PARENB, INPCK, INPCK, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"2 stop", [](DCB& d) { d.StopBits = TWOSTOPBITS; }, ERROR_SUCCESS, CSTOPB, CSTOPB, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"1.5 stop", [](DCB& d) { d.StopBits = ONE5STOPBITS; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"stop 3", [](DCB& d) { d.StopBits = 3; }, ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"no cts, rts on, dtr on", [](DCB& d) { d.fOutxCtsFlow = 0; d.fDtrControl = DTR_CONTROL_ENABLE; }, ERROR_SUCCESS, CRTSCTS, 0, 0, 0, 1000000, TIOCM_RTS | TIOCM_DTR, 0},
    {"no cts, rts off", [](DCB& d) { d.fOutxCtsFlow = 0; d.fRtsControl = RTS_CONTROL_DISABLE; }, ERROR_SUCCESS, CRTSCTS, 0, 0, 0, 1000000, 0, TIOCM_RTS | TIOCM_DTR},
    {"cts, rts handshake", [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; }, ERROR_SUCCESS, CRTSCTS, CRTSCTS, 0, 0, 1000000, 0, TIOCM_DTR},
    {"cts, rts off", [](DCB& d) { d.fRtsControl = RTS_CONTROL_DISABLE; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"rts handshake alone", [](DCB& d) { d.fOutxCtsFlow = 0; d.fRtsControl = RTS_CONTROL_HANDSHAKE; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"rts toggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"dtr handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"dsr flow", [](DCB& d) { d.fOutxDsrFlow = 1; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"dsr sensitivity", [](DCB& d) { d.fDsrSensitivity = 1; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"error char", [](DCB& d) { d.fErrorChar = 1; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"null strip", [](DCB& d) { d.fNull = 1; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"abort on error", [](DCB& d) { d.fAbortOnError = 1; }, ERROR_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0, 0},
    {"xon/xoff", [](DCB& d) { d.fOutX = 1; d.fInX = 1; d.XonChar = 0x11; d.XoffChar = 0x13; }, ERROR_SUCCESS, 0, 0, kIn, IXON | IXOFF, 1000000, TIOCM_RTS, TIOCM_DTR},
    {"xon = xoff", [](DCB& d) { d.fOutX = 1; }, ERROR_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0, 0},
    {"not binary accepted", [](DCB& d) { d.fBinary = 0; }, ERROR_SUCCESS, kFrame, CS8 | CRTSCTS | CREAD | CLOCAL, 0, 0, 1000000, TIOCM_RTS, TIOCM_DTR},
};

} // namespace

class TestDcbTermios : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this slot with table() through the _data suffix and runs table() once per row
    // added here. The column holds an index because a Case, with its function pointer, is not a
    // type registered for test data.
    void table_data() {
        QTest::addColumn<int>("index");
        // The streamed value must have the column's declared type, which Qt Test checks at run
        // time, so the counter is an int and not a size_t.
        for (int i = 0; i < int(std::size(kCases)); ++i) QTest::newRow(kCases[i].name) << i;
    }

    void table() {
        QFETCH(int, index);
        const Case& c = kCases[index];
        DCB dcb = StartupDcb();
        c.edit(dcb);
        // Kept unchanged beside t as the reference for the refusal check.
        const LineTermios base = RawBase();
        LineTermios t = base;
        ModemLines lines;
        // A marker that no row expects. After a refusal it must still be there; after a success it
        // must be gone entirely, since set is compared as a whole.
        lines.set = 0x7777;
        const DWORD err = platform::DcbToLine(dcb, t, lines);
        QCOMPARE(err, c.error);
        if (err != ERROR_SUCCESS) {
            // A refusal leaves the record and the line request untouched.
            QVERIFY(memcmp(&t, &base, sizeof t) == 0);
            QCOMPARE(lines.set, 0x7777);
            // The rows for refusals hold zeros from here on, and a baud of 0 would fail against
            // the untouched 9600.
            return;
        }
        // A mask of 0 makes the check pass for rows about something else. For "odd" the mask
        // includes CMSPAR and the value does not, so a result that was really mark parity fails.
        QCOMPARE(t.cflag & c.cflagMask, c.cflag);
        QCOMPARE(t.iflag & c.iflagMask, c.iflag);
        QCOMPARE(platform::LineBaud(t), c.baud);
        QCOMPARE(lines.set, c.set);
        QCOMPARE(lines.clear, c.clear);
        // Raw mode survives every setting.
        QCOMPARE(t.lflag & uint32_t(ICANON | ECHO | ISIG | IEXTEN), 0u);
        QCOMPARE(t.oflag & uint32_t(OPOST), 0u);
        // With VMIN and VTIME both 0, a read returns at once with whatever is queued, even
        // nothing.
        QCOMPARE(int(t.cc[VMIN]), 0);
        QCOMPARE(int(t.cc[VTIME]), 0);
        QVERIFY(platform::LineMatches(t, t));
        // What the translator writes reads back as the same DCB (modem-line fields aside).
        const DCB back = platform::LineToDcb(t);
        // The comparison is with the edited dcb, so the change itself has to survive the round
        // trip.
        QCOMPARE(back.BaudRate, dcb.BaudRate);
        QCOMPARE(int(back.ByteSize), int(dcb.ByteSize));
        QCOMPARE(int(back.Parity), int(dcb.Parity));
        QCOMPARE(int(back.StopBits), int(dcb.StopBits));
        // Parity checking travels apart from the parity scheme: "even" changes Parity alone, and
        // "fParity" expects INPCK as well.
        QCOMPARE(int(back.fParity), int(dcb.fParity));
        QCOMPARE(int(back.fOutxCtsFlow), int(dcb.fOutxCtsFlow));
    }

    void rawMode() {
        LineTermios t = RawBase();
        // RawBase() put in CS7 and PARENB, so both the size and the parity have to change here.
        QCOMPARE(t.cflag & uint32_t(CSIZE | PARENB), uint32_t(CS8));
        // CLOCAL makes the driver ignore the carrier line, and CREAD enables the receiver; without
        // them an open could block or no input would arrive.
        QVERIFY(t.cflag & CLOCAL);
        QVERIFY(t.cflag & CREAD);
        QCOMPARE(t.iflag & uint32_t(ICRNL | IXON | BRKINT), 0u);
        QCOMPARE(platform::LineBaud(t), 9600u);
    }

    // Plays a device that does not keep what it was given: want is the translated record, got is a
    // copy altered by hand, and LineMatches has to tell harmless differences from real ones.
    void readBackMismatch() {
        DCB dcb = StartupDcb();
        LineTermios want = RawBase();
        ModemLines lines;
        QCOMPARE(platform::DcbToLine(dcb, want, lines), DWORD(ERROR_SUCCESS));
        LineTermios got = want;
        // The startup frame has no parity, so this clears a bit that is already clear and the
        // records still match.
        got.cflag &= ~uint32_t(PARENB); // what a pty does to odd parity
        QVERIFY(platform::LineMatches(want, got));
        dcb.Parity = ODDPARITY;
        QCOMPARE(platform::DcbToLine(dcb, want, lines), DWORD(ERROR_SUCCESS));
        got = want;
        // Now the bit was set. PARODD stays behind in got, but without PARENB there is no parity,
        // so this must count as a mismatch.
        got.cflag &= ~uint32_t(PARENB);
        QVERIFY(!platform::LineMatches(want, got));
        got = want;
        got.cflag = (got.cflag & ~uint32_t(CSIZE)) | CS8; // what a pty does to CS5
        dcb.Parity = NOPARITY;
        dcb.ByteSize = 5;
        QCOMPARE(platform::DcbToLine(dcb, want, lines), DWORD(ERROR_SUCCESS));
        QVERIFY(!platform::LineMatches(want, got));
        // A driver's rounding of the rate is no mismatch; a different rate is.
        dcb = StartupDcb();
        QCOMPARE(platform::DcbToLine(dcb, want, lines), DWORD(ERROR_SUCCESS));
        got = want;
        // 985000 is 1.5 percent below the wanted 1000000 and passes; 921600 further down is 7.84
        // percent below and must not. Any change to the tolerance in LineMatches has to stay
        // between the two.
        platform::SetLineBaud(got, 1000000 - 15000);
        QVERIFY(platform::LineMatches(want, got));
        platform::SetLineBaud(got, 921600);
        QVERIFY(!platform::LineMatches(want, got));
    }
};

// The tests need no event loop, so no application object is created. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp.
QTEST_APPLESS_MAIN(TestDcbTermios)
#include "tst_platform_dcb.moc"
