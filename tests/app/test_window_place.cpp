// The main window's first place: the design's position when the whole window fits on the
// screen there, otherwise moved just enough to fit.
#include "support/qt/window_fixture.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QScreen>

class TestWindowPlace : public QObject {
    Q_OBJECT
private slots:
    void fitOnScreenMovesOnlyWhatLiesOutside() {
        struct TCase {
            const char* what;
            QPoint client;
            QMargins frame;
            TScreenArea area;
            QPoint to;
        };
        // The window's 478x331 client area; the frame Windows 10 gives it at 100 %, and none
        // under Wine without a window manager, whose X window is the client area.
        const QSize size(478, 331);
        const QMargins windows(8, 31, 8, 8);
        const QMargins none;
        const TCase cases[] = {
            {"fits on 1280x1024: stays",
             {581, 181},
             windows,
             {{0, 0, 1280, 1024}, {}, 1},
             {581, 181}},
            {"flush with the right and bottom edges: stays",
             {794, 685},
             windows,
             {{0, 0, 1280, 1024}, {}, 1},
             {794, 685}},
            {"past the right edge of 1024x768: in by as much",
             {581, 181},
             windows,
             {{0, 0, 1024, 768}, {}, 1},
             {538, 181}},
            {"past the bottom, onto a task bar",
             {581, 700},
             windows,
             {{0, 0, 1280, 984}, {}, 1},
             {581, 645}},
            {"under panels on the left and at the top",
             {10, 5},
             windows,
             {{64, 27, 1216, 997}, {}, 1},
             {72, 58}},
            {"past the right edge of a second screen",
             {2400, 181},
             windows,
             {{1280, 0, 1366, 728}, {1280, 0}, 1},
             {2160, 181}},
            {"larger than the screen: its frame's top left corner on it",
             {100, 100},
             windows,
             {{0, 0, 400, 300}, {}, 1},
             {8, 31}},
            // 1024 of the window's pixels are 1280 of the screen's; flush with the edge, 546
            // and 478 would round to 683 and 598, a pixel past it.
            {"1280x1024 at 125 %: a pixel further than the window's pixels say",
             {581, 181},
             none,
             {{0, 0, 1024, 819}, {}, 1.25},
             {545, 181}},
            {"1280x1024 at 150 %", {581, 181}, none, {{0, 0, 853, 683}, {}, 1.5}, {374, 181}},
            {"1280x1024 at 150 % in Windows' frame",
             {581, 181},
             windows,
             {{0, 0, 853, 683}, {}, 1.5},
             {366, 181}},
            {"1920x1080 at 150 %: the design position fits",
             {581, 181},
             none,
             {{0, 0, 1280, 720}, {}, 1.5},
             {581, 181}},
        };
        for (const TCase& c : cases)
            QVERIFY2(FitOnScreen(QRect(c.client, size), c.frame, c.area) == c.to, c.what);
    }

    // The suite's screen is 1280x1024 at 144 dpi: Qt scales the window's position with its
    // size, and the screen is 853x683 of the window's pixels.
    void opensWholeOnAScreenAt150Percent() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect available = screen->availableGeometry();
        QCOMPARE(available, QRect(0, 0, 853, 683));
        DeviceTree devs({"ttyV0"});
        TFormMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect outer = w.frameGeometry();
        QVERIFY2(available.contains(outer),
                 qPrintable(QStringLiteral("the window's frame %1,%2 %3x%4")
                                .arg(outer.x())
                                .arg(outer.y())
                                .arg(outer.width())
                                .arg(outer.height())));
        // Moved left by as much as lay past the edge, give or take the pixel that rounding
        // into the screen's pixels takes; its height fits.
        QVERIFY2(available.right() - outer.right() <= 1,
                 qPrintable(QString::number(outer.right())));
        QCOMPARE(w.geometry().y(), 181);
        QCOMPARE(w.size(), QSize(478, 331));
        QCOMPARE(w.EditHost->geometry(), QRect(40, 16, 113, 21));
        QCOMPARE(w.GroupBoxTest->geometry(), QRect(8, 240, 161, 65));
    }
};

QTEST_MAIN(TestWindowPlace)
#include "test_window_place.moc"
