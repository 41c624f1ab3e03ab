// The Throughput window over two measures fed with known times: the latency table, the latency
// plot, the copied report and the saved page say what the measures timed. Where it opens: on
// the screens of throughput_screens.json, 1280x1024 and 1366x768, its verdicts and report
// buttons in view without scrolling.
#include "app/throughput_window.h"
#include "support/manual_clock.h"
#include "traffic/test_block.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <qcustomplot.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

using namespace zt::test;

namespace {

// item() returns null for a cell that was never filled, so the window must have set each cell read
// here, even one showing a dash.
QString Cell(QTableWidget* t, int row, int column) {
    return t->item(row, column)->text();
}

} // namespace

struct TWindowSources {
    TSideMeasure com, tcp;
    TRateHistory history;
    TThroughputSources Sources() {
        TThroughputSources s;
        s.com = &com;
        s.tcp = &tcp;
        s.history = &history;
        s.comOpen = [] { return true; };
        s.tcpOpen = [] { return true; };
        return s;
    }
};

// The whole of the widget is drawn: no part of it lies outside the window or under the page.
bool WhollyInView(QWidget* w) {
    return w->isVisible() && w->visibleRegion() == QRegion(w->rect());
}

class TestThroughputWindow : public QObject {
    Q_OBJECT
private slots:
    void reportNameCarriesTheTime() {
        const QDateTime at(QDate(2027, 1, 4), QTime(5, 31, 7));
        QCOMPARE(SuggestedReportName(at), QStringLiteral("zembrak-report-2027-01-04-053107.html"));
    }

    void placementOnTheScreen() {
        struct TCase {
            const char* what;
            QRect available, beside;
            QMargins frame;
            QRect contents;
            QRect keepClear = QRect();
        };
        const QMargins frame(8, 32, 8, 8);
        const TCase cases[] = {
            {"beside the main window on 1280x1024",
             {0, 0, 1280, 1024},
             {0, 0, 560, 480},
             frame,
             {568, 32, 640, 984}},
            {"1366x768 with a panel below",
             {0, 0, 1366, 728},
             {0, 0, 560, 480},
             frame,
             {568, 32, 640, 688}},
            {"no room beside it: against the right edge",
             {0, 0, 1024, 728},
             {100, 100, 560, 480},
             frame,
             {376, 32, 640, 688}},
            {"panels on the left and at the top, beside nothing",
             {64, 27, 1216, 997},
             {},
             frame,
             {632, 59, 640, 957}},
            {"a second screen on the right",
             {1280, 0, 1366, 768},
             {1300, 50, 560, 480},
             frame,
             {1868, 32, 640, 728}},
            {"narrower than the window",
             {0, 0, 640, 480},
             {0, 0, 300, 200},
             frame,
             {8, 32, 624, 440}},
            {"no frame", {0, 0, 1400, 1024}, {0, 0, 700, 500}, {}, {700, 0, 640, 1024}},
            // The main window at its own place, (581, 181): its frame from 573, its groups'
            // controls from 589 to 750. Against the edge the window would hide its buttons.
            {"1366x768 at the main window's place: past its controls, narrower",
             {0, 0, 1366, 728},
             {573, 149, 494, 371},
             frame,
             {759, 32, 599, 688},
             {589, 189, 162, 300}},
            {"room on the left only",
             {0, 0, 1920, 1080},
             {1200, 100, 700, 500},
             frame,
             {552, 32, 640, 1040},
             {1216, 140, 162, 300}},
            {"too narrow past the controls: against the edge",
             {0, 0, 1024, 728},
             {300, 100, 560, 480},
             frame,
             {376, 32, 640, 688},
             {316, 140, 385, 300}},
        };
        for (const TCase& c : cases)
            QVERIFY2(ThroughputPlacement(c.available, c.beside, c.frame, c.keepClear) == c.contents,
                     c.what);
    }

    void verdictsAndReportInViewOnEachScreen() {
        const QList<QScreen*> screens = QGuiApplication::screens();
        QStringList names;
        for (const QScreen* s : screens)
            names << s->name();
        QCOMPARE(names, QStringList({"1280x1024", "1366x768"}));
        for (QScreen* screen : screens) {
            const QRect available = screen->availableGeometry();
            TWindowSources sources;
            TThroughputWindow w(sources.Sources());
            // Beside a main window at the screen's top left corner.
            w.FitTo(screen, QRect(available.topLeft(), QSize(560, 480)));
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            const QString where = screen->name();
            QVERIFY2(available.contains(w.frameGeometry()), qPrintable(where));
            QCOMPARE(w.frameGeometry().height(), available.height());
            // A 768-pixel screen has less room than the page takes: it scrolls, its foot (the
            // check tables) out of view, and what must stay in view stays.
            if (available.height() <= 768) {
                QVERIFY2(w.Page->widget()->height() > w.Page->viewport()->height(),
                         qPrintable(where));
                QVERIFY2(!WhollyInView(w.TableTcpCheck), qPrintable(where));
            }
            const std::pair<QWidget*, const char*> inView[] = {
                {w.ButtonCopyReport, "Copy report"},
                {w.ButtonSaveReport, "Save report…"},
                {w.LabelComVerdict, "the TCP→COM verdict"},
                {w.LabelTcpVerdict, "the COM→TCP verdict"}};
            for (const auto& [widget, what] : inView)
                QVERIFY2(WhollyInView(widget), qPrintable(where + ": " + QString::fromUtf8(what)));
            QCOMPARE(w.LabelComVerdict->text(), QString("TCP→COM: idle"));
            QCOMPARE(w.LabelTcpVerdict->text(), QString("COM→TCP: idle"));
        }
    }

    void latencyOfOneDirectionInTableReportAndPlot() {
        // One block sent from the TCP side arrives on the COM side 4.8 ms later; nothing goes
        // the other way.
        TSideMeasure com, tcp;
        com.SetPartner(&tcp);
        tcp.SetPartner(&com);
        com.SetClock(Now);
        tcp.SetClock(Now);
        gNow = kS;
        com.Opened(gNow, 0);
        tcp.Opened(gNow, 0);
        tcp.TxStarted(gNow, 0);
        std::vector<uint8_t> block(TestBlockBytes);
        uint32_t pattern = 0;
        FillTestBlock(block.data(), pattern);
        tcp.Taken({0, 0, TestBlockBytes, gNow, gNow});
        gNow += 4800000;
        com.Received(block.data(), TestBlockBytes);

        TRateHistory history;
        TRatePoint point;
        point.seconds = 1;
        point.latency[TThroughputWindow::RowLatencyCom] =
            TLatencyPoint::Of(com.TakeRecentLatency());
        history.Add(point);
        point.seconds = 2;
        point.latency[TThroughputWindow::RowLatencyCom] = TLatencyPoint();
        history.Add(point);

        TThroughputSources sources;
        sources.com = &com;
        sources.tcp = &tcp;
        sources.history = &history;
        sources.comOpen = [] { return true; };
        sources.tcpOpen = [] { return true; };
        // A name a device could never break the saved page with.
        sources.comName = [] { return std::string("COM\xff<7>"); };
        sources.tcpHost = [] { return std::string("127.0.0.1"); };
        sources.tcpPort = [] { return uint16_t(4001); };
        TThroughputWindow w(sources);

        QTableWidget* t = w.TableLatency;
        struct TRow {
            int row;
            const char* median;
            const char* p99;
            const char* max;
            const char* samples;
        };
        for (const TRow& r :
             {TRow{TThroughputWindow::RowLatencyCom, "4.80 ms", "4.80 ms", "4.80 ms", "1"},
              TRow{TThroughputWindow::RowLatencyTcp, "–", "–", "–", "–"}}) {
            QCOMPARE(Cell(t, r.row, TThroughputWindow::ColMedian), QString::fromUtf8(r.median));
            QCOMPARE(Cell(t, r.row, TThroughputWindow::ColP99), QString::fromUtf8(r.p99));
            QCOMPARE(Cell(t, r.row, TThroughputWindow::ColMax), QString::fromUtf8(r.max));
            QCOMPARE(Cell(t, r.row, TThroughputWindow::ColSamples), QString::fromUtf8(r.samples));
        }
        QCOMPARE(t->verticalHeaderItem(TThroughputWindow::RowLatencyCom)->text(),
                 QString("TCP→COM"));
        QCOMPARE(t->horizontalHeaderItem(TThroughputWindow::ColP99)->text(), QString("p99"));

        const QString report = w.ReportText();
        const qsizetype toCom = report.indexOf("TCP→COM as received (COM rx)");
        const qsizetype toTcp = report.indexOf("COM→TCP as received (TCP rx)");
        QVERIFY2(toCom >= 0 && toTcp > toCom, qPrintable(report));
        const qsizetype comLatency = report.indexOf(
            "  latency min 4.80 ms, median 4.80 ms, p99 4.80 ms, max 4.80 ms (1 sample)\n");
        QVERIFY2(comLatency > toCom && comLatency < toTcp, qPrintable(report));
        QVERIFY2(report.indexOf("  latency not measured\n") > toTcp, qPrintable(report));

        // The first second has its sample, the second none: a gap, not a latency of 0.
        QCustomPlot* p = w.PlotLatency;
        QCOMPARE(p->graphCount(), 4);
        QCOMPARE(p->graph(0)->name(), QString("TCP→COM median"));
        QCOMPARE(p->graph(1)->name(), QString("TCP→COM max"));
        QCPGraphDataContainer& median = *p->graph(0)->data();
        QCOMPARE(median.size(), 2);
        QCOMPARE(median.at(0)->key, -1.0);
        QCOMPARE(median.at(0)->value, 4.8);
        QVERIFY(std::isnan(median.at(1)->value));
        QVERIFY(std::isnan(p->graph(2)->data()->at(0)->value));
        QCOMPARE(p->yAxis->range().upper, 10.0);
        QCOMPARE(p->xAxis->range().lower, -double(history.Capacity()));

        // "Save report…" writes the runner's page of this run: the latency timed above in its
        // plot and its table, the second without a sample as a gap.
        QTemporaryDir dir;
        QString why;
        const QString path = dir.filePath("report.html");
        QVERIFY2(w.SaveReport(path, why), qPrintable(why));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString page = QString::fromUtf8(file.readAll());
        QVERIFY(page.startsWith("<!DOCTYPE html>"));
        QVERIFY(page.contains("Zembrak Tester"));
        QVERIFY2(
            page.contains(QString::fromUtf8("COM\xEF\xBF\xBD&lt;7&gt; &lt;-&gt; 127.0.0.1:4001")),
            qPrintable(page));
        QCOMPARE(page.count("<svg class=\"plot\""), 6);
        QVERIFY(page.contains("data-series=\"latency-median\" data-x=\"1 2\" data-y=\"4.8 nan\""));
        QVERIFY(page.contains("data-field=\"summary.latency_ms.median\" data-v=\"4.8\">4.80 ms<"));
        QVERIFY(page.contains("data-field=\"summary.first_fault\" data-v=\"null\">none<"));
        QVERIFY(page.contains("</html>"));
        // A place that cannot be written says why and leaves nothing behind.
        QVERIFY(!w.SaveReport(dir.filePath("missing/report.html"), why));
        QVERIFY(!why.isEmpty());
        QVERIFY(!QFile::exists(dir.filePath("missing/report.html")));
        // A name outside any one code page, as a file dialog may hand it over, is the file's
        // own name on every system; saved again, the page replaces itself and leaves nothing
        // beside it.
        const QString named = dir.filePath(QString::fromUtf8("отчёт ✓.html"));
        QVERIFY2(w.SaveReport(named, why), qPrintable(why));
        QVERIFY2(w.SaveReport(named, why), qPrintable(why));
        QFile again(named);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QVERIFY(again.readAll().startsWith("<!DOCTYPE html>"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }
};

QTEST_MAIN(TestThroughputWindow)
#include "test_throughput_window.moc"
