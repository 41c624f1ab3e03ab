// Faults of the bridge while both tests run: ser2net going away (the TCP side must report
// it once and let go, the serial side must go on), the serial end vanishing (no spin, and
// the port still closes), and the window's own port unplugged while the bridge keeps its
// link (neither direction reads ok, on any face), and a bridge that passes a few bytes a
// second (not ok, though bytes keep coming).
#include "bridge_fixture.h"

#include "app/throughput_window.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include "support/fault_proxy.h"
#include "support/thread_cpu.h"

using namespace zt::test;

namespace {

// Counts the ticks of a 10 ms timer: if the window's thread hangs, the count stops.
struct Probe {
    QTimer timer;
    int ticks = 0;
    Probe() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(10);
    }
};

} // namespace

class TestBridgeFaults : public QObject {
    Q_OBJECT
    BridgeSession s;

    void linkAndStartBoth() {
        QString why;
        QVERIFY2(s.link(&why), qPrintable(why));
        Press(s.w->ButtonStartTest);
        Press(s.w->ButtonStartTest2);
        // Long enough for traffic to fill the buffers on the way in both directions.
        QTest::qWait(1000);
        QVERIFY(s.w->TcpClient.BytesSent() > 0);
        QVERIFY(s.w->TcpClient.BytesReceived() > 0);
    }

private slots:
    void init() {
        QString why;
        QVERIFY2(s.start(&why), qPrintable(why));
    }
    void cleanup() { s.end(); }

    void bridgeStopping() {
        TFormMain& w = *s.w;
        linkAndStartBoth();
        if (QTest::currentTestFailed()) return;
        Probe probe;
        const qsizetype before = WindowLog(w).size();
        s.rig->bridge.kill();
        QVERIFY(WaitFor([&] { return !w.tcpConnected(); }, 10000));
        const int ticksAtLoss = probe.ticks;
        const uint32_t comTxAtLoss = w.comTxBytes();
        QTest::qWait(500);

        // ser2net dies with our bytes unread, so its kernel resets the connection: the
        // next send or peek fails once, and a failed send also reports its short block.
        const QStringList tcp = WindowLog(w).mid(before);
        QVERIFY2(tcp.size() == 3 || tcp.size() == 4, qPrintable(tcp.join(" | ")));
        const auto error = QRegularExpression("^TCP SocketError: ([0-9]+)$").match(tcp[0]);
        QVERIFY2(error.hasMatch() && error.captured(1).toInt() > 0, qPrintable(tcp[0]));
        QCOMPARE(tcp[1], QString("TCP Disconnected."));
        // The tick that failed goes on to receive what was already waiting, so the line
        // shows the received count as it stood at the error.
        const auto counters =
            QRegularExpression("^BytesReceived:([0-9]+), BytesSent:([0-9]+)$").match(tcp[2]);
        QVERIFY2(counters.hasMatch(), qPrintable(tcp[2]));
        QVERIFY(counters.captured(1).toUInt() <= w.TcpClient.BytesReceived());
        QCOMPARE(counters.captured(2).toUInt(), w.TcpClient.BytesSent());
        QCOMPARE(w.LabelReceived->text(), QString::number(w.TcpClient.BytesReceived()));
        if (tcp.size() == 4) QCOMPARE(tcp[3], QString("TCP SendBuf error"));
        QCOMPARE(w.ButtonConnect->text(), QString("Open"));
        QVERIFY(w.ButtonConnect->isEnabled());
        QCOMPARE(w.ButtonStartTest->text(), QString("Start"));
        QVERIFY(!w.ButtonStartTest->isEnabled());
        QVERIFY(!w.Timer->isActive());

        // The window's thread went on serving events, and the serial side its port.
        QVERIFY2(probe.ticks - ticksAtLoss >= 10,
                 qPrintable(QString("%1 probe ticks in 500 ms").arg(probe.ticks - ticksAtLoss)));
        QVERIFY(w.comTestOn());
        QVERIFY(w.Timer2->isActive());
        QVERIFY(w.comTxBytes() >= comTxAtLoss);
        QCOMPARE(w.LabelComTx->text(), QString::number(w.comTxBytes()));
        QCOMPARE(w.LabelComRx->text(), QString::number(w.comRxBytes()));
        Press(w.ButtonOpen);
        QCOMPARE(WindowLog(w).mid(before + tcp.size()),
                 (QStringList{"ttyB закрыт.", CountersLine(w.comRxBytes(), w.comTxBytes())}));
    }

    void unpluggedPortLeavesNoDirectionOk() {
        TFormMain& w = *s.w;
        // The window's port is an adapter on the bridge's null-modem: pulling it out leaves
        // the bridge, its device and its link as they were.
        PtyPair adapter(PtyPair::TFarEnd::Device, s.rig->pair.pathB());
        QVERIFY2(adapter.ok(), adapter.error().c_str());
        platform::SetDeviceRoot(adapter.root());
        Press(w.ButtonRescan);
        QVERIFY(OpenSerial(w, "ttyA"));
        QVERIFY(ConnectTcp(w, s.rig->bridge.port()));
        QVERIFY(WaitFor([&] { return s.rig->bridge.holdsDeviceOpen(); }, 5000));
        Press(w.ButtonStartTest);
        Press(w.ButtonStartTest2);
        QVERIFY(
            WaitFor([&] { return w.comRxBytes() > 0 && w.TcpClient.BytesReceived() > 0; }, 10000));

        adapter.kill();
        QVERIFY(WaitFor([&] { return WindowLog(w).contains("ttyA потерян."); }, 10000));
        QVERIFY(w.tcpConnected());
        const QString lost = "→COM port lost · →TCP port lost";
        const auto panel = [&] { return w.StatusBar->panelText(TFormMain::SummaryPanel); };
        QVERIFY2(WaitFor([&] { return panel() == lost; }, 5000), qPrintable(panel()));
        w.ShowThroughput();
        TThroughputWindow* tw = w.throughputWindow();
        QVERIFY(tw);
        tw->Refresh();
        QCOMPARE(tw->LabelComVerdict->text(), QString("TCP→COM: port lost"));
        QCOMPARE(tw->LabelTcpVerdict->text(), QString("COM→TCP: port lost"));
        const QString report = tw->ReportText();
        QVERIFY2(report.contains("TCP→COM as received (COM rx): port lost, ") &&
                     report.contains("COM→TCP as received (TCP rx): port lost, "),
                 qPrintable(report));
        const QString page = QString::fromStdString(tw->ReportHtml());
        QCOMPARE(page.count("data-field=\"summary.verdict\" data-v=\"port lost\""), 4);
        QVERIFY(!page.contains("data-field=\"result\" data-v=\"pass\""));

        // Each test's stop line names the verdict at once: nothing more can come.
        const qsizetype before = WindowLog(w).size();
        Press(w.ButtonStartTest);
        Press(w.ButtonStartTest2);
        const QStringList stops = WindowLog(w).mid(before);
        const QRegularExpression tcpRun("^TCP tx: .*; TCP→COM [0-9.]+ (B|kB|MB)/s port lost$");
        const QRegularExpression comRun("^COM tx: .*; COM→TCP [0-9.]+ (B|kB|MB)/s port lost$");
        QVERIFY2(stops.size() == 4 && stops[0] == "Test stop" &&
                     tcpRun.match(stops[1]).hasMatch() && stops[2] == "Test2 stop" &&
                     comRun.match(stops[3]).hasMatch(),
                 qPrintable(stops.join(" | ")));

        // Closed, the port's own direction has no verdict; the one it fed keeps its cause
        // until the port is open again.
        Press(w.ButtonOpen);
        QVERIFY2(WaitFor([&] { return panel() == "→COM – · →TCP port lost"; }, 5000),
                 qPrintable(panel()));
    }

    void crawlingBridgeIsNotOk() {
        TFormMain& w = *s.w;
        // The first kilobyte at once, so that the COM side locks on the stream, then two bytes
        // a second: never two quiet seconds, and far below a tenth of the line.
        FaultProxy proxy(s.rig->bridge.port(), {.trickleRate = 2, .trickleAfter = 1024});
        QVERIFY2(proxy.ok(), proxy.error().c_str());
        QVERIFY(OpenSerial(w, "ttyB"));
        QVERIFY(ConnectTcp(w, proxy.port()));
        Press(w.ButtonStartTest);
        QVERIFY(WaitFor([&] { return w.comRxBytes() >= 1024; }, 10000));
        const auto panel = [&] { return w.StatusBar->panelText(TFormMain::SummaryPanel); };
        // Watched spans of 10 s: the verdict turns within a few of them.
        QVERIFY2(WaitFor([&] { return panel().startsWith("→COM nothing arrives"); }, 60000),
                 qPrintable(panel()));
        const uint32_t rx = w.comRxBytes();
        QVERIFY(WaitFor([&] { return w.comRxBytes() > rx; }, 10000));
        QVERIFY2(panel().startsWith("→COM nothing arrives"), qPrintable(panel()));
        const qsizetype before = WindowLog(w).size();
        Press(w.ButtonStartTest);
        const QStringList stops = WindowLog(w).mid(before);
        QVERIFY2(stops.size() == 2 && stops[0] == "Test stop" &&
                     QRegularExpression("^TCP tx: .*; TCP→COM [0-9.]+ (B|kB)/s nothing arrives$")
                         .match(stops[1])
                         .hasMatch(),
                 qPrintable(stops.join(" | ")));
    }

    void serialEndVanishing() {
        TFormMain& w = *s.w;
        linkAndStartBoth();
        if (QTest::currentTestFailed()) return;
        s.rig->pair.kill();
        // Measured over the event loop's own waiting, so a loop that spins on the dead
        // descriptor shows up as CPU time; half a core is far above an idle window. Time the
        // kernel spends on interrupts is charged to whichever thread runs, so the message
        // names the threads that took it.
        const ThreadCpuWatch cpu;
        QTest::qWait(500);
        const double used = cpu.processMs();
        QVERIFY2(used < 250, qPrintable(QString("%1 ms of CPU in 500 ms; %2")
                                            .arg(used)
                                            .arg(QString::fromStdString(cpu.busiest()))));

        const QStringList before = WindowLog(w);
        Press(w.ButtonOpen);
        QCOMPARE(w.ButtonOpen->text(), QString("Open"));
        QCOMPARE(WindowLog(w).mid(before.size()),
                 (QStringList{"ttyB закрыт.", CountersLine(w.comRxBytes(), w.comTxBytes())}));
    }
};

QTEST_MAIN(TestBridgeFaults)
#include "test_bridge_faults.moc"
