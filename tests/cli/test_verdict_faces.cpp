// The window and the runner judge one bridge alike. Each spoils (or not) the stream into the
// bridge through the same proxy: a clean one, one that drops three bytes and inverts one, one
// that replaces every byte (a UART at the wrong rate), and one that passes nothing on. The
// window's panel, tables, report and run line, and the runner's JSON report and exit status,
// must give the same verdict and the same faulty bytes; and after the stop the window's
// table, run line, copied report and saved page the same rates, share of the line, first
// fault and notice of a rate faster than the line.
#include "cli_process.h"
#include "e2e/bridge_fixture.h"
#include "support/fault_proxy.h"

#include "app/throughput_window.h"
#include "traffic/measure_text.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

using namespace zt::test;

namespace {

// Enough for the stream checker to lock and for the bridge to hold some of it.
constexpr uint64_t kBytes = 50 * 8192;

struct TFace {
    QString verdict;
    uint64_t sent = 0;
    uint64_t lost = 0;
    uint64_t corrupted = 0;
    uint64_t faulty = 0;
};

struct TMode {
    const char* name;
    ProxyFaults faults;
    const char* verdict;
    int runnerStatus;
    // Where the runner, after its drain, judges otherwise than the window live.
    const char* runnerVerdict = nullptr;
    bool breaks() const { return faults.breakAt != UINT64_MAX; }
};

std::vector<TMode> Modes() {
    ProxyFaults clean;
    ProxyFaults dropAndFlip;
    dropAndFlip.dropAt = 123456;
    dropAndFlip.dropBytes = 3;
    dropAndFlip.flipAt = 300001;
    ProxyFaults garble;
    garble.garbleAll = true;
    ProxyFaults swallow;
    swallow.swallowAll = true;
    // Mid-block, so that bytes sent past it never arrive; the link is gone with them, and
    // the window's test with it.
    ProxyFaults breaks;
    breaks.breakAt = 200000;
    return {{"clean", clean, "ok", 0},
            {"drops and flips", dropAndFlip, "bad", 1},
            {"garbles", garble, "no pattern", 1},
            {"swallows", swallow, "nothing arrives", 1},
            {"breaks mid-run", breaks, "nothing arrives", 1, "bad"}};
}

} // namespace

class TestVerdictFaces : public QObject {
    Q_OBJECT

    // The window's TCP tx test through the proxy until kBytes are sent, then stopped and left
    // until its run line is logged (what was sent has arrived, or is plainly overdue).
    TFace Window(const TMode& mode) {
        TFace face;
        BridgeSession s;
        QString why;
        if (!s.start(&why)) {
            QTest::qFail(qPrintable(why), __FILE__, __LINE__);
            return face;
        }
        FaultProxy proxy(s.rig->bridge.port(), mode.faults);
        TFormMain& w = *s.w;
        w.show();
        if (!proxy.ok() || !LinkToBridge(w, *s.rig, proxy.port(), &why)) {
            QTest::qFail(qPrintable("no link: " + why), __FILE__, __LINE__);
            s.end();
            return face;
        }
        Press(w.ButtonStartTest);
        if (mode.breaks()) {
            // The link goes, and the test with it: no stop, no run line.
            WaitFor([&] { return !w.tcpConnected(); }, 30000);
        } else {
            WaitFor([&] { return w.TcpClient.BytesSent() >= kBytes; }, 30000);
            Press(w.ButtonStartTest);
            WaitFor([&] { return !WindowLog(w).filter(QRegularExpression("^TCP tx: ")).isEmpty(); },
                    30000);
        }
        // Everything sent has arrived (in the pattern or not), or is overdue.
        WaitFor(
            [&] {
                return w.comMeasure().Incoming().CaughtUp() ||
                       w.comRxBytes() >= w.TcpClient.BytesSent() ||
                       w.comMeasure().Verdict(MonoNanos()).kind == TVerdictKind::NothingArrives;
            },
            30000);

        const TVerdict v = w.comMeasure().Verdict(MonoNanos());
        face.verdict = VerdictWord(v.kind);
        face.sent = w.TcpClient.BytesSent();
        face.lost = v.lost;
        face.corrupted = v.corrupted;
        face.faulty = v.faultyBytes;

        // Every face of the window says the same.
        const QString run = WindowLog(w).filter(QRegularExpression("^TCP tx: ")).value(0);
        const QString said = v.kind == TVerdictKind::Bad
                                 ? ", " + QString::number(v.faultyBytes) + " B bad"
                                 : " " + face.verdict;
        VERIFY_OR_NOTE(mode.breaks() || run.endsWith(said), run + " does not end with" + said);
        w.ThroughputTimerTimer();
        const QString comPart =
            w.StatusBar->panelText(TFormMain::SummaryPanel).section(QStringLiteral(" · "), 0, 0);
        VERIFY_OR_NOTE(v.kind == TVerdictKind::Ok
                           ? comPart.endsWith(" ok")
                           : comPart == "→COM " + said.mid(said[0] == ',' ? 2 : 1),
                       comPart);
        w.ShowThroughput();
        TThroughputWindow* tw = w.throughputWindow();
        VERIFY_OR_NOTE(tw->TableComCheck->item(TThroughputWindow::RowVerdict, 0)->text() ==
                           face.verdict,
                       tw->TableComCheck->item(TThroughputWindow::RowVerdict, 0)->text());
        VERIFY_OR_NOTE(tw->TableComCheck->item(TThroughputWindow::RowFaulty, 0)->text() ==
                           QString::number(face.faulty),
                       tw->TableComCheck->item(TThroughputWindow::RowFaulty, 0)->text());
        const QString report = tw->ReportText();
        const QString reportSays = "TCP→COM as received (COM rx): " + face.verdict + ", " +
                                   QString::number(face.faulty) +
                                   (face.faulty == 1 ? " faulty byte" : " faulty bytes");
        VERIFY_OR_NOTE(report.contains(reportSays), report);
        Figures(mode, *tw, run, report);
        s.end();
        return face;
    }

    // After the stop, each figure is one on every face of the window: the run line's rate is
    // the table's mean, the table's share of the line is the mean's as in the copied report
    // and on the saved page, and wherever faults are counted the first of them is named, as
    // is a rate faster than the line. Junk read as throughput stays the counters' own: the
    // table's counter carries it, the page's direction does not.
    void Figures(const TMode& mode, TThroughputWindow& tw, const QString& run,
                 const QString& report) {
        const bool junk = mode.faults.garbleAll;
        const QString mean =
            tw.TableRates->item(TThroughputWindow::RowComRx, TThroughputWindow::ColMean)->text();
        const QString share =
            tw.TableRates->item(TThroughputWindow::RowComRx, TThroughputWindow::ColShare)->text();
        const auto runRate = QRegularExpression("; TCP→COM ([0-9.]+ [kM]?B/s)[ ,]").match(run);
        // A stream with no pattern in it is told at once, while its junk still arrives.
        VERIFY_OR_NOTE(mode.breaks() ||
                           (runRate.hasMatch() && (junk || runRate.captured(1) == mean)),
                       run + " against the table's mean " + mean);
        const auto copied =
            QRegularExpression("\n  COM rx: last second [^,]+, mean ([^,]+), peak [^,]+, [0-9]+ "
                               "bytes, ([0-9.]+ %) of the line\n")
                .match(report);
        VERIFY_OR_NOTE(copied.hasMatch() && copied.captured(1) == mean &&
                           copied.captured(2) == share,
                       report + "\nagainst the table's " + mean + ", " + share);

        QTemporaryDir dir;
        QString why;
        const QString path = dir.filePath("report.html");
        VERIFY_OR_NOTE(tw.SaveReport(path, why), why);
        const ReaderResult page = ReadHtmlFields(path.toStdString());
        VERIFY_OR_NOTE(page.status == 0, QString::fromStdString(page.errors));
        const auto field = [&](const std::string& key) {
            return QString::fromStdString(
                Field(page.fields, "pairs.0.directions.0.summary." + key));
        };
        // "99.9 %" to the digit shown: the page's share is of the pattern bytes, the table's of
        // every byte, so a byte or two of junk may move the last digit.
        const auto percent = [](QString text) {
            text.chop(2);
            return text.toDouble();
        };
        if (!junk)
            VERIFY_OR_NOTE(std::fabs(percent(share) - percent(field("line_share.shown"))) <= 0.1,
                           share + " in the table, " + field("line_share.shown") + " on the page");

        const QString first = tw.TableComCheck->item(TThroughputWindow::RowFirstFault, 0)->text();
        const uint64_t faults = field("faults").toULongLong();
        if (faults == 0) {
            VERIFY_OR_NOTE(first == "none" && field("first_fault") == "null" &&
                               report.contains("TCP→COM as received (COM rx)") &&
                               report.contains("  first fault: none\n"),
                           first + " | " + field("first_fault") + " | " + report);
        } else {
            const QString bytes = field("first_fault.bytes");
            const QString words =
                QStringLiteral("first fault at byte %1: %2 %3 %4")
                    .arg(field("first_fault.at_byte"), bytes, bytes == "1" ? "byte" : "bytes",
                         field("first_fault.kind"));
            VERIFY_OR_NOTE(!field("first_fault.kind").startsWith("<missing"),
                           QString::number(faults) + " faults on the page, no first fault");
            VERIFY_OR_NOTE(
                first == QStringLiteral("at %1: %2 %3")
                             .arg(field("first_fault.at_byte"), bytes, field("first_fault.kind")),
                first + " in the table, " + words + " on the page");
            VERIFY_OR_NOTE(report.contains("  " + words + "\n"), report + "\nlacks " + words);
        }

        const bool faster = tw.LabelFaster->isVisibleTo(&tw);
        VERIFY_OR_NOTE(!faster || report.contains(tw.LabelFaster->text() + "\n"), report);
        if (!junk)
            VERIFY_OR_NOTE((field("faster_than_line") == "true") == faster,
                           "the window says " + tw.LabelFaster->text() + ", the page " +
                               field("faster_than_line"));
    }

    // The runner, the same way into the bridge: tcp-to-serial, kBytes.
    TFace Runner(const TMode& mode, int* status) {
        TFace face;
        BridgeRig rig;
        FaultProxy proxy(rig.bridge.port(), mode.faults);
        if (!rig.ok() || !proxy.ok()) {
            QTest::qFail("no rig", __FILE__, __LINE__);
            return face;
        }
        CliProcess cli({"--serial", rig.pair.pathB(), "--tcp",
                        "127.0.0.1:" + std::to_string(proxy.port()), "--direction", "tcp-to-serial",
                        "--bytes", std::to_string(kBytes), "--json", "@DIR@/report.json"});
        if (!cli.wait()) {
            QTest::qFail("the runner did not end", __FILE__, __LINE__);
            return face;
        }
        *status = cli.exitStatus();
        const ReaderResult r = ReadJsonReport(cli.file("report.json"));
        const std::string s = "pairs.0.by.tcp-to-serial.summary.";
        auto number = [&](const std::string& key) {
            auto it = r.fields.find(s + key);
            return it == r.fields.end() ? uint64_t(-1) : std::stoull(it->second);
        };
        auto it = r.fields.find(s + "verdict");
        face.verdict = it == r.fields.end() ? "<none: " + QString::fromStdString(r.errors) + ">"
                                            : QString::fromStdString(it->second);
        face.sent = number("bytes_sent");
        face.lost = number("bytes_lost");
        face.corrupted = number("bytes_corrupted");
        face.faulty = number("bytes_faulty");
        return face;
    }

    static void VERIFY_OR_NOTE(bool ok, const QString& note) {
        if (!ok) QTest::qFail(qPrintable(note), __FILE__, __LINE__);
    }

private slots:
    void sameVerdictAndCountsFromBothFaces_data() {
        QTest::addColumn<int>("mode");
        const std::vector<TMode> modes = Modes();
        for (size_t i = 0; i < modes.size(); ++i)
            QTest::newRow(modes[i].name) << int(i);
    }

    void sameVerdictAndCountsFromBothFaces() {
        QFETCH(int, mode);
        const TMode m = Modes()[size_t(mode)];
        const TFace window = Window(m);
        if (QTest::currentTestFailed()) return;
        int status = -1;
        const TFace runner = Runner(m, &status);
        if (QTest::currentTestFailed()) return;

        QCOMPARE(window.verdict, QString(m.verdict));
        QCOMPARE(runner.verdict, QString(m.runnerVerdict ? m.runnerVerdict : m.verdict));
        QCOMPARE(status, m.runnerStatus);
        QCOMPARE(window.lost, runner.lost);
        QCOMPARE(window.corrupted, runner.corrupted);
        // The two faces sent different amounts (the window by time, the runner by bytes); the
        // faulty bytes are the same share of what each sent.
        if (m.faults.dropBytes) {
            QCOMPARE(window.faulty, uint64_t(4));
            QCOMPARE(runner.faulty, uint64_t(4));
        } else if (m.breaks()) {
            // What was sent past the break, never arrived.
            QVERIFY(window.faulty > 0 && window.faulty < window.sent);
            QVERIFY(runner.faulty > 0 && runner.faulty < runner.sent);
        } else if (m.faults.garbleAll || m.faults.swallowAll) {
            QCOMPARE(window.faulty, window.sent);
            QCOMPARE(runner.faulty, runner.sent);
        } else {
            QCOMPARE(window.faulty, uint64_t(0));
            QCOMPARE(runner.faulty, uint64_t(0));
        }
    }
};

QTEST_MAIN(TestVerdictFaces)
#include "test_verdict_faces.moc"
