// The real window through a line that keeps time: ser2net at 1000000 baud on one end of the
// timed null-modem, the window's port on the other. Both tests run at the window's own pacing;
// the TCP test offers eight times what the line carries, so bytes queue in front of it. The
// Throughput window then shows the serial counters at shares of the line that a real line
// allows, no "faster than the line" notice, and beside the latency the bytes queued and
// their time at the line's ceiling.
#include "support/qt/window_driver.h"
#include "support/ser2net_process.h"
#include "support/timed_line.h"

#include "app/throughput_window.h"
#include "platform/serial/device_root_posix.h"
#include "serial/ComPort.h"

#include <QLabel>
#include <QShortcut>
#include <QTableWidget>
#include <QtTest>

#include <memory>

using namespace zt::test;

namespace {

QString Cell(QTableWidget* t, int row, int column) {
    return t->item(row, column)->text();
}

// "98.7 %" -> 98.7; -1 when the cell holds no share.
double Share(QTableWidget* t, int row) {
    QString text = Cell(t, row, TThroughputWindow::ColShare);
    if (!text.endsWith(" %")) return -1;
    text.chop(2);
    return text.toDouble();
}

} // namespace

class TestBridgeTimed : public QObject {
    Q_OBJECT
    std::unique_ptr<TimedLine> line;
    std::unique_ptr<Ser2NetProcess> bridge;
    std::unique_ptr<TFormMain> w;

private slots:
    void init() {
        line = std::make_unique<TimedLine>();
        QVERIFY2(line->ok(), line->error().c_str());
        bridge = std::make_unique<Ser2NetProcess>(line->pathA());
        QVERIFY2(bridge->ok(), bridge->error().c_str());
        platform::SetDeviceRoot(line->root());
        w = std::make_unique<TFormMain>();
    }
    void cleanup() {
        w.reset();
        ComClose();
        bridge.reset();
        line.reset();
        platform::SetDeviceRoot("/");
    }

    void throughputAtTheLinesPace() {
        TFormMain& f = *w;
        f.show();
        QVERIFY(OpenSerial(f, TimedLine::nameB()));
        QVERIFY(ConnectTcp(f, bridge->port()));
        QVERIFY(WaitFor([&] { return bridge->holdsDeviceOpen(); }, 5000));
        Press(f.ButtonStartTest);
        Press(f.ButtonStartTest2);
        // Three seconds of the line's 100,000 B/s, and a second more of the serial test's.
        QVERIFY(
            WaitFor([&] { return f.comRxBytes() > 300000 && f.TcpClient.BytesReceived() > 300000; },
                    30000));

        QTest::keySequence(&f, f.throughputShortcut()->key());
        TThroughputWindow* tw = f.throughputWindow();
        QVERIFY(tw && tw->isVisible());
        tw->Refresh();
        QVERIFY2(tw->LabelCeiling->text().contains("100000 B/s"),
                 qPrintable(tw->LabelCeiling->text()));
        // What the line carried towards the window's port is the line's whole ceiling, and
        // never more; what the window's port sent is its pacing, under the ceiling.
        const double comRx = Share(tw->TableRates, TThroughputWindow::RowComRx);
        const double comTx = Share(tw->TableRates, TThroughputWindow::RowComTx);
        QVERIFY2(comRx >= 85 && comRx <= 103, qPrintable(QString::number(comRx)));
        QVERIFY2(comTx > 0 && comTx <= 103, qPrintable(QString::number(comTx)));
        QVERIFY(!tw->LabelFaster->isVisibleTo(tw));
        // The TCP test's bytes wait in front of the line: the queue and its time at the line
        // explain the latency beside them.
        const int row = TThroughputWindow::RowLatencyCom;
        const uint64_t queued =
            Cell(tw->TableLatency, row, TThroughputWindow::ColQueued).toULongLong();
        QVERIFY2(queued > 10000,
                 qPrintable(Cell(tw->TableLatency, row, TThroughputWindow::ColQueued)));
        QCOMPARE(Cell(tw->TableLatency, row, TThroughputWindow::ColAtLine),
                 QString::number(double(queued) / 100000, 'f', 2) + " s");
        Press(f.ButtonStartTest);
        Press(f.ButtonStartTest2);
        QCOMPARE(line->overrun(1), uint64_t(0));
    }
};

QTEST_MAIN(TestBridgeTimed)
#include "test_bridge_timed.moc"
