// The Win32 communications layer against real ptys: openpty in-process for the tests
// that need to control the far end, a socat null-modem for the rest.
#include "platform/device_root.h"
#include "platform/termios2_posix.h"
#include "platform/win32_api.h"
#include "support/PtyPair.h"
#include "support/startup_dcb.h"
#include "support/thread_cpu.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using zt::test::OpenPty;
using zt::test::PtyPair;

namespace {

HANDLE Open(const std::string& name) {
    const std::string path = "\\\\?\\" + name;
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The arguments follow the field order of COMMTIMEOUTS: read interval, read multiplier, read
// constant, write multiplier, write constant. A total limit is multiplier times requested bytes
// plus constant, and a total with both parts zero sets no limit.
bool SetTimeouts(HANDLE h, DWORD ri, DWORD rm, DWORD rc, DWORD wm = 0, DWORD wc = 0) {
    COMMTIMEOUTS t{ri, rm, rc, wm, wc};
    return SetCommTimeouts(h, &t) != FALSE;
}

// The factor 7 alone would repeat every 256 bytes; the division by 251 shifts later stretches, so
// lost or swapped blocks show up in a comparison. With start 0, byte 0 is 0 and byte 1 is 7, while
// byte 256 is 1792 + 1, which is 1 after truncation and not 0 again.
std::vector<uint8_t> Pattern(size_t n, uint32_t start = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t((start + i) * 7 + (start + i) / 251);
    return v;
}

// Uses the steady clock, so a change of the system time during a test cannot distort a measured
// wait.
double MsSince(steady_clock::time_point t0) {
    return duration<double, std::milli>(steady_clock::now() - t0).count();
}

// Waits (bounded) until the layer's receive queue holds n bytes.
bool WaitInQue(HANDLE h, DWORD n, int ms = 2000) {
    const auto until = steady_clock::now() + milliseconds(ms);
    COMSTAT st{};
    DWORD errors;
    while (steady_clock::now() < until) {
        // The queue must hold exactly n: more than n ends the wait at once with false. A failing
        // ClearCommError is not final here, it just leads to another poll until the deadline.
        if (ClearCommError(h, &errors, &st) && st.cbInQue >= n) return st.cbInQue == n;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

// One in-process pty, its slave linked as dev/ttyP in a temporary device root, opened by
// the layer.
struct Rig {
    // Members are destroyed after the destructor body, so the handle is closed while the pty still
    // exists.
    OpenPty pty;
    HANDLE h = INVALID_HANDLE_VALUE;
    // A constructor cannot return a failure, so each failing step leaves h at INVALID_HANDLE_VALUE
    // and tests begin by checking ok(). The root is switched before Open because the name ttyP
    // exists only there.
    explicit Rig(bool applyStartup = true) {
        if (!pty.ok() || !pty.linkAs("ttyP")) return;
        platform::SetDeviceRoot(pty.root());
        h = Open("ttyP");
        if (h != INVALID_HANDLE_VALUE && applyStartup) {
            DCB d = StartupDcb();
            if (!SetCommState(h, &d)) {
                // A port that refused the start-up settings is closed here, so that ok() reports
                // the failure and the destructor has nothing left to close.
                CloseHandle(h);
                h = INVALID_HANDLE_VALUE;
            }
        }
    }
    // A test that closes the handle itself must set h to INVALID_HANDLE_VALUE, or it would be
    // closed a second time here. The device root is global to the process, so it goes back to "/"
    // even when the set-up stopped early.
    ~Rig() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        platform::SetDeviceRoot("/");
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the test of the same name. checkDead is an ordinary private method, so it runs only when a
// test calls it.
class TestComm : public QObject {
    Q_OBJECT
private slots:
    void dataBothWays() {
        Rig rig;
        QVERIFY(rig.ok());
        QVERIFY(SetupComm(rig.h, 16384, 16384));
        QVERIFY(SetTimeouts(rig.h, 0, 0, 0));
        const size_t n = 200000; // far more than the 16 KiB queues and the pty's buffer
        // Different starts give the two directions different contents (the first bytes are 7 and
        // 35), so data echoed back or crossed over cannot pass the comparisons.
        const auto out = Pattern(n, 1);
        const auto in = Pattern(n, 5);
        std::vector<uint8_t> peerGot(n);
        size_t peerRead = 0, peerWritten = 0;
        // The peer has to read and write at the same time. The main thread finishes its whole
        // WriteFile before it reads anything, so a peer that sent all its data before reading
        // could block on full buffers while WriteFile waits for it to drain the other direction.
        std::thread peer([&] {
            std::thread r(
                [&] { peerRead = zt::test::ReadAll(rig.pty.master(), peerGot.data(), n); });
            peerWritten = zt::test::WriteAll(rig.pty.master(), in.data(), n);
            r.join();
        });
        DWORD written = 0;
        QVERIFY(WriteFile(rig.h, out.data(), DWORD(n), &written, nullptr));
        QCOMPARE(written, DWORD(n));
        std::vector<uint8_t> got(n);
        DWORD read = 0;
        // All-zero timeouts: the read waits for the whole count.
        QVERIFY(ReadFile(rig.h, got.data(), DWORD(n), &read, nullptr));
        QCOMPARE(read, DWORD(n));
        // The join comes before the peer's counters and buffer are examined, since its threads
        // write them without any lock.
        peer.join();
        QCOMPARE(peerWritten, n);
        QCOMPARE(peerRead, n);
        QVERIFY(got == in);
        QVERIFY(peerGot == out);
    }

    // The Linux terminal input buffer holds 4096 bytes, so a count taken from the kernel alone
    // would stop near 4095. Seeing exactly 10000 requires the layer to collect the input in a
    // queue of its own.
    void cbInQueExactAbove4095() {
        Rig rig;
        QVERIFY(rig.ok());
        const auto in = Pattern(10000);
        QCOMPARE(zt::test::WriteAll(rig.pty.master(), in.data(), in.size()), in.size());
        QVERIFY(WaitInQue(rig.h, 10000));
        // Both output pointers may be null; the call still succeeds.
        QVERIFY(ClearCommError(rig.h, nullptr, nullptr));
    }

    void allZeroWaitsForWholeCount() {
        Rig rig;
        QVERIFY(rig.ok());
        QVERIFY(SetTimeouts(rig.h, 0, 0, 0));
        const auto in = Pattern(20);
        std::thread late([&] {
            zt::test::WriteAll(rig.pty.master(), in.data(), 10);
            std::this_thread::sleep_for(milliseconds(40));
            zt::test::WriteAll(rig.pty.master(), in.data() + 10, 10);
        });
        std::vector<uint8_t> got(20);
        DWORD read = 0;
        const auto t0 = steady_clock::now();
        QVERIFY(ReadFile(rig.h, got.data(), 20, &read, nullptr));
        const double ms = MsSince(t0);
        late.join();
        QCOMPARE(read, DWORD(20));
        QVERIFY(got == in);
        // The second half is sent 40 ms after the first. The clock starts after the sending thread
        // was launched, so part of that pause may already be over; 30 ms still proves that the
        // read did not return with the first 10 bytes.
        QVERIFY2(ms >= 30, qPrintable(QString::number(ms)));
    }

    void maxdwordReturnsAtOnce() {
        Rig rig;
        QVERIFY(rig.ok());
        // An interval of MAXDWORD with both totals zero means that a read never waits: it takes
        // what is queued, even if that is nothing, and succeeds.
        QVERIFY(SetTimeouts(rig.h, MAXDWORD, 0, 0));
        char buf[100];
        // The preset 99 shows that ReadFile itself stores the zero count on an empty read.
        DWORD read = 99;
        auto t0 = steady_clock::now();
        QVERIFY(ReadFile(rig.h, buf, sizeof buf, &read, nullptr));
        QVERIFY(MsSince(t0) < 20);
        QCOMPARE(read, DWORD(0));
        QCOMPARE(zt::test::WriteAll(rig.pty.master(), "hello", 5), size_t(5));
        // Bytes written to the master take a moment to reach the layer's queue, and a read that
        // does not wait could miss them.
        QVERIFY(WaitInQue(rig.h, 5));
        t0 = steady_clock::now();
        QVERIFY(ReadFile(rig.h, buf, sizeof buf, &read, nullptr));
        QVERIFY(MsSince(t0) < 20);
        QCOMPARE(read, DWORD(5));
        QCOMPARE(QByteArray(buf, 5), QByteArray("hello"));
    }

    void maxdwordWaitsForFirstByte() {
        Rig rig;
        QVERIFY(rig.ok());
        // Interval and multiplier at MAXDWORD with a constant of 40 make a read wait up to 40 ms
        // for a first byte and then return with whatever is there.
        QVERIFY(SetTimeouts(rig.h, MAXDWORD, MAXDWORD, 40));
        char buf[100];
        DWORD read = 99;
        auto t0 = steady_clock::now();
        QVERIFY(ReadFile(rig.h, buf, sizeof buf, &read, nullptr));
        double ms = MsSince(t0);
        QCOMPARE(read, DWORD(0));
        QVERIFY2(ms >= 35 && ms < 200, qPrintable(QString::number(ms)));
        std::thread late([&] {
            std::this_thread::sleep_for(milliseconds(10));
            zt::test::WriteAll(rig.pty.master(), "abc", 3);
        });
        t0 = steady_clock::now();
        QVERIFY(ReadFile(rig.h, buf, sizeof buf, &read, nullptr));
        ms = MsSince(t0);
        late.join();
        // The read may return on the first byte, before the other two have arrived, so any count
        // from 1 to 3 is right.
        QVERIFY(read >= 1 && read <= 3);
        // The data comes after about 10 ms. Ending below 35 ms shows that the byte ended the wait
        // and not the 40 ms limit.
        QVERIFY2(ms < 35, qPrintable(QString::number(ms)));
    }

    void intervalTimeout() {
        Rig rig;
        QVERIFY(rig.ok());
        // With no total limit, only the 20 ms of silence after the last byte can end this read,
        // which asks for 100 bytes and gets 5.
        QVERIFY(SetTimeouts(rig.h, 20, 0, 0));
        QCOMPARE(zt::test::WriteAll(rig.pty.master(), "12345", 5), size_t(5));
        char buf[100];
        DWORD read = 0;
        const auto t0 = steady_clock::now();
        QVERIFY(ReadFile(rig.h, buf, sizeof buf, &read, nullptr));
        const double ms = MsSince(t0);
        QCOMPARE(read, DWORD(5));
        QVERIFY2(ms >= 15 && ms < 200, qPrintable(QString::number(ms)));
    }

    void totalTimeout() {
        Rig rig;
        QVERIFY(rig.ok());
        // 1 ms per byte + 10 ms: 20 bytes give 30 ms.
        QVERIFY(SetTimeouts(rig.h, 0, 1, 10));
        char buf[20];
        DWORD read = 99;
        auto t0 = steady_clock::now();
        QVERIFY(ReadFile(rig.h, buf, sizeof buf, &read, nullptr));
        double ms = MsSince(t0);
        QCOMPARE(read, DWORD(0));
        QVERIFY2(ms >= 28 && ms < 200, qPrintable(QString::number(ms)));
        // The start-up timeouts: the interval ends a read once the input pauses.
        QVERIFY(SetTimeouts(rig.h, 10, 1, 10));
        QCOMPARE(zt::test::WriteAll(rig.pty.master(), "xyz", 3), size_t(3));
        // The total limit for this size would be 32769 * 1 + 10 = 32779 ms, so finishing within
        // 200 ms can only be the work of the 10 ms interval.
        std::vector<char> big(32769);
        t0 = steady_clock::now();
        QVERIFY(ReadFile(rig.h, big.data(), DWORD(big.size()), &read, nullptr));
        ms = MsSince(t0);
        QCOMPARE(read, DWORD(3));
        QVERIFY2(ms < 200, qPrintable(QString::number(ms)));
    }

    void invalidTimeoutsRefused() {
        Rig rig;
        QVERIFY(rig.ok());
        // MAXDWORD in all three read fields is not a valid combination: the special waiting mode
        // needs a constant below MAXDWORD.
        QVERIFY(!SetTimeouts(rig.h, MAXDWORD, MAXDWORD, MAXDWORD));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        QVERIFY(SetTimeouts(rig.h, 10, 1, 10, 1, 0));
        COMMTIMEOUTS t{};
        QVERIFY(GetCommTimeouts(rig.h, &t));
        QCOMPARE(t.ReadIntervalTimeout, DWORD(10));
        QCOMPARE(t.WriteTotalTimeoutMultiplier, DWORD(1));
    }

    void writeTimeoutGivesShortCount() {
        Rig rig;
        QVERIFY(rig.ok());
        QVERIFY(SetupComm(rig.h, 16384, 16384));
        // Only the write constant is set, so the limit is 30 ms whatever the size of the block.
        QVERIFY(SetTimeouts(rig.h, 0, 0, 0, 0, 30));
        // Nobody reads the master: the pty takes about 20 KiB, the queue 16 KiB.
        std::vector<char> block(200000, 'x');
        DWORD written = 0;
        const auto t0 = steady_clock::now();
        QVERIFY(WriteFile(rig.h, block.data(), DWORD(block.size()), &written, nullptr));
        const double ms = MsSince(t0);
        // A write that times out still returns TRUE; the caller learns of it only from the short
        // count.
        QVERIFY(written > 0 && written < block.size());
        QVERIFY2(ms >= 25 && ms < 200, qPrintable(QString::number(ms)));
        COMSTAT st{};
        DWORD errors = 0;
        QVERIFY(ClearCommError(rig.h, &errors, &st));
        // Bytes accepted before the timeout stay queued for output, and the queue never exceeds
        // the size given to SetupComm.
        QVERIFY(st.cbOutQue > 0 && st.cbOutQue <= 16384);
        // Close does not wait for the stalled output.
        const auto t1 = steady_clock::now();
        QVERIFY(CloseHandle(rig.h));
        rig.h = INVALID_HANDLE_VALUE;
        QVERIFY(MsSince(t1) < 200);
    }

    void refusedSettingKeepsPrevious() {
        Rig rig;
        QVERIFY(rig.ok());
        // Read through the test's own slave descriptor. Line settings belong to the terminal and
        // not to a descriptor, so this shows what the layer really set, independent of what
        // GetCommState reports.
        platform::LineTermios before;
        QCOMPARE(platform::GetLineTermios(rig.pty.slave(), before), 0);
        QCOMPARE(platform::LineBaud(before), 1000000u);
        QCOMPARE(before.cflag & uint32_t(CSIZE | PARENB), uint32_t(CS8));

        // Each entry departs from 8 data bits without parity in one respect. A Linux pty keeps CS8
        // and no parity whatever is asked, so none of these can take effect.
        struct Bad {
            BYTE size;
            BYTE parity;
        } bad[] = {{7, NOPARITY},  {6, NOPARITY},   {5, NOPARITY},   {8, EVENPARITY},
                   {8, ODDPARITY}, {8, MARKPARITY}, {8, SPACEPARITY}};
        for (const Bad& b : bad) {
            DCB d = StartupDcb();
            // The speed changes along with the bad field, so a setting that was only partly
            // applied would show up as 115200 instead of 1000000.
            d.BaudRate = 115200;
            d.ByteSize = b.size;
            d.Parity = b.parity;
            // Cleared first, so that an error left over from an earlier call cannot satisfy the
            // check below.
            SetLastError(0);
            QVERIFY2(!SetCommState(rig.h, &d),
                     qPrintable(QString("bits %1 parity %2").arg(b.size).arg(b.parity)));
            QVERIFY(GetLastError() != 0);
            platform::LineTermios after;
            QCOMPARE(platform::GetLineTermios(rig.pty.slave(), after), 0);
            QCOMPARE(after.cflag, before.cflag);
            QCOMPARE(after.iflag, before.iflag);
            QCOMPARE(platform::LineBaud(after), 1000000u);
            // The layer's own record must also be unchanged, not only the terminal's.
            DCB now{};
            QVERIFY(GetCommState(rig.h, &now));
            QCOMPARE(now.BaudRate, DWORD(1000000));
            QCOMPARE(int(now.ByteSize), 8);
        }
        DCB d = StartupDcb();
        d.StopBits = ONE5STOPBITS;
        QVERIFY(!SetCommState(rig.h, &d));
        QCOMPARE(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    }

    void customBaudReachesPty_data() {
        QTest::addColumn<uint>("baud");
        // The list mixes rates that have a termios constant with 1800000, which has none and can
        // only be set as a plain number.
        for (uint b : {9600u, 115200u, 1000000u, 1152000u, 1800000u, 2500000u, 3000000u})
            QTest::newRow(qPrintable(QString::number(b))) << b;
    }
    void customBaudReachesPty() {
        QFETCH(uint, baud);
        Rig rig;
        QVERIFY(rig.ok());
        DCB d = StartupDcb();
        d.BaudRate = baud;
        d.StopBits = TWOSTOPBITS;
        QVERIFY(SetCommState(rig.h, &d));
        platform::LineTermios t;
        QCOMPARE(platform::GetLineTermios(rig.pty.slave(), t), 0);
        QCOMPARE(platform::LineBaud(t), baud);
        QVERIFY(t.cflag & CSTOPB);
        // The test itself asks only for speed and stop bits; hardware flow control has to come
        // with the start-up settings.
        QVERIFY(t.cflag & CRTSCTS);
        DCB back{};
        QVERIFY(GetCommState(rig.h, &back));
        QCOMPARE(back.BaudRate, DWORD(baud));
    }

    void originalTermiosRestoredAtClose() {
        // No Rig here: the line settings must be altered before the layer opens the port, and Rig
        // opens it in its constructor.
        OpenPty pty;
        QVERIFY(pty.ok() && pty.linkAs("ttyP"));
        platform::SetDeviceRoot(pty.root());
        termios t{};
        tcgetattr(pty.slave(), &t);
        // Canonical mode, echo and 19200 baud all differ from what the layer uses, so a missing
        // restore cannot go unnoticed.
        t.c_lflag |= ICANON | ECHO;
        cfsetspeed(&t, B19200);
        tcsetattr(pty.slave(), TCSANOW, &t);
        platform::LineTermios before;
        QCOMPARE(platform::GetLineTermios(pty.slave(), before), 0);
        HANDLE h = Open("ttyP");
        QVERIFY(h != INVALID_HANDLE_VALUE);
        platform::LineTermios open;
        QCOMPARE(platform::GetLineTermios(pty.slave(), open), 0);
        QCOMPARE(open.lflag & uint32_t(ICANON | ECHO), 0u); // raw at open
        // Changes the speed as well, so that closing has more to undo than the raw mode set at
        // open.
        DCB d = StartupDcb();
        QVERIFY(SetCommState(h, &d));
        QVERIFY(CloseHandle(h));
        platform::LineTermios after;
        QCOMPARE(platform::GetLineTermios(pty.slave(), after), 0);
        QCOMPARE(after.lflag, before.lflag);
        QCOMPARE(after.cflag, before.cflag);
        QCOMPARE(platform::LineBaud(after), 19200u);
        platform::SetDeviceRoot("/");
    }

    void exclusiveOpen() {
        Rig rig;
        QVERIFY(rig.ok());
        QVERIFY(rig.pty.linkAs("ttyQ")); // another name for the same device
        // The rig already holds the device, so opening it again must fail under its own name and
        // under the second one: the exclusion follows the device, not the name.
        for (const char* name : {"ttyP", "ttyQ"}) {
            SetLastError(0);
            QCOMPARE(Open(name), INVALID_HANDLE_VALUE);
            QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        }
        // Another program that locks the device is kept out too (root included).
        const std::string path = rig.pty.slavePath();
        const pid_t child = fork();
        if (child == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            // Exit code 0 means that the open worked and only the lock was refused; a failed open
            // gives 1. _exit skips the exit handlers and destructors that the child has inherited
            // from the test process.
            _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
        }
        int status = -1;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Free again after close.
        QVERIFY(CloseHandle(rig.h));
        // Opened by the other name and kept in rig.h, so the destructor closes this new handle.
        rig.h = Open("ttyQ");
        QVERIFY(rig.h != INVALID_HANDLE_VALUE);
    }

    void badNames() {
        zt::test::TempDeviceRoot dir;
        QVERIFY(dir.ok());
        platform::SetDeviceRoot(dir.root());
        QVERIFY(dir.link("/dev/null", "notatty"));
        // Unlike ttyNOPE, notatty and adir do exist: one leads to a device that is no terminal,
        // the other to a directory.
        QVERIFY(dir.link(dir.root(), "adir"));
        // Covers a missing device, paths that leave the device directory or contain a separator,
        // an empty name, a hidden name, and names without the prefix. They all give the same
        // error, ERROR_FILE_NOT_FOUND.
        for (const char* p : {"\\\\?\\ttyNOPE", "\\\\?\\..", "\\\\?\\..\\dev\\null",
                              "\\\\?\\../../dev/null", "\\\\?\\pts/0", "\\\\?\\", "\\\\?\\notatty",
                              "\\\\?\\adir", "ttyS0", "/dev/null", "\\\\?\\.hidden"}) {
            SetLastError(0);
            QCOMPARE(
                CreateFileA(p, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                INVALID_HANDLE_VALUE);
            QVERIFY2(GetLastError() == ERROR_FILE_NOT_FOUND, p);
        }
        QCOMPARE(CreateFileA(nullptr, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                 INVALID_HANDLE_VALUE);
        platform::SetDeviceRoot("/");
    }

    void invalidHandles() {
        char buf[4];
        DWORD n = 0;
        int local = 0;
        // The address of a local variable is neither null nor the invalid value, yet it is no open
        // port, so the layer has to recognise its own handles and not just rule out the two
        // special values.
        for (HANDLE h : {INVALID_HANDLE_VALUE, HANDLE(nullptr), HANDLE(&local)}) {
            SetLastError(0);
            QVERIFY(!ReadFile(h, buf, 4, &n, nullptr));
            QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
            QVERIFY(!WriteFile(h, buf, 4, &n, nullptr));
            QVERIFY(!ClearCommError(h, nullptr, nullptr));
            QVERIFY(!SetupComm(h, 4096, 4096));
            QVERIFY(!CloseHandle(h));
            QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        }
        Rig rig;
        QVERIFY(rig.ok());
        // A handle is dead once closed: both reading from it and closing it again must fail with
        // the same error as a handle that never existed.
        HANDLE stale = rig.h;
        QVERIFY(CloseHandle(stale));
        rig.h = INVALID_HANDLE_VALUE;
        QVERIFY(!ReadFile(stale, buf, 4, &n, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        QVERIFY(!CloseHandle(stale));
    }

    void setupCommSizes() {
        Rig rig;
        QVERIFY(rig.ok());
        QVERIFY(SetupComm(rig.h, 0, 0)); // rounded up to the floor
        QVERIFY(SetupComm(rig.h, 65536, 65536));
        // The largest size accepted is 16 MiB, 16777216 bytes, for either queue. One byte more is
        // refused below, as is DWORD(-1), which is 4294967295.
        QVERIFY(SetupComm(rig.h, 16u << 20, 16u << 20));
        SetLastError(0);
        QVERIFY(!SetupComm(rig.h, DWORD(-1), 65536));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        QVERIFY(!SetupComm(rig.h, 65536, (16u << 20) + 1));
        // A tiny queue still takes one 8192-byte block at once.
        QVERIFY(SetupComm(rig.h, 100, 100));
        // With all write timeouts zero, a write that did not fit would wait without limit, as
        // nobody reads the master in this test.
        QVERIFY(SetTimeouts(rig.h, 0, 0, 0, 0, 0));
        std::vector<char> block(8192, 'b');
        DWORD written = 0;
        const auto t0 = steady_clock::now();
        QVERIFY(WriteFile(rig.h, block.data(), 8192, &written, nullptr));
        QCOMPARE(written, DWORD(8192));
        QVERIFY(MsSince(t0) < 50);
    }

    void hangUpOpenpty() {
        Rig rig;
        QVERIFY(rig.ok());
        QVERIFY(SetTimeouts(rig.h, 0, 0, 0));
        std::atomic<bool> readerDone{false};
        BOOL readerResult = TRUE;
        // A read blocked with all-zero timeouts ends with the hang-up.
        std::thread reader([&] {
            char buf[100];
            DWORD n;
            readerResult = ReadFile(rig.h, buf, sizeof buf, &n, nullptr);
            readerDone = true;
        });
        // Gives the reader time to enter ReadFile, so that the hang-up meets a read that is
        // already blocked.
        std::this_thread::sleep_for(milliseconds(20));
        rig.pty.closeMaster();
        reader.join();
        QVERIFY(!readerResult);
        checkDead(rig.h);
        const auto t0 = steady_clock::now();
        QVERIFY(CloseHandle(rig.h));
        QVERIFY(MsSince(t0) < 200);
        rig.h = INVALID_HANDLE_VALUE;
    }

    void hangUpSocat() {
        PtyPair pair;
        QVERIFY2(pair.ok(), pair.error().c_str());
        platform::SetDeviceRoot(pair.root());
        HANDLE h = Open(PtyPair::nameB());
        QVERIFY(h != INVALID_HANDLE_VALUE);
        DCB d = StartupDcb();
        QVERIFY(SetCommState(h, &d));
        const int a = ::open(pair.pathA().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(a >= 0);
        QCOMPARE(zt::test::WriteAll(a, "ping", 4), size_t(4));
        // Proves that data crosses the socat link before it is cut, so the failures checked
        // afterwards come from the hang-up.
        QVERIFY(WaitInQue(h, 4));
        ::close(a);
        pair.kill();
        checkDead(h);
        QVERIFY(CloseHandle(h));
        platform::SetDeviceRoot("/");
    }

    void windowPattern_data() {
        QTest::addColumn<uint>("perByte");
        QTest::newRow("all zero") << 0u;
        QTest::newRow("1 ms per byte") << 1u;
    }
    // The tester's timer: ClearCommError, WriteFile 8192 while cbOutQue < 4096, ReadFile
    // of at most cbInQue. The peer sends but never reads, so output stalls for good.
    void windowPattern() {
        QFETCH(uint, perByte);
        Rig rig;
        QVERIFY(rig.ok());
        QVERIFY(SetupComm(rig.h, 65536, 65536));
        // With 1 ms per byte, a write of 8192 bytes may take up to 8192 ms. The 200 ms bound at
        // the end therefore holds only if the calls do not wait at all.
        QVERIFY(SetTimeouts(rig.h, 0, perByte, 0, perByte, 0));
        std::atomic<bool> stop{false};
        std::thread peer([&] {
            const auto chunk = Pattern(3000);
            while (!stop) {
                zt::test::WriteAll(rig.pty.master(), chunk.data(), chunk.size(), 50);
                std::this_thread::sleep_for(milliseconds(5));
            }
        });
        std::vector<char> block(8192, 'w'), rx(32769);
        double worst = 0;
        size_t received = 0, blocks = 0;
        const auto end = steady_clock::now() + milliseconds(600);
        while (steady_clock::now() < end) {
            COMSTAT st{};
            DWORD errors = 0;
            auto t0 = steady_clock::now();
            QVERIFY(ClearCommError(rig.h, &errors, &st));
            worst = std::max(worst, MsSince(t0));
            // Below this mark a block always fits: 4095 queued bytes plus 8192 make 12287, well
            // under the 65536 requested for the queue.
            if (st.cbOutQue < 4096) {
                DWORD w = 0;
                t0 = steady_clock::now();
                WriteFile(rig.h, block.data(), 8192, &w, nullptr);
                worst = std::max(worst, MsSince(t0));
                ++blocks;
            }
            if (st.cbInQue > 0) {
                DWORD r = 0;
                t0 = steady_clock::now();
                QVERIFY(
                    ReadFile(rig.h, rx.data(), std::min<DWORD>(st.cbInQue, 32769), &r, nullptr));
                worst = std::max(worst, MsSince(t0));
                // The bytes were already counted in the queue and this thread is the only reader,
                // so the read must deliver the full amount at once.
                QCOMPARE(r, std::min<DWORD>(st.cbInQue, 32769));
                received += r;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        // The peer loops until it sees this flag, so it has to be set before the join.
        stop = true;
        peer.join();
        qInfo("worst call %.2f ms, %zu blocks written, %zu bytes received", worst, blocks,
              received);
        QVERIFY2(worst < 200, qPrintable(QString::number(worst)));
        QVERIFY(received > 0);
        QVERIFY(blocks >= 2); // the pty and the queue took some, then output stalled
    }

private:
    void checkDead(HANDLE h) {
        // Every call fails quickly after the hang-up...
        const auto t0 = steady_clock::now();
        const zt::test::ThreadCpuWatch cpuWatch;
        bool failed = false;
        // The first rounds may still succeed while the layer has yet to notice the hang-up. failed
        // is set anew in each round, so the check after the loop judges the last one.
        while (MsSince(t0) < 300) {
            COMSTAT st{};
            DWORD errors;
            char buf[16];
            DWORD n;
            auto c0 = steady_clock::now();
            // The && stops at the first call that succeeds. When failed is true, WriteFile ran
            // last, so the error examined below is the one it left.
            failed = !ClearCommError(h, &errors, &st) && !ReadFile(h, buf, 16, &n, nullptr) &&
                     !WriteFile(h, buf, 16, &n, nullptr);
            QVERIFY(MsSince(c0) < 50);
            if (failed) {
                const DWORD e = GetLastError();
                QVERIFY2(e == ERROR_DEVICE_REMOVED, qPrintable(QString::number(e)));
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        QVERIFY(failed);
        // ...and nothing spins on the dead descriptor (a sanity bound, not a speed target).
        const double cpu = cpuWatch.processMs();
        QVERIFY2(cpu < 100, qPrintable(QString("cpu %1 ms in 300 ms; %2")
                                           .arg(cpu)
                                           .arg(QString::fromStdString(cpuWatch.busiest()))));
    }
};

// Runs the tests without creating an application object. The moc file is included below because a
// class with Q_OBJECT that is defined in a source file needs its generated code in the same
// translation unit.
QTEST_APPLESS_MAIN(TestComm)
#include "tst_platform_comm.moc"
