// The serial routines' contract with the Win32 layer, call by call: which calls they make,
// in which order, with which arguments, what they make of each answer, and where they
// must make none.
#include "fake_win32.h"
#include "serial/ComPort.h"

#include <QtTest>

namespace {

enum class Port { Closed, Held, Open };

// A handle that no scripted open gives out, so a call on it can only come from the state a
// test started in.
HANDLE const EarlierHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x900));

void Enter(Port state) {
    ComHandle = state == Port::Closed ? INVALID_HANDLE_VALUE : EarlierHandle;
    ComOpened = state == Port::Open;
}

// As text, so that a failure names the state, including the one no routine may leave behind.
QString StateNow() {
    if (ComHandle == INVALID_HANDLE_VALUE) return ComOpened ? "open without a handle" : "Closed";
    return ComOpened ? "Open" : "Held";
}

QString Name(Port p) {
    switch (p) {
    case Port::Closed:
        return "Closed";
    case Port::Held:
        return "Held";
    case Port::Open:
        return "Open";
    }
    return "?";
}

QStringList CallNames() {
    QStringList names;
    for (const std::string& n : fake::Names())
        names << QString::fromStdString(n);
    return names;
}

#define QCOMPARE_STATE(expected) QCOMPARE(StateNow(), Name(expected))

} // namespace

Q_DECLARE_METATYPE(Port)

class TestComPort : public QObject {
    Q_OBJECT

private slots:
    void init() {
        fake::Reset();
        Enter(Port::Closed);
        ComInQueueSize = 65536;
        ComOutQueueSize = 65536;
        ComDCB = DCB{};
        ComDCB.DCBlength = sizeof(DCB);
        ComDCB.BaudRate = 1000000;
        ComDCB.ByteSize = 8;
        ComTimeouts = COMMTIMEOUTS{10, 1, 10, 1, 0};
    }

    void openMakesTheCallsWithTheirArguments() {
        ComInQueueSize = 4096;
        ComOutQueueSize = 1234;
        ComDCB.BaudRate = 250000;

        QVERIFY(ComOpen("COM5"));

        QCOMPARE(CallNames(), QStringList({"CreateFileA", "SetupComm", "SetCommState"}));
        const fake::Call& create = fake::calls[0];
        QCOMPARE(QString::fromStdString(create.path), QString("\\\\?\\COM5"));
        QCOMPARE(create.access, GENERIC_READ | GENERIC_WRITE);
        QCOMPARE(create.share, DWORD(0));
        QVERIFY(create.securityNull);
        QCOMPARE(create.disposition, DWORD(OPEN_EXISTING));
        QCOMPARE(create.flags, DWORD(FILE_ATTRIBUTE_NORMAL));
        QVERIFY(create.templateNull);

        const fake::Call& setup = fake::calls[1];
        QCOMPARE(setup.handle, fake::OpenedHandle(1));
        QCOMPARE(setup.comHandleDuring, fake::OpenedHandle(1));
        QCOMPARE(setup.inQueue, DWORD(4096));
        QCOMPARE(setup.outQueue, DWORD(1234));

        const fake::Call& state = fake::calls[2];
        QCOMPARE(state.handle, fake::OpenedHandle(1));
        QCOMPARE(state.record, static_cast<const void*>(&ComDCB));
        QCOMPARE(state.baudRate, DWORD(250000));
        // Not open until the settings are in.
        QVERIFY(!state.comOpenedDuring);

        QCOMPARE(ComHandle, fake::OpenedHandle(1));
        QCOMPARE_STATE(Port::Open);
    }

    void openOutcome_data() {
        QTest::addColumn<bool>("createFails");
        QTest::addColumn<BOOL>("setupComm");
        QTest::addColumn<BOOL>("setCommState");
        QTest::addColumn<bool>("result");
        QTest::addColumn<Port>("after");
        QTest::addColumn<QStringList>("calls");

        const QStringList all{"CreateFileA", "SetupComm", "SetCommState"};
        QTest::newRow("all accepted") << false << TRUE << TRUE << true << Port::Open << all;
        QTest::newRow("no such device")
            << true << TRUE << TRUE << false << Port::Closed << QStringList{"CreateFileA"};
        QTest::newRow("queue sizes refused") << false << FALSE << TRUE << true << Port::Open << all;
        QTest::newRow("settings refused") << false << TRUE << FALSE << false << Port::Held << all;
        QTest::newRow("both refused") << false << FALSE << FALSE << false << Port::Held << all;
    }
    void openOutcome() {
        QFETCH(bool, createFails);
        QFETCH(BOOL, setupComm);
        QFETCH(BOOL, setCommState);
        QFETCH(bool, result);
        QFETCH(Port, after);
        QFETCH(QStringList, calls);
        fake::script.createFails = createFails;
        fake::script.setupComm = setupComm;
        fake::script.setCommState = setCommState;

        QCOMPARE(ComOpen("COM5"), result);

        QCOMPARE(CallNames(), calls);
        QCOMPARE_STATE(after);
        if (after == Port::Held) QCOMPARE(ComHandle, fake::OpenedHandle(1));
    }

    // Whatever state the port is in, a new open first lets go of the old handle, with the
    // port already marked closed, and only then opens again.
    void reopen_data() {
        QTest::addColumn<Port>("before");
        QTest::addColumn<bool>("createFails");
        QTest::addColumn<BOOL>("setCommState");
        QTest::addColumn<Port>("after");
        QTest::addColumn<QStringList>("calls");

        const QStringList full{"CloseHandle", "CreateFileA", "SetupComm", "SetCommState"};
        const QStringList failedCreate{"CloseHandle", "CreateFileA"};
        QTest::newRow("open, opens again") << Port::Open << false << TRUE << Port::Open << full;
        QTest::newRow("open, device gone")
            << Port::Open << true << TRUE << Port::Closed << failedCreate;
        QTest::newRow("open, settings refused")
            << Port::Open << false << FALSE << Port::Held << full;
        QTest::newRow("held, opens") << Port::Held << false << TRUE << Port::Open << full;
        QTest::newRow("held, device gone")
            << Port::Held << true << TRUE << Port::Closed << failedCreate;
        QTest::newRow("held, settings refused again")
            << Port::Held << false << FALSE << Port::Held << full;
    }
    void reopen() {
        QFETCH(Port, before);
        QFETCH(bool, createFails);
        QFETCH(BOOL, setCommState);
        QFETCH(Port, after);
        QFETCH(QStringList, calls);
        Enter(before);
        fake::script.createFails = createFails;
        fake::script.setCommState = setCommState;

        QCOMPARE(ComOpen("COM5"), after == Port::Open);

        QCOMPARE(CallNames(), calls);
        const fake::Call& close = fake::calls[0];
        QCOMPARE(close.handle, EarlierHandle);
        QCOMPARE(close.comHandleDuring, INVALID_HANDLE_VALUE);
        // Marked closed by the time the new open starts.
        QVERIFY(!fake::calls[1].comOpenedDuring);
        QCOMPARE_STATE(after);
        if (after != Port::Closed) QCOMPARE(ComHandle, fake::OpenedHandle(1));
    }

    void closeTwice_data() {
        QTest::addColumn<Port>("before");
        QTest::addColumn<BOOL>("closeHandle");
        QTest::addColumn<int>("closeCalls");

        QTest::newRow("open") << Port::Open << TRUE << 1;
        QTest::newRow("held") << Port::Held << TRUE << 1;
        QTest::newRow("closed") << Port::Closed << TRUE << 0;
        QTest::newRow("open, release refused") << Port::Open << FALSE << 1;
    }
    void closeTwice() {
        QFETCH(Port, before);
        QFETCH(BOOL, closeHandle);
        QFETCH(int, closeCalls);
        Enter(before);
        fake::script.closeHandle = closeHandle;

        ComClose();
        QCOMPARE_STATE(Port::Closed);
        ComClose();
        QCOMPARE_STATE(Port::Closed);

        QCOMPARE(CallNames(), QStringList(closeCalls, "CloseHandle"));
        if (closeCalls) {
            QCOMPARE(fake::calls[0].handle, EarlierHandle);
            // Taken out of ComHandle before the release, so a failed release leaves nothing
            // behind to release again.
            QCOMPARE(fake::calls[0].comHandleDuring, INVALID_HANDLE_VALUE);
        }
    }

    // ComSetState and ComSetTimeouts look at the handle, not at ComOpened: they work on a
    // held port and make no call without a handle, even when ComOpened says open.
    void applySettings_data() {
        QTest::addColumn<bool>("timeouts");
        QTest::addColumn<Port>("state");
        QTest::addColumn<bool>("handleGone");
        QTest::addColumn<BOOL>("answer");
        QTest::addColumn<bool>("result");

        for (bool timeouts : {false, true}) {
            const char* what = timeouts ? "timeouts" : "state";
            auto row = [&](const char* tag) {
                return &QTest::newRow(qPrintable(QString("%1, %2").arg(what, tag)));
            };
            *row("closed") << timeouts << Port::Closed << false << TRUE << false;
            *row("flag open, no handle") << timeouts << Port::Open << true << TRUE << false;
            *row("open, accepted") << timeouts << Port::Open << false << TRUE << true;
            *row("open, refused") << timeouts << Port::Open << false << FALSE << false;
            *row("held, accepted") << timeouts << Port::Held << false << TRUE << true;
            *row("held, refused") << timeouts << Port::Held << false << FALSE << false;
        }
    }
    void applySettings() {
        QFETCH(bool, timeouts);
        QFETCH(Port, state);
        QFETCH(bool, handleGone);
        QFETCH(BOOL, answer);
        QFETCH(bool, result);
        Enter(state);
        if (handleGone) ComHandle = INVALID_HANDLE_VALUE;
        fake::script.setCommState = answer;
        fake::script.setCommTimeouts = answer;
        ComTimeouts = COMMTIMEOUTS{MAXDWORD, 0, 0, 7, 3};
        const bool openedBefore = ComOpened;

        QCOMPARE(timeouts ? ComSetTimeouts() : ComSetState(), result);

        QCOMPARE(ComOpened, openedBefore);
        if (ComHandle == INVALID_HANDLE_VALUE) {
            QCOMPARE(CallNames(), QStringList());
            return;
        }
        QCOMPARE(CallNames(), QStringList{timeouts ? "SetCommTimeouts" : "SetCommState"});
        const fake::Call& c = fake::calls[0];
        QCOMPARE(c.handle, EarlierHandle);
        if (timeouts) {
            QCOMPARE(c.record, static_cast<const void*>(&ComTimeouts));
            QCOMPARE(c.timeouts.ReadIntervalTimeout, MAXDWORD);
            QCOMPARE(c.timeouts.WriteTotalTimeoutMultiplier, DWORD(7));
            QCOMPARE(c.timeouts.WriteTotalTimeoutConstant, DWORD(3));
        } else {
            QCOMPARE(c.record, static_cast<const void*>(&ComDCB));
        }
    }

    void write_data() {
        QTest::addColumn<Port>("state");
        QTest::addColumn<bool>("nullBuffer");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("askWritten");
        QTest::addColumn<BOOL>("writeFile");
        QTest::addColumn<qint64>("takes");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<uint>("written");

        const QStringList none;
        const QStringList whole{"WriteFile"};
        const QStringList cut{"WriteFile", "ClearCommError"};
        const qint64 All = fake::AllBytes;
        const qint64 Keep = fake::LeaveCount;
        // clang-format off
        QTest::newRow("no port")                 << Port::Closed << false << 8192 << true  << TRUE  << All          << false << none  << 0u;
        QTest::newRow("null buffer")             << Port::Open   << true  << 8192 << true  << TRUE  << All          << false << none  << 0u;
        QTest::newRow("count 0")                 << Port::Open   << false << 0    << true  << TRUE  << All          << false << none  << 0u;
        QTest::newRow("every byte")              << Port::Open   << false << 8192 << true  << TRUE  << All          << true  << whole << 8192u;
        QTest::newRow("every byte, held")        << Port::Held   << false << 8192 << true  << TRUE  << All          << true  << whole << 8192u;
        QTest::newRow("every byte, call false")  << Port::Open   << false << 8192 << true  << FALSE << All          << true  << whole << 8192u;
        QTest::newRow("cut short")               << Port::Open   << false << 8192 << true  << TRUE  << qint64(3000) << false << cut   << 3000u;
        QTest::newRow("cut short, no place")     << Port::Open   << false << 8192 << false << TRUE  << qint64(3000) << false << cut   << 0u;
        QTest::newRow("failed, count zeroed")    << Port::Open   << false << 8192 << true  << FALSE << qint64(0)    << false << cut   << 0u;
        QTest::newRow("failed, count untouched") << Port::Open   << false << 8192 << true  << FALSE << Keep         << false << cut   << 0u;
        QTest::newRow("one byte")                << Port::Open   << false << 1    << true  << TRUE  << All          << true  << whole << 1u;
        // clang-format on
    }
    void write() {
        QFETCH(Port, state);
        QFETCH(bool, nullBuffer);
        QFETCH(int, count);
        QFETCH(bool, askWritten);
        QFETCH(BOOL, writeFile);
        QFETCH(qint64, takes);
        QFETCH(bool, result);
        QFETCH(QStringList, calls);
        QFETCH(uint, written);
        Enter(state);
        fake::script.writeFile = writeFile;
        fake::script.writeTakes = takes;
        static uint8_t block[8192];
        const void* buffer = nullBuffer ? nullptr : block;
        // A stale value in the caller's place must not survive any outcome.
        DWORD reported = 0xDEADBEEF;

        QCOMPARE(ComWrite(buffer, count, askWritten ? &reported : nullptr), result);

        QCOMPARE(CallNames(), calls);
        if (askWritten) QCOMPARE(reported, DWORD(written));
        QCOMPARE_STATE(state);
        if (calls.isEmpty()) return;
        const fake::Call& w = fake::calls[0];
        QCOMPARE(w.handle, EarlierHandle);
        QCOMPARE(w.buffer, static_cast<const void*>(block));
        QCOMPARE(w.count, DWORD(count));
        QVERIFY(!w.countPlaceNull);
        QVERIFY(w.overlappedNull);
        if (calls.size() > 1) {
            const fake::Call& clear = fake::calls[1];
            QCOMPARE(clear.handle, EarlierHandle);
            QVERIFY(!clear.errorsNull);
            QVERIFY(clear.statNull);
        }
    }

    // The serial timer's read: one ReadFile on the port's handle, whatever state the port is
    // in, whose result and count reach the caller unchanged.
    void read_data() {
        QTest::addColumn<Port>("state");
        QTest::addColumn<BOOL>("readFile");
        QTest::addColumn<uint>("gives");
        // clang-format off
        QTest::newRow("data")          << Port::Open   << TRUE  << 4095u;
        QTest::newRow("nothing came")  << Port::Open   << TRUE  << 0u;
        QTest::newRow("failed")        << Port::Open   << FALSE << 0u;
        QTest::newRow("held")          << Port::Held   << TRUE  << 17u;
        QTest::newRow("no port")       << Port::Closed << FALSE << 0u;
        // clang-format on
    }
    void read() {
        QFETCH(Port, state);
        QFETCH(BOOL, readFile);
        QFETCH(uint, gives);
        Enter(state);
        const HANDLE port = ComHandle;
        fake::script.readFile = readFile;
        fake::script.readGives = gives;
        static uint8_t buffer[32769];
        DWORD got = 0xDEADBEEF;

        QCOMPARE(ComRead(buffer, 3000, &got), readFile != FALSE);

        QCOMPARE(CallNames(), QStringList{"ReadFile"});
        QCOMPARE(got, DWORD(gives));
        QCOMPARE_STATE(state);
        const fake::Call& r = fake::calls[0];
        QCOMPARE(r.handle, port);
        QCOMPARE(r.buffer, static_cast<const void*>(buffer));
        QCOMPARE(r.count, DWORD(3000));
        QVERIFY(!r.countPlaceNull);
        QVERIFY(r.overlappedNull);
    }
};

QTEST_APPLESS_MAIN(TestComPort)
#include "tst_serial_comport.moc"
