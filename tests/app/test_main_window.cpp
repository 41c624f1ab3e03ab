// The window as it comes up, its port list, and the default error box.
#include "serial/ComPort.h"
#include "settings_dialog/ComSetup.h"
#include "support/qt/window_fixture.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextLayout>

#include <stdexcept>

// Each test points the device root at a directory of its own before it builds a TFormMain, because
// construction already lists the ports found there and selects the first. The window leaves its
// results in widgets and in globals such as ComName, ComDCB and ComTimeouts, which outlive it, so
// a test sees what an earlier one left there unless the new window overwrites it. Checks on layout
// show the window and let events run first; checks on error reports queue the failing step and
// then wait in CatchBox.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void startUpState() {
        DeviceTree devs({"ttyV0"});
        TFormMain w;
        QCOMPARE(w.windowTitle(), QString("Zembrak Tester  (Flow control only!)"));
        QCOMPARE(w.geometry(), QRect(581, 181, 478, 331));

        struct Row {
            QWidget* widget;
            QWidget* parent;
            QRect rect;
            QString text;
            bool enabled;
        };
        // Each rectangle is relative to the parent in its row: ButtonOpen at 80,40 inside
        // GroupBox1 at 8,8 lies at 88,48 in the window. Memo reaches the right edge, as 176 + 302
        // = 478.
        const QList<Row> rows = {
            {w.Memo, &w, {176, 0, 302, 312}, "", true},
            {w.GroupBox1, &w, {8, 8, 161, 113}, "COM", true},
            {w.ButtonRescan, w.GroupBox1, {8, 16, 65, 21}, "Rescan", true},
            {w.ComboBoxCom, w.GroupBox1, {80, 16, 65, 21}, "", true},
            {w.ButtonComSetup, w.GroupBox1, {8, 40, 65, 21}, "Setup", true},
            {w.ButtonOpen, w.GroupBox1, {80, 40, 65, 21}, "Open", true},
            {w.TCP, &w, {8, 128, 161, 105}, "TCP", true},
            {w.EditHost, w.TCP, {40, 16, 113, 21}, DefaultDeviceHost, true},
            {w.EditPort, w.TCP, {40, 40, 49, 21}, "12345", true},
            {w.ButtonConnect, w.TCP, {96, 40, 56, 21}, "Open", true},
            {w.GroupBoxTest, &w, {8, 240, 161, 65}, "Test", true},
            {w.ButtonStartTest, w.GroupBoxTest, {8, 36, 65, 21}, "Start", false},
            {w.ButtonStartTest2, w.GroupBoxTest, {88, 36, 65, 21}, "Start", false},
        };
        for (const Row& r : rows) {
            QCOMPARE(r.widget->parentWidget(), r.parent);
            QCOMPARE(r.widget->geometry(), r.rect);
            QCOMPARE(r.widget->isEnabled(), r.enabled);
            // Each cast is null unless the widget has that class, so the one that fits sets the
            // text. A widget matched by none of them keeps the empty string.
            QString text;
            if (auto* b = qobject_cast<QPushButton*>(r.widget)) text = b->text();
            if (auto* g = qobject_cast<QGroupBox*>(r.widget)) text = g->title();
            if (auto* e = qobject_cast<QLineEdit*>(r.widget)) text = e->text();
            if (auto* m = qobject_cast<QPlainTextEdit*>(r.widget)) text = m->toPlainText();
            // The combo box is left out because it already shows the selected port, while its row
            // holds an empty text.
            if (!qobject_cast<QComboBox*>(r.widget)) QCOMPARE(text, r.text);
        }

        const QList<QPair<QLabel*, QString>> labels = {
            {w.Label5, "RX:"},  {w.LabelComRx, "0"}, {w.Label8, "TX:"},    {w.LabelComTx, "0"},
            {w.Label1, "Host"}, {w.Label2, "Port"},  {w.Label3, "RX:"},    {w.LabelReceived, "0"},
            {w.Label4, "TX:"},  {w.LabelSend, "0"},  {w.Label6, "TCP tx"}, {w.Label7, "COM tx"}};
        for (const auto& [label, text] : labels)
            QCOMPARE(label->text(), text);
        QCOMPARE(w.LabelComRx->pos(), QPoint(32, 74));
        QCOMPARE(w.Label7->pos(), QPoint(104, 16));

        // The bar fills what Memo leaves at the bottom: 312 + 19 = 331, the window's height.
        QCOMPARE(w.StatusBar->geometry(), QRect(0, 312, 478, 19));
        // Timer2 runs from construction on; Timer has only been given its interval and waits to be
        // started.
        QVERIFY(w.Timer2->isActive());
        QCOMPARE(w.Timer2->interval(), 100);
        QVERIFY(!w.Timer->isActive());
        QCOMPARE(w.Timer->interval(), 10);

        QVERIFY(!w.tcpConnected() && !w.tcpTestOn() && !w.comTestOn());
        QCOMPARE(w.tcpPattern(), 0u);
        QCOMPARE(w.comPattern(), 0u);
        QCOMPARE(w.tcpSendCredits(), 0);
        QCOMPARE(w.comRxBytes(), 0u);
        QCOMPARE(w.comTxBytes(), 0u);
        // The client starts with the same host and port that the two edit boxes show, so neither
        // has to be edited before the first connect.
        QCOMPARE(w.TcpClient.RemoteHost(), std::string(DefaultDeviceHost));
        QCOMPARE(w.TcpClient.RemotePort(), std::string("12345"));
        QVERIFY(!w.TcpClient.Active());
    }

    // Wrapping depends on the real width of the pane, so the window must be exposed before the
    // lines are laid out and counted.
    void longLogLinesWrapWithNoHorizontalScrollBar() {
        DeviceTree devs;
        TFormMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // 400 letters without a space can only wrap inside the word, while the next line, 80 times
        // 5 characters, can break between words. Both ways of wrapping are covered.
        w.Memo->appendPlainText(QString(400, 'x'));
        w.Memo->appendPlainText(QString("word ").repeated(80));
        QCoreApplication::processEvents();
        QCOMPARE(w.Memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!w.Memo->horizontalScrollBar()->isVisible());
        // The policy alone would merely hide the bar. A maximum of 0 shows that no text lies
        // beyond the right edge.
        QCOMPARE(w.Memo->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(w.Memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Each long line takes several rows of the pane.
        for (int i = 0; i < 2; ++i)
            QVERIFY(w.Memo->document()->findBlockByNumber(i).layout()->lineCount() > 1);
    }

    void statusPanelZeroKeepsFiftyPixelsAndPanelOneTakesTheRest() {
        DeviceTree devs;
        TFormMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The texts work against the wanted widths: the long one would widen panel 0 if it were
        // sized by its content, and the short one would let panel 1 shrink.
        w.StatusBar->setPanelText(0, "a port name far longer than fifty pixels");
        w.StatusBar->setPanelText(1, "x");
        // 478 is the design width; 800 shows that the extra space goes to panel 1.
        for (int width : {478, 800}) {
            w.resize(width, 331);
            QCoreApplication::processEvents();
            QLabel* p0 = w.StatusBar->panel(0);
            QLabel* p1 = w.StatusBar->panel(1);
            QLabel* p2 = w.StatusBar->panel(TFormMain::SummaryPanel);
            QCOMPARE(p0->width(), 50);
            // QRect::right() is x + width - 1, so a 50 pixel panel at x 0 ends at 49 and its
            // neighbour may start at 50. Greater-than therefore means no overlap.
            QVERIFY(p1->x() > p0->geometry().right());
            // The summary panel keeps its width at the right edge, up to the bar's own
            // margin; panel 1 takes everything between.
            QCOMPARE(p2->width(), TStatusBar::SummaryPanelWidth);
            QVERIFY(p2->x() > p1->geometry().right());
            // Since right() is the last pixel inside the panel, a panel flush with the edge gives
            // a difference of 1, and anything below 8 leaves at most 6 free pixels.
            QVERIFY2(w.StatusBar->width() - p2->geometry().right() < 8,
                     qPrintable(QString("%1 of %2").arg(p2->geometry().right()).arg(width)));
            // The 24 pixels allow for the gaps between the panels and the bar's margins.
            QVERIFY(p1->width() > width - 50 - TStatusBar::SummaryPanelWidth - 24);
            // Panel 1 still holds the longest sentence the serial side writes in the
            // window's design size.
            QVERIFY2(p1->width() - 2 * p1->frameWidth() >=
                         p1->fontMetrics().horizontalAdvance("ttyUSB0 открыт. 3000000 Baud."),
                     qPrintable(QString::number(p1->width())));
        }
    }

    void summaryPanelFitsItsTextAndNamesItsShortcut() {
        DeviceTree devs;
        TFormMain w;
        QLabel* p2 = w.StatusBar->panel(TFormMain::SummaryPanel);
        const QString busy = "→COM 4096 B bad · →TCP 81.9k/s ok";
        // The label's frame takes room on both sides, hence twice the frame width.
        QVERIFY2(p2->fontMetrics().horizontalAdvance(busy) + 2 * p2->frameWidth() <= p2->width(),
                 qPrintable(QString::number(p2->fontMetrics().horizontalAdvance(busy))));
        // The expected key is read from the shortcut itself, so the tooltip has to follow if the
        // key is changed.
        QVERIFY2(p2->toolTip().contains(
                     w.throughputShortcut()->key().toString(QKeySequence::NativeText)),
                 qPrintable(p2->toolTip()));
        // Before either side opens, neither direction shows a rate.
        QTRY_COMPARE(p2->text(), QString("→COM – · →TCP –"));
    }

    void tabOrder() {
        DeviceTree devs;
        TFormMain w;
        const QList<QWidget*> order = {
            w.Memo,        w.EditPort,   w.EditHost,       w.ButtonConnect,   w.ButtonRescan,
            w.ComboBoxCom, w.ButtonOpen, w.ButtonComSetup, w.ButtonStartTest, w.ButtonStartTest2};
        // Neighbours are compared in pairs, so the loop stops one short of the end; what follows
        // ButtonStartTest2 is not checked.
        for (int i = 0; i + 1 < order.size(); ++i) {
            // The focus chain also holds labels and other widgets that take no focus. They are
            // skipped to reach the one that Tab would go to.
            QWidget* next = order[i]->nextInFocusChain();
            while (next && next->focusPolicy() == Qt::NoFocus)
                next = next->nextInFocusChain();
            // An editable combo box hands focus to its line edit.
            if (next && next->parentWidget() == order[i + 1]) next = order[i + 1];
            // The step out of the combo box leads to its own inner line edit first, so it is not
            // compared with ButtonOpen. The step into it, from ButtonRescan, is.
            if (order[i] == w.ComboBoxCom) continue;
            QCOMPARE(next, order[i + 1]);
        }
    }

    void startUpSettings() {
        DeviceTree devs;
        // Windows built by earlier tests have filled these globals. Clearing them makes sure the
        // values below come from this window.
        ComDCB = DCB{};
        ComTimeouts = COMMTIMEOUTS{};
        TFormMain w;
        QCOMPARE(ComDCB.DCBlength, DWORD(28));
        QCOMPARE(ComDCB.BaudRate, DWORD(1000000));
        // Comparing the flags as one word catches a flag wrongly set as well as one missing.
        QCOMPARE(DcbFlagWord(ComDCB), 0x1005u);
        QCOMPARE(int(ComDCB.ByteSize), 8);
        QCOMPARE(int(ComDCB.Parity), NOPARITY);
        QCOMPARE(int(ComDCB.StopBits), ONESTOPBIT);
        // By the Win32 rules the total time for a read is multiplier times bytes plus constant:
        // 100 bytes get 1 * 100 + 10 = 110 ms. A write of 8192 bytes gets 8192 ms, as its constant
        // is 0.
        QCOMPARE(ComTimeouts.ReadIntervalTimeout, DWORD(10));
        QCOMPARE(ComTimeouts.ReadTotalTimeoutMultiplier, DWORD(1));
        QCOMPARE(ComTimeouts.ReadTotalTimeoutConstant, DWORD(10));
        QCOMPARE(ComTimeouts.WriteTotalTimeoutMultiplier, DWORD(1));
        QCOMPARE(ComTimeouts.WriteTotalTimeoutConstant, DWORD(0));
        QCOMPARE(ComInQueueSize, 65536);
        QCOMPARE(ComOutQueueSize, 65536);
        QCOMPARE(DefaultBaudRate, 1000000);
    }

    void portsFoundSelectsTheFirst() {
        DeviceTree devs({"ttyV0", "ttyV1", "ttyUSB9"});
        TFormMain w;
        // The expected names and their order come from the device tree, so the test does not
        // assume how the ports are sorted.
        const QStringList listed = devs.listed();
        QCOMPARE(w.ComboBoxCom->count(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w.ComboBoxCom->itemText(i), listed[i]);
        QCOMPARE(w.ComboBoxCom->currentIndex(), 0);
        QCOMPARE(QString::fromStdString(ComName), listed[0]);
        QCOMPARE(w.StatusBar->panelText(0), listed[0]);
        QCOMPARE(w.StatusBar->panelText(1), "Выбран " + listed[0] + ".");
        QCOMPARE(w.ComboBoxCom->currentText(), listed[0]);
    }

    void noPortsSaysSo() {
        DeviceTree devs;
        TFormMain w;
        QCOMPARE(w.ComboBoxCom->count(), 0);
        QCOMPARE(w.ComboBoxCom->currentIndex(), -1);
        // The name must really be emptied, since ComName still holds a port from an earlier
        // window.
        QCOMPARE(ComName, std::string());
        QCOMPARE(w.StatusBar->panelText(0), QString("COM?"));
        QCOMPARE(w.StatusBar->panelText(1), QString("Не выбран COM порт!"));
    }

    void userPickTakesThePortAndRescanRefills() {
        DeviceTree devs({"ttyV0", "ttyV1"});
        TFormMain w;
        const QStringList listed = devs.listed();
        // The user's pick fires the change event; the list does so only for the user.
        w.ComboBoxCom->setCurrentIndex(1);
        // Setting the index from code does not emit activated, so ComName still names the first
        // port until the signal is sent by hand.
        QCOMPARE(QString::fromStdString(ComName), listed[0]);
        emit w.ComboBoxCom->activated(1);
        QCOMPARE(QString::fromStdString(ComName), listed[1]);
        QCOMPARE(w.StatusBar->panelText(1), "Выбран " + listed[1] + ".");

        // Typed text is never a port name: the selected entry still decides.
        QTest::keyClicks(w.ComboBoxCom->lineEdit(), "X");
        QCOMPARE(QString::fromStdString(ComName), listed[1]);

        devs.add("ttyV2");
        QTest::mouseClick(w.ButtonRescan, Qt::LeftButton);
        QCOMPARE(w.ComboBoxCom->count(), 3);
        // A rescan does not keep the user's pick: the selection goes from entry 1 back to entry 0,
        // and ComName with it.
        QCOMPARE(w.ComboBoxCom->currentIndex(), 0);
        QCOMPARE(QString::fromStdString(ComName), devs.listed()[0]);
    }

    void resizingKeepsTheLogOnTheRight() {
        DeviceTree devs;
        TFormMain w;
        w.show();
        w.resize(700, 500);
        QCoreApplication::processEvents();
        // The log keeps its width of 302 and moves right to x 398; its height becomes 481, all
        // that the status bar leaves.
        QCOMPARE(w.Memo->geometry(), QRect(700 - 302, 0, 302, 500 - 19));
        QCOMPARE(w.StatusBar->geometry(), QRect(0, 500 - 19, 700, 19));
        QCOMPARE(w.GroupBox1->geometry(), QRect(8, 8, 161, 113));
        QCOMPARE(w.GroupBoxTest->geometry(), QRect(8, 240, 161, 65));
    }

    void escapingErrorShowsTheBoxAndTheProgramGoesOn() {
        DeviceTree devs;
        TFormMain w;
        bool nextEventRan = false;
        // The exception is thrown from a timer callback, so it leaves through the event loop and
        // not through this function. Both timers must be armed before CatchBox, which waits for
        // the box.
        QTimer::singleShot(0, [] { throw std::runtime_error("Something broke"); });
        QTimer::singleShot(5, [&] { nextEventRan = true; });
        const auto box = CatchBox();
        QVERIFY(box.has_value());
        QCOMPARE(box->title, QString("Zembrak Tester"));
        // The box adds the full stop that the exception's text lacks.
        QCOMPARE(box->text, QString("Something broke."));
        QCOMPARE(box->icon, QMessageBox::Critical);
        QCOMPARE(box->buttons, QStringList{"OK"});
        QTRY_VERIFY(nextEventRan);
    }

    void failingDeviceQueryInAClickIsReported() {
        DeviceTree devs({"ttyV0"});
        TFormMain w;
        // The root changes only after the window is up, so start-up succeeds and just the later
        // rescan meets a missing directory.
        platform::SetDeviceRoot((devs.dir.path() + "/gone").toStdString());
        // The click is queued so that its handler fails while CatchBox is waiting. A direct click
        // would run the handler before anything waited for the box.
        QTimer::singleShot(0, [&] { QTest::mouseClick(w.ButtonRescan, Qt::LeftButton); });
        const auto box = CatchBox();
        QVERIFY(box.has_value());
        // This message already ends with a full stop, and no second one is added.
        QCOMPARE(box->text, QString("The system cannot find the file specified."));
        // The list was cleared before the query failed; the name and the status stay.
        QCOMPARE(w.ComboBoxCom->count(), 0);
        QCOMPARE(ComName, std::string("ttyV0"));
        QCOMPARE(w.StatusBar->panelText(0), QString("ttyV0"));
    }

    void failingStartUpStillShowsTheWindow() {
        QTemporaryDir empty;
        platform::SetDeviceRoot((empty.path() + "/none").toStdString());
        // A known name lets the test see that a failed start-up leaves ComName alone.
        ComName = "COM1";
        TFormMain w;
        w.show();
        const auto box = CatchBox();
        QVERIFY(box.has_value());
        QCOMPARE(box->title, QString("Zembrak Tester"));
        QVERIFY(w.isVisible());
        QCOMPARE(ComName, std::string("COM1"));
        // The panel stays blank here, unlike the "COM?" shown when the query succeeds but finds no
        // ports.
        QCOMPARE(w.StatusBar->panelText(0), QString());
        // The root is global and must not go on pointing into the temporary directory, which is
        // removed when this test ends.
        platform::SetDeviceRoot("/");
    }
};

// The tests need a TApplication, set up before any window, because the error box for escaping
// exceptions is part of what they check, including its title.
int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TApplication::SetTitle(QStringLiteral("Zembrak Tester"));
    TestMainWindow t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_main_window.moc"
