// The window's serial side on a real socat null-modem: open, close, the COM tx test and
// receive counting, with the log lines and status texts a user sees.
#include "serial/ComPort.h"
#include "support/pty_pair.h"
#include "support/qt/window_fixture.h"
#include "support/thread_cpu.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

using zt::test::OpenPty;
using zt::test::PtyPair;

namespace {

// The far end of the null-modem, opened the way a terminal program would.
struct Peer {
    // Stays -1 when the open fails. The constructor reports nothing, so a test that needs the far
    // end looks at fd itself; the destructor closes only a descriptor that was really opened.
    int fd = -1;
    explicit Peer(const std::string& path) {
        // O_NOCTTY keeps this terminal from becoming the test process's controlling one.
        // O_NONBLOCK lets the read in drain return at once when nothing has arrived, instead of
        // holding up the event loop.
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~Peer() {
        if (fd >= 0) ::close(fd);
    }
    // Everything that arrives within the quiet time after the last byte.
    std::string drain(int quietMs = 300) {
        std::string got;
        char buf[65536];
        QElapsedTimer quiet;
        quiet.start();
        // The time is counted from the last byte, not from the call: drain(30) on a stream that
        // pauses for 20 ms goes on reading and returns 30 ms after its end. There is no upper
        // bound while bytes keep coming, so the sender has to be stopped or driven by hand.
        while (quiet.elapsed() < quietMs) {
            QCoreApplication::processEvents();
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 5);
            // Tried whatever poll reported. With nothing to read, or an error, the result is not
            // positive, and the quiet time simply runs on.
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, size_t(n));
                quiet.restart();
            }
        }
        return got;
    }
};

// Calls the tick handler directly, so n is the exact number of ticks as long as Timer2 is stopped.
// The wait after each one runs the event loop and gives socat time to carry bytes across.
void Ticks(TFormMain& w, int n) {
    for (int i = 0; i < n; ++i) {
        w.Timer2Timer();
        QTest::qWait(5);
    }
}

} // namespace

// Each test gets its own null-modem and window and works the window through its buttons. The
// port's state (ComOpened, ComHandle, ComDCB) is global and outlives the window, so a test that
// changes the settings has to put them back.
class TestWindowCom : public QObject {
    Q_OBJECT
    std::unique_ptr<PtyPair> pair;
    // Destroyed before pair in cleanup, so that the window never outlives the devices it has
    // listed.
    std::unique_ptr<TFormMain> w;

    void selectPort(const QString& name) {
        const int i = w->ComboBoxCom->findText(name);
        QVERIFY(i >= 0);
        w->ComboBoxCom->setCurrentIndex(i);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // signal is sent by hand to run whatever the window does on a real choice.
        emit w->ComboBoxCom->activated(i);
    }
    void open(const QString& name = "ttyA") {
        selectPort(name);
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QVERIFY(ComOpened);
    }

private slots:
    void init() {
        pair = std::make_unique<PtyPair>();
        QVERIFY2(pair->ok(), pair->error().c_str());
        // Before the window is made: its port list is filled at construction, and ttyA would not
        // be in it otherwise. A test that changes the root later has to press Rescan.
        platform::SetDeviceRoot(pair->root());
        w = std::make_unique<TFormMain>();
        // The timer is driven by hand so that every tick is accounted for.
        w->Timer2->stop();
    }
    void cleanup() {
        // The port does not belong to the window, so it is closed here first, while its device
        // still exists. Some tests have closed it already, so this call also has to work on a
        // closed port.
        ComClose();
        w.reset();
        pair.reset();
        platform::SetDeviceRoot("/");
    }

    void openAndCloseWithStatusAndLog() {
        // While the port is open, the list and Rescan are locked and the test button is usable;
        // closing reverses all three. Both events put the same text in the status bar and the log,
        // but the closing counters go to the log only.
        open();
        QCOMPARE(w->StatusBar->panelText(0), QString("ttyA"));
        QCOMPARE(w->StatusBar->panelText(1), QString("ttyA открыт. 1000000 Baud."));
        QCOMPARE(LogLines(*w), QStringList{"ttyA открыт. 1000000 Baud."});
        QCOMPARE(w->ButtonOpen->text(), QString("Close"));
        QVERIFY(!w->ComboBoxCom->isEnabled());
        QVERIFY(!w->ButtonRescan->isEnabled());
        QVERIFY(w->ButtonStartTest2->isEnabled());
        QCOMPARE(w->ButtonStartTest2->text(), QString("Start"));

        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QVERIFY(!ComOpened);
        QCOMPARE(w->StatusBar->panelText(1), QString("ttyA закрыт."));
        QCOMPARE(LogLines(*w), (QStringList{"ttyA открыт. 1000000 Baud.", "ttyA закрыт.",
                                            "BytesReceived:0, BytesSent:0"}));
        QCOMPARE(w->ButtonOpen->text(), QString("Open"));
        QVERIFY(w->ComboBoxCom->isEnabled());
        QVERIFY(w->ButtonRescan->isEnabled());
        QVERIFY(!w->ButtonStartTest2->isEnabled());
    }

    // A port's name is whatever the system allows. The log shows its controls rather than
    // passing them on, and one event stays one line.
    void controlCharactersInAPortNameAreShownInTheLog() {
        OpenPty port;
        QVERIFY(port.ok());
        // A hex escape takes in every hex digit that follows it. Here each one ends at a ']', a
        // backslash or a '[', so the name holds ESC, BEL and a line feed as single characters. A
        // letter from a to f placed right after an escape would change it.
        const std::string name = "ttyX\x1b]0;owned\x07\nTCP Connected to 10.0.0.1 : 1\x1b[2J";
        QVERIFY(port.linkAs(name));
        platform::SetDeviceRoot(port.root());
        QTest::mouseClick(w->ButtonRescan, Qt::LeftButton);
        open(QString::fromStdString(name));
        // The doubled backslashes stand for the visible text: ESC is logged as the four characters
        // \x1b and the line feed as \n. The comparison with a one-element list shows that no
        // second line came about.
        const QString shown = "ttyX\\x1b]0;owned\\x07\\nTCP Connected to 10.0.0.1 : 1\\x1b[2J";
        QCOMPARE(LogLines(*w), QStringList{shown + " открыт. 1000000 Baud."});
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QCOMPARE(LogLines(*w).mid(1),
                 (QStringList{shown + " закрыт.", "BytesReceived:0, BytesSent:0"}));
    }

    void testStreamsAGaplessPatternAndCountsWhatCrossed() {
        Peer peer(pair->pathB());
        QVERIFY(peer.fd >= 0);
        open();
        QTest::mouseClick(w->ButtonStartTest2, Qt::LeftButton);
        QCOMPARE(w->ButtonStartTest2->text(), QString("Stop"));
        std::string got;
        // The far end is emptied after every tick. A tick sends nothing while too much is still
        // queued in the port, and then six ticks would not make six blocks.
        for (int i = 0; i < 6; ++i) {
            Ticks(*w, 1);
            got += peer.drain(30);
        }
        QTest::mouseClick(w->ButtonStartTest2, Qt::LeftButton);
        QCOMPARE(w->ButtonStartTest2->text(), QString("Start"));
        // Ticks after the stop may refresh the label but must not send: the total stays at 6 *
        // 8192 = 49152 bytes.
        Ticks(*w, 2);
        got += peer.drain();
        QString why;
        QVERIFY2(IsCountingFrom(got, 0, &why), qPrintable(why));
        QCOMPARE(got.size(), size_t(6 * 8192));
        QCOMPARE(w->comTxBytes(), uint32_t(got.size()));
        QCOMPARE(w->LabelComTx->text(), QString::number(got.size()));
        // The next word to send. A block of 8192 bytes holds 2048 words of 4 bytes, so after six
        // blocks the pattern stands at 12288.
        QCOMPARE(w->comPattern(), 6u * 2048u);

        // A new start begins the words at 0 again; the counters go on.
        QTest::mouseClick(w->ButtonStartTest2, Qt::LeftButton);
        Ticks(*w, 1);
        // Stopped before anything is read. The block was handed over by the one tick, so it still
        // arrives and can be drained afterwards.
        QTest::mouseClick(w->ButtonStartTest2, Qt::LeftButton);
        const std::string again = peer.drain();
        QVERIFY2(IsCountingFrom(again, 0, &why), qPrintable(why));
        QCOMPARE(again.size(), size_t(8192));
        QCOMPARE(w->comTxBytes(), uint32_t(7 * 8192));

        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        // Each stop is followed by the run's duration, bytes and mean rate.
        QStringList lines = LogLines(*w);
        // Opened, then start, stop and summary twice, then closed and the counters: nine lines,
        // with the summaries at 3 and 6.
        QCOMPARE(lines.size(), 9);
        // Duration and rate differ from run to run, so only their form is checked; the byte count
        // is captured and compared exactly.
        const QRegularExpression run(
            "^COM tx: [0-9]+\\.[0-9] s, ([0-9]+) bytes, [0-9.]+ (B|kB|MB)/s; COM→TCP –$");
        const auto first = run.match(lines[3]);
        const auto second = run.match(lines[6]);
        QVERIFY2(first.hasMatch(), qPrintable(lines[3]));
        QVERIFY2(second.hasMatch(), qPrintable(lines[6]));
        QCOMPARE(first.captured(1), QString::number(6 * 8192));
        QCOMPARE(second.captured(1), QString::number(8192));
        lines.removeAt(6);
        lines.removeAt(3);
        QCOMPARE(lines, (QStringList{"ttyA открыт. 1000000 Baud.", "Test2 start", "Test2 stop",
                                     "Test2 start", "Test2 stop", "ttyA закрыт.",
                                     "BytesReceived:0, BytesSent:57344"}));
    }

    void bytesFromThePeerAreCounted() {
        Peer peer(pair->pathB());
        open();
        std::string data(100000, '\x5a');
        QCOMPARE(zt::test::WriteAll(peer.fd, data.data(), 50000), size_t(50000));
        // More than one read's worth arrives over several ticks, whatever the kernel caps.
        QElapsedTimer t;
        t.start();
        // The bound keeps lost bytes from hanging the test. When it runs out, the comparison below
        // fails and shows how many did arrive.
        while (w->comRxBytes() < 50000 && t.elapsed() < 5000)
            Ticks(*w, 1);
        QCOMPARE(w->comRxBytes(), 50000u);
        QCOMPARE(w->LabelComRx->text(), QString("50000"));
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QCOMPARE(LogLines(*w).last(), QString("BytesReceived:50000, BytesSent:0"));
    }

    void reopeningStartsTheReceiveCountAtZero() {
        Peer peer(pair->pathB());
        open();
        // Something has to be counted before the reopen, or the zero checked afterwards would
        // prove nothing.
        QCOMPARE(zt::test::WriteAll(peer.fd, "12345678", 8), size_t(8));
        QElapsedTimer t;
        t.start();
        while (w->comRxBytes() < 8 && t.elapsed() < 5000)
            Ticks(*w, 1);
        QCOMPARE(w->comRxBytes(), 8u);
        // The same button closes and then opens again.
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QVERIFY(ComOpened);
        // Opening clears the counter itself, but the label is written only by a tick. It therefore
        // still shows 8 here and turns to 0 with the next tick.
        QCOMPARE(w->comRxBytes(), 0u);
        QCOMPARE(w->LabelComRx->text(), QString("8"));
        Ticks(*w, 1);
        QCOMPARE(w->LabelComRx->text(), QString("0"));
        QCOMPARE(zt::test::WriteAll(peer.fd, "abc", 3), size_t(3));
        t.restart();
        while (w->comRxBytes() < 3 && t.elapsed() < 5000)
            Ticks(*w, 1);
        QCOMPARE(w->comRxBytes(), 3u);
    }

    // The line's output is stopped (as a device's flow control would), so what the tick
    // hands the port stays in its transmit queue: from 4096 bytes on no block goes out.
    void aFullTransmitQueueHoldsTheBlockBack() {
        zt::test::OpenPty pty;
        QVERIFY(pty.ok() && pty.linkAs("ttyP"));
        platform::SetDeviceRoot(pty.root());
        QTest::mouseClick(w->ButtonRescan, Qt::LeftButton);
        open("ttyP");
        // Suspends output for the terminal as a whole, so stopping it through the test's own slave
        // descriptor also stops what the window writes through its handle.
        QVERIFY(::tcflow(pty.slave(), TCOOFF) == 0);
        QTest::mouseClick(w->ButtonStartTest2, Qt::LeftButton);
        Ticks(*w, 1);
        // The first tick found the queue empty and handed over a whole block. It counts as sent
        // although nothing has reached the master yet.
        QCOMPARE(w->comTxBytes(), uint32_t(TestBlockBytes));
        COMSTAT stat{};
        DWORD errors = 0;
        QVERIFY(ClearCommError(ComHandle, &errors, &stat));
        QVERIFY(stat.cbOutQue >= ComTxQueueThreshold);
        // Three more ticks find the queue over the threshold. Neither the counter nor the pattern
        // may move: a pattern that advanced without its block would leave a gap in the stream.
        Ticks(*w, 3);
        QCOMPARE(w->comTxBytes(), uint32_t(TestBlockBytes));
        QCOMPARE(w->comPattern(), uint32_t(TestBlockWords));

        // The line flows again: once the queue has drained below the threshold, the next
        // block follows the first without a gap.
        QVERIFY(::tcflow(pty.slave(), TCOON) == 0);
        // Room for two blocks, read one after the other into the same string, so that the final
        // check also covers the seam: words 0 to 2047, then 2048 to 4095.
        std::string got(2 * TestBlockBytes, '\0');
        QCOMPARE(zt::test::ReadAll(pty.master(), got.data(), TestBlockBytes),
                 size_t(TestBlockBytes));
        // Having read the block from the master does not mean that the port already reports a
        // short queue. Without this wait the single tick below could still hold its block back.
        for (int i = 0; i < 1000; ++i) {
            QVERIFY(ClearCommError(ComHandle, &errors, &stat));
            if (stat.cbOutQue < ComTxQueueThreshold) break;
            QTest::qWait(2);
        }
        Ticks(*w, 1);
        QCOMPARE(w->comTxBytes(), uint32_t(2 * TestBlockBytes));
        QCOMPARE(zt::test::ReadAll(pty.master(), got.data() + TestBlockBytes, TestBlockBytes),
                 size_t(TestBlockBytes));
        QString why;
        QVERIFY2(IsCountingFrom(got, 0, &why), qPrintable(why));
        // Closed here because pty is a local and goes at the end of this function, before cleanup
        // runs.
        ComClose();
    }

    void closeWhileTestingArmsTheTestAndReopenResumesIt() {
        Peer peer(pair->pathB());
        open();
        QTest::mouseClick(w->ButtonStartTest2, Qt::LeftButton);
        // Up to 50 ticks, since one that finds the queue still full sends nothing. Blocks go out
        // whole, so the count steps from 8192 to exactly 16384 and the loop ends there.
        for (int i = 0; i < 50 && w->comTxBytes() < 16384; ++i) {
            Ticks(*w, 1);
            peer.drain(20);
        }
        QCOMPARE(w->comTxBytes(), 16384u);
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        // Takes out what was still under way at the close. Left in place, it would spoil both the
        // check for silence below and the count from 0 after the reopen.
        peer.drain();
        // Closed, test armed.
        QVERIFY(w->comTestOn());
        QCOMPARE(w->ButtonStartTest2->text(), QString("Stop"));
        QVERIFY(!w->ButtonStartTest2->isEnabled());
        Ticks(*w, 2);
        QVERIFY(peer.drain(100).empty());

        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QVERIFY(ComOpened);
        QCOMPARE(w->comTxBytes(), 0u);
        // The labels show the old numbers until the next tick.
        QCOMPARE(w->LabelComTx->text(), QString("16384"));
        // One tick does both: it sends the first block of the resumed test, with its words from 0
        // again, and writes the new count to the label.
        Ticks(*w, 1);
        const std::string got = peer.drain();
        QString why;
        QVERIFY2(IsCountingFrom(got, 0, &why), qPrintable(why));
        QCOMPARE(w->LabelComTx->text(), QString::number(got.size()));
        // The close logged no stop and the reopen no second start, because the test was on all the
        // time.
        QCOMPARE(LogLines(*w),
                 (QStringList{"ttyA открыт. 1000000 Baud.", "Test2 start", "ttyA закрыт.",
                              "BytesReceived:0, BytesSent:16384", "ttyA открыт. 1000000 Baud."}));
        QTest::mouseClick(w->ButtonStartTest2, Qt::LeftButton);
        // The run counts from the open that resumed the armed test.
        const QStringList lines = LogLines(*w);
        QCOMPARE(lines.at(lines.size() - 2), QString("Test2 stop"));
        QVERIFY2(lines.last().startsWith("COM tx: ") &&
                     lines.last().contains(QString(" %1 bytes, ").arg(w->comTxBytes())),
                 qPrintable(lines.last()));
    }

    void failedOpensChangeNothingButTheStatus_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("device gone") << "gone";
        QTest::newRow("held by another") << "held";
        QTest::newRow("settings refused") << "refused";
    }
    void failedOpensChangeNothingButTheStatus() {
        QFETCH(QString, how);
        HANDLE other = INVALID_HANDLE_VALUE;
        // ComDCB is shared by all tests, so the settings are kept here before one row spoils them.
        const DCB saved = ComDCB;
        // The name stays in the window's list, which was read earlier, so the press gets as far as
        // the open and fails there.
        if (how == "gone") QVERIFY(::unlink(pair->pathA().c_str()) == 0);
        if (how == "held") {
            // Share mode 0 claims the port for this handle alone, so the window's own open is
            // turned down.
            other = CreateFileA("\\\\?\\ttyA", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            QVERIFY(other != INVALID_HANDLE_VALUE);
        }
        // A pty cannot do 7 data bits: a real driver refusal.
        if (how == "refused") ComDCB.ByteSize = 7;
        selectPort("ttyA");
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        // Put back before the first check: a failing one returns at once and would leave 7 data
        // bits for every later test.
        ComDCB = saved;
        QVERIFY(!ComOpened);
        QCOMPARE(w->StatusBar->panelText(0), QString("ttyA"));
        QCOMPARE(w->StatusBar->panelText(1), QString("Не открыть ttyA порт!"));
        QVERIFY(LogLines(*w).isEmpty());
        QCOMPARE(w->ButtonOpen->text(), QString("Open"));
        QVERIFY(w->ComboBoxCom->isEnabled());
        QVERIFY(!w->ButtonStartTest2->isEnabled());
        if (how == "refused")
            QVERIFY(ComHandle != INVALID_HANDLE_VALUE); // held until the next open
        // Released before the second press, which could not get the port otherwise.
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
        // The next open releases what the failure left and succeeds.
        if (how != "gone") {
            QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
            QVERIFY(ComOpened);
        }
    }

    void openWithNothingSelected() {
        w->ComboBoxCom->clear();
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QVERIFY(!ComOpened);
        QCOMPARE(w->StatusBar->panelText(0), QString("COM?"));
        QCOMPARE(w->StatusBar->panelText(1), QString("Выберите COM порт!"));
    }

    void unplugWhileTestingIsQuietAndCloseWorks() {
        auto peer = std::make_unique<Peer>(pair->pathB());
        open();
        QTest::mouseClick(w->ButtonStartTest2, Qt::LeftButton);
        Ticks(*w, 2);
        // The far end is closed first, then the null-modem itself goes, with the window's port
        // still open and its test running.
        peer.reset();
        pair->kill();
        const zt::test::ThreadCpuWatch cpu;
        // The real timer runs here, since the point is what the window costs when left to itself
        // on a lost port.
        w->Timer2->start();
        QTest::qWait(500);
        // A spin on the dead descriptor would burn the whole half second.
        const double used = cpu.processMs();
        QVERIFY2(used < 250,
                 qPrintable(QString("%1 ms of CPU in 500 ms: spinning on a dead port; %2")
                                .arg(used)
                                .arg(QString::fromStdString(cpu.busiest()))));
        // The loss is told once, in the status bar and the log, however many ticks find it.
        QCOMPARE(LogLines(*w),
                 (QStringList{"ttyA открыт. 1000000 Baud.", "Test2 start", "ttyA потерян."}));
        QCOMPARE(w->StatusBar->panelText(1), QString("ttyA потерян."));
        // Read before the close, so that the closing line can be compared with what had been
        // counted when the port was lost.
        const uint32_t sent = w->comTxBytes();
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QVERIFY(!ComOpened);
        QCOMPARE(LogLines(*w).mid(3),
                 (QStringList{"ttyA закрыт.", QString("BytesReceived:0, BytesSent:%1").arg(sent)}));
    }
};

int main(int argc, char** argv) {
    // QTEST_MAIN would make a plain QApplication instead of this one. The result of qExec, the
    // number of failed tests, becomes the exit code.
    TApplication app(argc, argv);
    TApplication::SetTitle(QStringLiteral("Zembrak Tester"));
    TestWindowCom t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_window_com.moc"
