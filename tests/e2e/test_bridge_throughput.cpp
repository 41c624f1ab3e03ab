// The throughput measures against a real bridge (ser2net between a TCP port and a socat
// null-modem): a clean run shows no faulty byte anywhere; a proxy that drops and spoils known
// bytes of the TCP side's stream makes the summary panel, the Throughput window and the log
// show exactly those, and so does the page "Save report…" writes. Both ways every piece is
// timed through the bridge. A window whose thread was held past the overdue limit does not
// take its own stall for a bridge that passes nothing.
#include "bridge_fixture.h"
#include "support/fault_proxy.h"

#include "app/throughput_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTableWidget>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>

using namespace zt::test;

namespace {

QString Cell(QTableWidget* t, int row, int column = 0) {
    return t->item(row, column)->text();
}

QStringList LinesStarting(const TFormMain& w, const QString& start) {
    QStringList found;
    for (const QString& line : WindowLog(w))
        if (line.startsWith(start)) found << line;
    return found;
}

// Both directions' bytes have arrived: what each side counts as received is what the other
// sent, less what the line is known to have dropped.
bool Settle(TFormMain& w, uint32_t dropped) {
    return WaitFor(
        [&] {
            return w.comRxBytes() + dropped == w.TcpClient.BytesSent() &&
                   w.TcpClient.BytesReceived() == w.comTxBytes();
        },
        20000);
}

// Keeps the window's thread from its event loop, as a native file dialog under Wine does:
// no timer of the window runs until the time given.
void HoldThread(int64_t untilNanos) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(untilNanos - MonoNanos()));
}

const QRegularExpression
    RunLine("^(TCP|COM) tx: [0-9]+\\.[0-9] s, ([0-9]+) bytes, [0-9.]+ (B|kB|MB)/s; "
            "(TCP→COM|COM→TCP) [0-9.]+ (B|kB|MB)/s ok$");

} // namespace

class TestBridgeThroughput : public QObject {
    Q_OBJECT
    BridgeSession s;
    std::unique_ptr<FaultProxy> proxy;

    // The window reaches the bridge through port: the bridge's own or the proxy's.
    void linkThrough(int port) {
        QString why;
        QVERIFY2(LinkToBridge(*s.w, *s.rig, port, &why), qPrintable(why));
    }

private slots:
    void init() {
        QString why;
        QVERIFY2(s.start(&why), qPrintable(why));
    }
    void cleanup() {
        s.end();
        proxy.reset();
    }

    void cleanRunShowsNoFaultAndLogsEachRun() {
        TFormMain& w = *s.w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        linkThrough(s.rig->bridge.port());
        if (QTest::currentTestFailed()) return;

        Press(w.ButtonStartTest);
        Press(w.ButtonStartTest2);
        QTest::qWait(3000);
        Press(w.ButtonStartTest);
        Press(w.ButtonStartTest2);
        QVERIFY(Settle(w, 0));

        // After each stop line, once what it sent has arrived, the run: its bytes are the
        // counter's, from 0 at the start, and the direction it fed is ok.
        QTRY_VERIFY(LinesStarting(w, "TCP tx: ").size() == 1 &&
                    LinesStarting(w, "COM tx: ").size() == 1);
        const QStringList log = WindowLog(w);
        QVERIFY(log.indexOf("Test stop") > 0 && log.indexOf("Test2 stop") > 0);
        const QString tcpLine = LinesStarting(w, "TCP tx: ").value(0);
        const QString comLine = LinesStarting(w, "COM tx: ").value(0);
        QVERIFY(log.indexOf(tcpLine) > log.indexOf("Test stop"));
        QVERIFY(log.indexOf(comLine) > log.indexOf("Test2 stop"));
        const auto tcpRun = RunLine.match(tcpLine);
        const auto comRun = RunLine.match(comLine);
        QVERIFY2(tcpRun.hasMatch() && tcpRun.captured(1) == "TCP", qPrintable(log.join(" | ")));
        QVERIFY2(comRun.hasMatch() && comRun.captured(1) == "COM", qPrintable(log.join(" | ")));
        QCOMPARE(tcpRun.captured(2).toUInt(), w.TcpClient.BytesSent());
        QCOMPARE(comRun.captured(2).toUInt(), w.comTxBytes());
        QVERIFY2(LinesStarting(w, "COM rx: first fault").isEmpty(), qPrintable(log.join(" | ")));
        QVERIFY2(LinesStarting(w, "TCP rx: first fault").isEmpty(), qPrintable(log.join(" | ")));

        // Every byte that arrived continued the pattern.
        QCOMPARE(w.comMeasure().Verdict(MonoNanos()).inOrder, uint64_t(w.comRxBytes()));
        QCOMPARE(w.tcpMeasure().Verdict(MonoNanos()).inOrder,
                 uint64_t(w.TcpClient.BytesReceived()));
        QTRY_VERIFY2(
            QRegularExpression("^→COM [0-9.]+([kM]/s| B/s) ok · →TCP [0-9.]+([kM]/s| B/s) ok$")
                .match(w.StatusBar->panelText(TFormMain::SummaryPanel))
                .hasMatch(),
            qPrintable(w.StatusBar->panelText(TFormMain::SummaryPanel)));

        // The shortcut the panel's tooltip names opens the window.
        QVERIFY(!w.throughputWindow());
        const QKeySequence key = w.throughputShortcut()->key();
        QVERIFY(w.StatusBar->panelToolTip(TFormMain::SummaryPanel)
                    .contains(key.toString(QKeySequence::NativeText)));
        QTest::keySequence(&w, key);
        TThroughputWindow* tw = w.throughputWindow();
        QVERIFY(tw && tw->isVisible());
        QCOMPARE(tw->windowTitle(), QString("Throughput"));
        QVERIFY2(tw->LabelCeiling->text().contains("100000 B/s"),
                 qPrintable(tw->LabelCeiling->text()));
        // A pty carries TCP→COM at three times what a 1000000-baud line could: the window
        // says the port does not keep time.
        QVERIFY(tw->LabelFaster->isVisibleTo(tw));
        QVERIFY(tw->LabelFaster->text().startsWith("faster than the line: "));
        for (QTableWidget* t : {tw->TableComCheck, tw->TableTcpCheck}) {
            QCOMPARE(Cell(t, TThroughputWindow::RowLost), QString("0"));
            QCOMPARE(Cell(t, TThroughputWindow::RowCorrupted), QString("0"));
            QCOMPARE(Cell(t, TThroughputWindow::RowRepeated), QString("0"));
            QCOMPARE(Cell(t, TThroughputWindow::RowFirstFault), QString("none"));
        }
        QCOMPARE(Cell(tw->TableComCheck, TThroughputWindow::RowInOrder),
                 QString::number(w.comRxBytes()));
        QCOMPARE(Cell(tw->TableTcpCheck, TThroughputWindow::RowInOrder),
                 QString::number(w.TcpClient.BytesReceived()));

        // Every piece through ser2net was timed, both ways, and the report says so too.
        const QRegularExpression time("^[0-9]+\\.?[0-9]* ms$");
        for (int row : {TThroughputWindow::RowLatencyCom, TThroughputWindow::RowLatencyTcp}) {
            for (int column : {TThroughputWindow::ColMedian, TThroughputWindow::ColP99,
                               TThroughputWindow::ColMax})
                QVERIFY2(time.match(Cell(tw->TableLatency, row, column)).hasMatch(),
                         qPrintable(Cell(tw->TableLatency, row, column)));
            QVERIFY(Cell(tw->TableLatency, row, TThroughputWindow::ColSamples).toUInt() > 0);
        }
        QApplication::clipboard()->clear();
        Press(tw->ButtonCopyReport);
        const QString report = QApplication::clipboard()->text();
        QCOMPARE(report.count(QRegularExpression("\n  latency min [0-9.]+ ms, median [0-9.]+ ms, "
                                                 "p99 [0-9.]+ ms, max [0-9.]+ ms "
                                                 "\\([0-9]+ samples?\\)\n")),
                 2);
    }

    void aHeldWindowIsNoEvidenceAgainstTheBridge() {
        TFormMain& w = *s.w;
        w.show();
        linkThrough(s.rig->bridge.port());
        if (QTest::currentTestFailed()) return;
        w.ShowThroughput();
        TThroughputWindow* tw = w.throughputWindow();
        QVERIFY(tw && tw->isVisible());

        // The TCP test offers more than the serial tick reads, so bytes queue towards COM.
        Press(w.ButtonStartTest);
        const auto queued = [&] {
            return w.comMeasure().Incoming().Totals(MonoNanos()).state.outstanding;
        };
        QVERIFY(WaitFor([&] { return queued() > 10 * TestBlockBytes; }, 20000));
        Press(w.ButtonStartTest);
        QVERIFY(LinesStarting(w, "TCP tx: ").isEmpty());

        // The thread is held past the overdue limit with those bytes unread. When it runs again
        // the summary's timer may come before the serial tick (under Wine it does): the panel,
        // the Throughput window and the pending run line are judged before anything is read.
        HoldThread(MonoNanos() + OverdueNanos + 500'000'000);
        QVERIFY(queued() > 0);
        w.ThroughputTimerTimer();
        const QString panel = w.StatusBar->panelText(TFormMain::SummaryPanel);
        QVERIFY2(panel.startsWith("→COM ") && panel.contains(" ok · "), qPrintable(panel));
        tw->Refresh();
        QCOMPARE(tw->LabelComVerdict->text(), QString("TCP→COM: ok"));
        QVERIFY2(!QString::fromStdString(tw->ReportHtml())
                      .contains("data-field=\"summary.verdict\" data-v=\"nothing arrives\""),
                 "the report blames the bridge");
        QVERIFY2(LinesStarting(w, "TCP tx: ").isEmpty(), qPrintable(WindowLog(w).join(" | ")));

        // The bytes go on arriving once the loop runs, and the run line says the bridge was fine.
        QVERIFY(WaitFor([&] { return !LinesStarting(w, "TCP tx: ").isEmpty(); }, 30000));
        const QString line = LinesStarting(w, "TCP tx: ").value(0);
        QVERIFY2(RunLine.match(line).hasMatch(), qPrintable(WindowLog(w).join(" | ")));
        QCOMPARE(w.comRxBytes(), w.TcpClient.BytesSent());
        QVERIFY2(LinesStarting(w, "COM rx: ").isEmpty(), qPrintable(WindowLog(w).join(" | ")));
    }

    void droppedAndSpoiledBytesAreShownExactly() {
        TFormMain& w = *s.w;
        // Three bytes lost in mid-word, later one byte inverted.
        ProxyFaults faults;
        faults.dropAt = 123456;
        faults.dropBytes = 3;
        faults.flipAt = 300001;
        proxy = std::make_unique<FaultProxy>(s.rig->bridge.port(), faults);
        QVERIFY2(proxy->ok(), qPrintable(QString::fromStdString(proxy->error())));
        w.show();
        linkThrough(proxy->port());
        if (QTest::currentTestFailed()) return;

        Press(w.ButtonStartTest);
        Press(w.ButtonStartTest2);
        QVERIFY(WaitFor([&] { return w.comRxBytes() > 400000; }, 20000));
        Press(w.ButtonStartTest);
        Press(w.ButtonStartTest2);
        QVERIFY(Settle(w, 3));

        const TVerdict com = w.comMeasure().Verdict(MonoNanos());
        QCOMPARE(com.lost, uint64_t(3));
        QCOMPARE(com.corrupted, uint64_t(1));
        QCOMPARE(com.repeated, uint64_t(0));
        QCOMPARE(com.faultEvents, uint64_t(2));
        QCOMPARE(com.faultyBytes, uint64_t(4));
        QCOMPARE(com.inOrder, uint64_t(w.comRxBytes()) - 1);
        QCOMPARE(w.tcpMeasure().Verdict(MonoNanos()).faultyBytes, uint64_t(0));

        // The first fault is logged once, where it happened; the second only counts.
        QCOMPARE(LinesStarting(w, "COM rx: first fault"),
                 QStringList{"COM rx: first fault at byte 123456: 3 bytes lost"});
        QVERIFY(LinesStarting(w, "TCP rx: first fault").isEmpty());

        QTRY_VERIFY2(QRegularExpression("^→COM 4 B bad · →TCP [0-9.]+([kM]/s| B/s) ok$")
                         .match(w.StatusBar->panelText(TFormMain::SummaryPanel))
                         .hasMatch(),
                     qPrintable(w.StatusBar->panelText(TFormMain::SummaryPanel)));

        QVERIFY2(w.StatusBar->panelToolTip(TFormMain::SummaryPanel).startsWith("TCP→COM "),
                 qPrintable(w.StatusBar->panelToolTip(TFormMain::SummaryPanel)));
        QVERIFY(
            w.StatusBar->panelToolTip(TFormMain::SummaryPanel).contains(", 4 B bad · COM→TCP "));

        // A click on the summary opens the window with the same counts.
        QTest::mouseClick(w.StatusBar->panel(TFormMain::SummaryPanel), Qt::LeftButton);
        TThroughputWindow* tw = w.throughputWindow();
        QVERIFY(tw && tw->isVisible());
        QCOMPARE(Cell(tw->TableComCheck, TThroughputWindow::RowVerdict), QString("bad"));
        QCOMPARE(Cell(tw->TableComCheck, TThroughputWindow::RowFaulty), QString("4"));
        QCOMPARE(Cell(tw->TableTcpCheck, TThroughputWindow::RowVerdict), QString("ok"));
        QCOMPARE(Cell(tw->TableComCheck, TThroughputWindow::RowLost), QString("3"));
        QCOMPARE(Cell(tw->TableComCheck, TThroughputWindow::RowCorrupted), QString("1"));
        QCOMPARE(Cell(tw->TableComCheck, TThroughputWindow::RowRepeated), QString("0"));
        QCOMPARE(Cell(tw->TableComCheck, TThroughputWindow::RowFirstFault),
                 QString("at 123456: 3 lost"));
        QCOMPARE(Cell(tw->TableComCheck, TThroughputWindow::RowInOrder),
                 QString::number(w.comRxBytes() - 1));
        QCOMPARE(Cell(tw->TableTcpCheck, TThroughputWindow::RowLost), QString("0"));
        QCOMPARE(Cell(tw->TableTcpCheck, TThroughputWindow::RowCorrupted), QString("0"));

        // The report on the clipboard says the same in words.
        QApplication::clipboard()->clear();
        Press(tw->ButtonCopyReport);
        const QString report = QApplication::clipboard()->text();
        QVERIFY2(report.contains("in order " + QString::number(w.comRxBytes() - 1) +
                                 ", lost 3, corrupted 1, repeated 0"),
                 qPrintable(report));
        QVERIFY2(report.contains("TCP→COM as received (COM rx): bad, 4 faulty bytes"),
                 qPrintable(report));
        QVERIFY2(report.contains("first fault at byte 123456: 3 bytes lost"), qPrintable(report));
        QVERIFY2(report.contains("ceiling 100000 B/s"), qPrintable(report));

        // "Save report…" writes the runner's page of this run, whole to an HTML parser, with
        // the fault where it happened.
        QTemporaryDir dir;
        QString why;
        const QString page = dir.filePath("report.html");
        QVERIFY2(tw->SaveReport(page, why), qPrintable(why));
        QProcess reader;
        reader.start(ZT_PYTHON3, {ZT_HTML_READER, "check", page, "-"});
        QVERIFY(reader.waitForFinished(60000));
        const QString read =
            QString::fromUtf8(reader.readAllStandardOutput() + reader.readAllStandardError());
        QVERIFY2(reader.exitCode() == 0, qPrintable(read));
        QVERIFY2(read.startsWith("plots\t6\n"), qPrintable(read));
        QFile file(page);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        QVERIFY(
            html.contains("data-field=\"summary.first_fault.at_byte\" data-v=\"123456\">123456<"));
        QVERIFY(html.contains("data-field=\"summary.bytes_lost\" data-v=\"3\">3<"));
        QVERIFY(html.contains("data-field=\"summary.verdict\" data-v=\"bad\""));
    }
};

QTEST_MAIN(TestBridgeThroughput)
#include "test_bridge_throughput.moc"
