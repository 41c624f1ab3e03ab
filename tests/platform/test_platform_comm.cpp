// The Win32 communications layer against real ptys: openpty in-process for the tests
// that need to control the far end, a socat null-modem for the rest.
#include "platform/serial/device_root_posix.h"
#include "platform/serial/port_io.h"
#include "platform/serial/termios2_posix.h"
#include "platform/win32_api.h"
#include "serial/ComPort.h"
#include "support/dcb_fixture.h"
#include "support/pty_pair.h"
#include "support/thread_cpu.h"
#include "traffic/serial_tick.h"
#include "traffic/startup_settings.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono;

// The kernel's code for "rate in the speed fields"; glibc's <termios.h> does not name it and
// <asm/termbits.h> cannot be included beside it.
constexpr unsigned kBother = 0010000;
using zt::test::OpenPty;
using zt::test::PtyPair;

namespace {

HANDLE Open(const std::string& name) {
    const std::string path = "\\\\?\\" + name;
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool SetTimeouts(HANDLE h, DWORD ri, DWORD rm, DWORD rc, DWORD wm = 0, DWORD wc = 0) {
    COMMTIMEOUTS t{ri, rm, rc, wm, wc};
    return SetCommTimeouts(h, &t) != FALSE;
}

std::vector<uint8_t> Pattern(size_t n, uint32_t start = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t((start + i) * 7 + (start + i) / 251);
    return v;
}

double MsSince(steady_clock::time_point t0) {
    return duration<double, std::milli>(steady_clock::now() - t0).count();
}

// Waits (bounded) until the layer's receive queue holds n bytes.
bool WaitInQue(HANDLE h, DWORD n, int ms = 2000) {
    const auto until = steady_clock::now() + milliseconds(ms);
    COMSTAT st{};
    DWORD errors;
    while (steady_clock::now() < until) {
        if (ClearCommError(h, &errors, &st) && st.cbInQue >= n) return st.cbInQue == n;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

struct ProbeResult {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string err; // what it wrote to stderr
};

// Runs the probe program and waits for it; its stderr comes back as text.
ProbeResult RunProbe(const std::vector<std::string>& args) {
    std::vector<std::string> all{ZT_COMM_PROBE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ProbeResult r;
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(errPipe[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(errPipe[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(errPipe[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            r.err.append(buf, size_t(n));
        else if (errno != EINTR)
            break;
    }
    ::close(errPipe[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// One in-process pty, its slave linked as dev/ttyP in a temporary device root, opened by
// the layer.
struct Rig {
    OpenPty pty;
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Rig(bool applyStartup = true) {
        if (!pty.ok() || !pty.linkAs("ttyP")) return;
        platform::SetDeviceRoot(pty.root());
        h = Open("ttyP");
        if (h != INVALID_HANDLE_VALUE && applyStartup) {
            DCB d = StartupDcb();
            if (!SetCommState(h, &d)) {
                CloseHandle(h);
                h = INVALID_HANDLE_VALUE;
            }
        }
    }
    ~Rig() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        platform::SetDeviceRoot("/");
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

} // namespace

class TestComm : public QObject {
    Q_OBJECT
private slots:
    void dataBothWays() {
        Rig rig;
        QVERIFY(rig.ok());
        QVERIFY(SetupComm(rig.h, 16384, 16384));
        QVERIFY(SetTimeouts(rig.h, 0, 0, 0));
        const size_t n = 200000; // far more than the 16 KiB queues and the pty's buffer
        const auto out = Pattern(n, 1);
        const auto in = Pattern(n, 5);
        std::vector<uint8_t> peerGot(n);
        size_t peerRead = 0, peerWritten = 0;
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
        peer.join();
        QCOMPARE(peerWritten, n);
        QCOMPARE(peerRead, n);
        QVERIFY(got == in);
        QVERIFY(peerGot == out);
    }

    void cbInQueExactAbove4095() {
        Rig rig;
        QVERIFY(rig.ok());
        const auto in = Pattern(10000);
        QCOMPARE(zt::test::WriteAll(rig.pty.master(), in.data(), in.size()), in.size());
        QVERIFY(WaitInQue(rig.h, 10000));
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
        QVERIFY2(ms >= 30, qPrintable(QString::number(ms)));
    }

    void maxdwordReturnsAtOnce() {
        Rig rig;
        QVERIFY(rig.ok());
        QVERIFY(SetTimeouts(rig.h, MAXDWORD, 0, 0));
        char buf[100];
        DWORD read = 99;
        // No byte ever comes and no total is set: a read that waited would never return.
        QVERIFY(ReadFile(rig.h, buf, sizeof buf, &read, nullptr));
        QCOMPARE(read, DWORD(0));
        QCOMPARE(zt::test::WriteAll(rig.pty.master(), "hello", 5), size_t(5));
        QVERIFY(WaitInQue(rig.h, 5));
        QVERIFY(ReadFile(rig.h, buf, sizeof buf, &read, nullptr));
        QCOMPARE(read, DWORD(5));
        QCOMPARE(QByteArray(buf, 5), QByteArray("hello"));
    }

    void maxdwordWaitsForFirstByte() {
        Rig rig;
        QVERIFY(rig.ok());
        QVERIFY(SetTimeouts(rig.h, MAXDWORD, MAXDWORD, 40));
        char buf[100];
        DWORD read = 99;
        // Nothing comes: the total ends the read, never before it is due.
        const auto t0 = steady_clock::now();
        QVERIFY(ReadFile(rig.h, buf, sizeof buf, &read, nullptr));
        const double ms = MsSince(t0);
        QCOMPARE(read, DWORD(0));
        QVERIFY2(ms >= 35, qPrintable(QString::number(ms)));
        // A total of about 24 days: only the first byte can end this read, so a read that
        // went on to its total would never return. The byte is meant to come while the read
        // waits; if the writer runs first the read finds it there, which passes as well.
        QVERIFY(SetTimeouts(rig.h, MAXDWORD, MAXDWORD, 0x7fffffff));
        std::thread late([&] {
            std::this_thread::sleep_for(milliseconds(10));
            zt::test::WriteAll(rig.pty.master(), "abc", 3);
        });
        QVERIFY(ReadFile(rig.h, buf, sizeof buf, &read, nullptr));
        late.join();
        QVERIFY(read >= 1 && read <= 3);
    }

    void intervalTimeout() {
        Rig rig;
        QVERIFY(rig.ok());
        QVERIFY(SetTimeouts(rig.h, 20, 0, 0));
        QCOMPARE(zt::test::WriteAll(rig.pty.master(), "12345", 5), size_t(5));
        char buf[100];
        DWORD read = 0;
        const auto t0 = steady_clock::now();
        QVERIFY(ReadFile(rig.h, buf, sizeof buf, &read, nullptr));
        const double ms = MsSince(t0);
        QCOMPARE(read, DWORD(5));
        QVERIFY2(ms >= 15, qPrintable(QString::number(ms)));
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
        QVERIFY2(ms >= 28, qPrintable(QString::number(ms)));
        // The start-up interval without its total: only the pause after the input can end
        // this read, so one that waited for the whole count would never return. How the
        // start-up interval and total combine is the timeout plan's table.
        QVERIFY(SetTimeouts(rig.h, 10, 0, 0));
        QCOMPARE(zt::test::WriteAll(rig.pty.master(), "xyz", 3), size_t(3));
        std::vector<char> big(32769);
        QVERIFY(ReadFile(rig.h, big.data(), DWORD(big.size()), &read, nullptr));
        QCOMPARE(read, DWORD(3));
    }

    void invalidTimeoutsRefused() {
        Rig rig;
        QVERIFY(rig.ok());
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
        QVERIFY(SetTimeouts(rig.h, 0, 0, 0, 0, 30));
        // Nobody reads the master: the pty takes about 20 KiB, the queue 16 KiB.
        std::vector<char> block(200000, 'x');
        DWORD written = 0;
        const auto t0 = steady_clock::now();
        QVERIFY(WriteFile(rig.h, block.data(), DWORD(block.size()), &written, nullptr));
        const double ms = MsSince(t0);
        QVERIFY(written > 0 && written < block.size());
        QVERIFY2(ms >= 25, qPrintable(QString::number(ms)));
        COMSTAT st{};
        DWORD errors = 0;
        QVERIFY(ClearCommError(rig.h, &errors, &st));
        QVERIFY(st.cbOutQue > 0 && st.cbOutQue <= 16384);
        // Close does not wait for the stalled output, which nobody will ever read.
        QVERIFY(CloseHandle(rig.h));
        rig.h = INVALID_HANDLE_VALUE;
    }

    void refusedSettingKeepsPrevious() {
        Rig rig;
        QVERIFY(rig.ok());
        platform::LineTermios before;
        QCOMPARE(platform::GetLineTermios(rig.pty.slave(), before), 0);
        QCOMPARE(platform::LineBaud(before), 1000000u);
        QCOMPARE(before.cflag & uint32_t(CSIZE | PARENB), uint32_t(CS8));

        struct Bad {
            BYTE size;
            BYTE parity;
        } bad[] = {{7, NOPARITY},  {6, NOPARITY},   {5, NOPARITY},   {8, EVENPARITY},
                   {8, ODDPARITY}, {8, MARKPARITY}, {8, SPACEPARITY}};
        for (const Bad& b : bad) {
            DCB d = StartupDcb();
            d.BaudRate = 115200;
            d.ByteSize = b.size;
            d.Parity = b.parity;
            SetLastError(0);
            QVERIFY2(!SetCommState(rig.h, &d),
                     qPrintable(QString("bits %1 parity %2").arg(b.size).arg(b.parity)));
            QVERIFY(GetLastError() != 0);
            platform::LineTermios after;
            QCOMPARE(platform::GetLineTermios(rig.pty.slave(), after), 0);
            QCOMPARE(after.cflag, before.cflag);
            QCOMPARE(after.iflag, before.iflag);
            QCOMPARE(platform::LineBaud(after), 1000000u);
            DCB now{};
            QVERIFY(GetCommState(rig.h, &now));
            QCOMPARE(now.BaudRate, DWORD(1000000));
            QCOMPARE(int(now.ByteSize), 8);
        }
        // 1.5 stop bits with 8 data bits is no setting at all; with 5 the pty refuses CS5.
        DCB d = StartupDcb();
        d.StopBits = ONE5STOPBITS;
        QVERIFY(!SetCommState(rig.h, &d));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        d.ByteSize = 5;
        QVERIFY(!SetCommState(rig.h, &d));
        QCOMPARE(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    }

    // A standard rate reads back as its own code through plain tcgetattr, as `stty` shows it;
    // any other through BOTHER, with the rate in termios2.
    void customBaudReachesPty_data() {
        QTest::addColumn<uint>("baud");
        QTest::addColumn<uint>("code");
        QTest::newRow("9600") << 9600u << uint(B9600);
        QTest::newRow("115200") << 115200u << uint(B115200);
        QTest::newRow("1000000") << 1000000u << uint(B1000000);
        QTest::newRow("1152000") << 1152000u << uint(B1152000);
        QTest::newRow("2500000") << 2500000u << uint(B2500000);
        QTest::newRow("3000000") << 3000000u << uint(B3000000);
        QTest::newRow("250000") << 250000u << kBother;
        QTest::newRow("1800000") << 1800000u << kBother;
    }
    void customBaudReachesPty() {
        QFETCH(uint, baud);
        QFETCH(uint, code);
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
        QVERIFY(t.cflag & CRTSCTS);
        QCOMPARE(uint(t.cflag & CBAUD), code);
        QCOMPARE(t.ospeed, baud);
        termios plain{};
        QCOMPARE(tcgetattr(rig.pty.slave(), &plain), 0);
        QCOMPARE(uint(cfgetospeed(&plain)), code);
        DCB back{};
        QVERIFY(GetCommState(rig.h, &back));
        QCOMPARE(back.BaudRate, DWORD(baud));
    }

    // A huge total timeout is a long wait, never none: multiplier x count in nanoseconds
    // passes 64 bits from 2148 bytes on.
    void hugeTimeoutsWait() {
        Rig rig;
        QVERIFY(rig.ok());
        QVERIFY(SetupComm(rig.h, 16384, 16384));
        QVERIFY(SetTimeouts(rig.h, 0, MAXDWORD, 0, MAXDWORD, 0));
        const size_t n = 40000;
        const auto in = Pattern(n, 3);
        std::thread peer([&] {
            zt::test::WriteAll(rig.pty.master(), in.data(), 2000);
            // Gives a read that ends early the chance to show it.
            std::this_thread::sleep_for(milliseconds(20));
            zt::test::WriteAll(rig.pty.master(), in.data() + 2000, n - 2000);
        });
        std::vector<uint8_t> got(n);
        DWORD read = 0;
        QVERIFY(ReadFile(rig.h, got.data(), DWORD(n), &read, nullptr));
        peer.join();
        QCOMPARE(read, DWORD(n));
        QVERIFY(got == in);
        // Far more than the queue and the pty hold: the write waits for the peer to read.
        const auto out = Pattern(200000, 9);
        std::vector<uint8_t> peerGot(out.size());
        size_t peerRead = 0;
        std::thread reader(
            [&] { peerRead = zt::test::ReadAll(rig.pty.master(), peerGot.data(), out.size()); });
        DWORD written = 0;
        QVERIFY(WriteFile(rig.h, out.data(), DWORD(out.size()), &written, nullptr));
        reader.join();
        QCOMPARE(written, DWORD(out.size()));
        QCOMPARE(peerRead, out.size());
        QVERIFY(peerGot == out);
    }

    // With parity checking the tty marks bytes received with errors (a pty never has any)
    // and doubles every 0xFF; the layer takes that out again, so every byte arrives as sent.
    void parityCheckingKeepsEveryByte() {
        Rig rig;
        QVERIFY(rig.ok());
        DCB d = StartupDcb();
        d.fParity = 1;
        QVERIFY(SetCommState(rig.h, &d));
        platform::LineTermios t;
        QCOMPARE(platform::GetLineTermios(rig.pty.slave(), t), 0);
        QCOMPARE(t.iflag & uint32_t(INPCK | PARMRK | IGNPAR | ISTRIP), uint32_t(INPCK | PARMRK));
        QVERIFY(SetTimeouts(rig.h, 0, 0, 0));
        // Every byte value, and the sequences a mark is made of, many times over.
        std::vector<uint8_t> in;
        for (int round = 0; round < 40; ++round) {
            for (int b = 0; b < 256; ++b)
                in.push_back(uint8_t(b));
            for (uint8_t b : {0xFF, 0x00, 0x41, 0xFF, 0xFF, 0xFF, 0x00, 0x00})
                in.push_back(b);
        }
        std::thread peer([&] { zt::test::WriteAll(rig.pty.master(), in.data(), in.size()); });
        std::vector<uint8_t> got(in.size());
        DWORD read = 0;
        QVERIFY(ReadFile(rig.h, got.data(), DWORD(got.size()), &read, nullptr));
        peer.join();
        QCOMPARE(read, DWORD(in.size()));
        QVERIFY(got == in);
        DWORD errors = 99;
        COMSTAT st{};
        QVERIFY(ClearCommError(rig.h, &errors, &st));
        QCOMPARE(errors, DWORD(0));
        QCOMPARE(st.cbInQue, DWORD(0));
        // Checking off again: no marks, bytes still intact.
        d.fParity = 0;
        QVERIFY(SetCommState(rig.h, &d));
        QCOMPARE(platform::GetLineTermios(rig.pty.slave(), t), 0);
        QCOMPARE(t.iflag & uint32_t(INPCK | PARMRK), 0u);
        const uint8_t more[] = {0xFF, 0xFF, 0x00, 0x07};
        QCOMPARE(zt::test::WriteAll(rig.pty.master(), more, sizeof more), sizeof more);
        QVERIFY(ReadFile(rig.h, got.data(), sizeof more, &read, nullptr));
        QCOMPARE(read, DWORD(sizeof more));
        QVERIFY(memcmp(got.data(), more, sizeof more) == 0);
    }

    void originalTermiosRestoredAtClose() {
        OpenPty pty;
        QVERIFY(pty.ok() && pty.linkAs("ttyP"));
        platform::SetDeviceRoot(pty.root());
        termios t{};
        tcgetattr(pty.slave(), &t);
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
            _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
        }
        int status = -1;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Free again after close.
        QVERIFY(CloseHandle(rig.h));
        rig.h = Open("ttyQ");
        QVERIFY(rig.h != INVALID_HANDLE_VALUE);
    }

    // Another program that cannot have the port gives back nothing it did not take: the
    // holder stays exclusive.
    void refusedOpenLeavesHolderExclusive() {
        Rig rig;
        QVERIFY(rig.ok());
        int exclusive = 0;
        QCOMPARE(::ioctl(rig.pty.slave(), TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 1);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const ProbeResult r = RunProbe({"refused", rig.pty.root(), "ttyP"});
            QVERIFY2(r.status == 0,
                     qPrintable(QString("status %1: %2").arg(r.status).arg(r.err.c_str())));
            QCOMPARE(::ioctl(rig.pty.slave(), TIOCGEXCL, &exclusive), 0);
            QCOMPARE(exclusive, 1);
        }
        // Given back at close.
        QVERIFY(CloseHandle(rig.h));
        rig.h = INVALID_HANDLE_VALUE;
        QCOMPARE(::ioctl(rig.pty.slave(), TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 0);
    }

    // A handle still open when the process ends is the system's to release, whatever it is
    // doing: the process ends normally, with nothing on stderr.
    void exitWithPortsInEveryState_data() {
        QTest::addColumn<QString>("state");
        for (const char* s : {"open", "writing", "reading", "held", "hungup"})
            QTest::newRow(s) << QString(s);
    }
    void exitWithPortsInEveryState() {
        QFETCH(QString, state);
        const ProbeResult r = RunProbe({"exit", state.toStdString()});
        QVERIFY2(r.status == 0,
                 qPrintable(QString("status %1: %2").arg(r.status).arg(r.err.c_str())));
        QCOMPARE(QString::fromStdString(r.err), QString());
    }

    void badNames() {
        zt::test::TempDeviceRoot dir;
        QVERIFY(dir.ok());
        platform::SetDeviceRoot(dir.root());
        QVERIFY(dir.link("/dev/null", "notatty"));
        QVERIFY(dir.link(dir.root(), "adir"));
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
        QVERIFY(SetupComm(rig.h, 0, 0));
        QVERIFY(SetupComm(rig.h, 65536, 65536));
        QVERIFY(SetupComm(rig.h, 16u << 20, 16u << 20));
        SetLastError(0);
        QVERIFY(!SetupComm(rig.h, DWORD(-1), 65536));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        QVERIFY(!SetupComm(rig.h, 65536, (16u << 20) + 1));
    }

    // The transmit queue SetupComm grants, seen full: with the pty's output suspended
    // nothing leaves the queue, so a write cut short by its timeout has taken exactly the
    // queue's size.
    void queueFloorFromCaller_data() {
        QTest::addColumn<uint>("floor");
        QTest::addColumn<uint>("asked");
        QTest::addColumn<uint>("granted");
        QTest::newRow("no floor, as asked") << 0u << 100u << 100u;
        QTest::newRow("raised to the floor") << 16384u << 100u << 16384u;
        QTest::newRow("above the floor, as asked") << 16384u << 20000u << 20000u;
    }
    void queueFloorFromCaller() {
        QFETCH(uint, floor);
        QFETCH(uint, asked);
        QFETCH(uint, granted);
        platform::SetCommQueueFloor(floor);
        Rig rig;
        const bool setUp = rig.ok() && SetupComm(rig.h, asked, asked);
        platform::SetCommQueueFloor(0);
        QVERIFY(setUp);
        QCOMPARE(tcflow(rig.pty.slave(), TCOOFF), 0);
        QVERIFY(SetTimeouts(rig.h, 0, 0, 0, 0, 30));
        std::vector<char> block(200000, 'q');
        DWORD written = 0;
        QVERIFY(WriteFile(rig.h, block.data(), DWORD(block.size()), &written, nullptr));
        QCOMPARE(written, DWORD(granted));
        COMSTAT st{};
        DWORD errors = 0;
        QVERIFY(ClearCommError(rig.h, &errors, &st));
        QCOMPARE(st.cbOutQue, DWORD(granted));
        QCOMPARE(tcflow(rig.pty.slave(), TCOON), 0);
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
        std::this_thread::sleep_for(milliseconds(20));
        rig.pty.closeMaster();
        reader.join();
        QVERIFY(!readerResult);
        checkDead(rig.h);
        QVERIFY(CloseHandle(rig.h));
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
    // The tester's serial tick on the layer while the peer sends but never reads, so that
    // output stalls for good: no call of the tick waits on the line. With all-zero timeouts
    // a call that waited would never return; with 1 ms a byte a write that waited would end
    // on its timeout with part of a block, so every block must have been taken whole.
    void windowPattern() {
        QFETCH(uint, perByte);
        OpenPty pty;
        QVERIFY(pty.ok() && pty.linkAs("ttyP"));
        platform::SetDeviceRoot(pty.root());
        ComDCB = DCB{};
        SeedComSettings();
        QVERIFY(ComOpen("ttyP"));
        ComTimeouts = COMMTIMEOUTS{0, perByte, 0, perByte, 0};
        QVERIFY(ComSetTimeouts());
        std::atomic<bool> stop{false};
        std::thread peer([&] {
            const auto chunk = Pattern(3000);
            while (!stop) {
                zt::test::WriteAll(pty.master(), chunk.data(), chunk.size(), 50);
                std::this_thread::sleep_for(milliseconds(5));
            }
        });
        static uint8_t tx[TestBlockBytes], rx[RxBufferBytes];
        TComSide side;
        side.TxBlock = tx;
        side.RxBuffer = rx;
        side.ComTestOn = true;
        // Ticks until input has come and output has stalled: the pty and the queue took some
        // blocks, then none for many ticks in a row. The count only bounds a broken run.
        int ticks = 0, stalledTicks = 0;
        for (; ticks < 3000 && (side.ComRxBytes == 0 || stalledTicks < 20); ++ticks) {
            const uint32_t before = side.ComTxBytes;
            QVERIFY(ComTick(side));
            stalledTicks = side.ComTxBytes == before ? stalledTicks + 1 : 0;
            std::this_thread::sleep_for(milliseconds(10));
        }
        stop = true;
        peer.join();
        ComClose();
        platform::SetDeviceRoot("/");
        const uint32_t blocks = side.ComTxBytes / TestBlockBytes;
        qInfo("%d ticks, %u blocks written, %u bytes received", ticks, blocks, side.ComRxBytes);
        QVERIFY(side.ComRxBytes > 0);
        QCOMPARE(stalledTicks, 20);
        QCOMPARE(side.ComTxBytes % TestBlockBytes, 0u);
        QVERIFY(blocks >= 2);
    }

private:
    void checkDead(HANDLE h) {
        // Every call fails after the hang-up; the handle's timeouts are all zero, so a read
        // or write that waited on the dead line would never return...
        const auto t0 = steady_clock::now();
        const zt::test::ThreadCpuWatch cpuWatch;
        bool failed = false;
        for (int round = 0; round < 30; ++round) {
            COMSTAT st{};
            DWORD errors;
            char buf[16];
            DWORD n;
            failed = !ClearCommError(h, &errors, &st) && !ReadFile(h, buf, 16, &n, nullptr) &&
                     !WriteFile(h, buf, 16, &n, nullptr);
            if (failed) {
                const DWORD e = GetLastError();
                QVERIFY2(e == ERROR_DEVICE_REMOVED, qPrintable(QString::number(e)));
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        QVERIFY(failed);
        // ...and nothing spins on the dead descriptor: CPU time, which a busy machine does
        // not add to (a sanity bound, not a speed target).
        const double cpu = cpuWatch.processMs();
        QVERIFY2(cpu < 100, qPrintable(QString("cpu %1 ms in %2 ms; %3")
                                           .arg(cpu)
                                           .arg(MsSince(t0))
                                           .arg(QString::fromStdString(cpuWatch.busiest()))));
    }
};

QTEST_APPLESS_MAIN(TestComm)
#include "test_platform_comm.moc"
