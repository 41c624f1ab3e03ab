// The tester against a real bridge (ser2net between a TCP port and a socat null-modem):
// what one side sends is what the other side counts, in each direction and in both at once.
#include "bridge_fixture.h"

#include <QLabel>
#include <QPushButton>

using namespace zt::test;

class TestBridgeTraffic : public QObject {
    Q_OBJECT
    BridgeSession s;

private slots:
    void init() {
        QString why;
        QVERIFY2(s.start(&why), qPrintable(why));
    }
    void cleanup() { s.end(); }

    void countersAgreeOnBothSides_data() {
        QTest::addColumn<bool>("tcpTx");
        QTest::addColumn<bool>("comTx");
        QTest::newRow("TCP tx alone") << true << false;
        QTest::newRow("COM tx alone") << false << true;
        QTest::newRow("both at once") << true << true;
    }

    void countersAgreeOnBothSides() {
        QFETCH(bool, tcpTx);
        QFETCH(bool, comTx);
        TFormMain& w = *s.w;
        QString why;
        QVERIFY2(s.link(&why), qPrintable(why));
        const QString port = QString::number(s.rig->bridge.port());
        QCOMPARE(WindowLog(w), (QStringList{"ttyB открыт. 1000000 Baud.",
                                            "TCP Connected to 127.0.0.1 : " + port}));

        if (tcpTx) Press(w.ButtonStartTest);
        if (comTx) Press(w.ButtonStartTest2);
        QCOMPARE(w.tcpTestOn(), tcpTx);
        QCOMPARE(w.comTestOn(), comTx);
        QTest::qWait(3000);
        if (tcpTx) Press(w.ButtonStartTest);
        if (comTx) Press(w.ButtonStartTest2);
        QVERIFY(!w.tcpTestOn() && !w.comTestOn());

        // What is still on its way (ser2net's buffers, the ptys, the socket) arrives
        // within a few serial ticks; a generous bound keeps a loaded machine from failing.
        const auto settled = [&] {
            return w.comRxBytes() == w.TcpClient.BytesSent() &&
                   w.TcpClient.BytesReceived() == w.comTxBytes();
        };
        WaitFor(settled, 20000);
        QTest::qWait(300);
        QCOMPARE(w.comRxBytes(), w.TcpClient.BytesSent());
        QCOMPARE(w.TcpClient.BytesSent() > 0, tcpTx);
        QCOMPARE(w.comTxBytes() > 0, comTx);
        QCOMPARE(w.TcpClient.BytesReceived(), w.comTxBytes());

        // What the user reads: the labels, then the close lines of both sides.
        QCOMPARE(w.LabelComRx->text(), w.LabelSend->text());
        QCOMPARE(w.LabelComRx->text(), QString::number(w.comRxBytes()));
        QCOMPARE(w.LabelComTx->text(), QString::number(w.comTxBytes()));
        QCOMPARE(w.LabelReceived->text(), QString::number(w.TcpClient.BytesReceived()));
        const QStringList running = WindowLog(w);
        Press(w.ButtonConnect);
        Press(w.ButtonOpen);
        const QStringList closing = WindowLog(w).mid(running.size());
        QCOMPARE(closing,
                 (QStringList{"TCP Disconnected.",
                              CountersLine(w.TcpClient.BytesReceived(), w.comRxBytes()),
                              "ttyB закрыт.", CountersLine(w.comRxBytes(), w.comTxBytes())}));
        QVERIFY2(running.filter("TCP S").isEmpty(), qPrintable(running.join(" | ")));
    }
};

QTEST_MAIN(TestBridgeTraffic)
#include "test_bridge_traffic.moc"
