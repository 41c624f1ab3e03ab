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
            QRect frame, available;
            QPoint to;
        };
        // The window's 478x331 with a Windows frame of 8, 31, 8, 8 around it.
        const QSize outer(494, 370);
        const TCase cases[] = {
            {"fits on 1280x1024: stays", {{573, 150}, outer}, {0, 0, 1280, 1024}, {573, 150}},
            {"touching the right and bottom edges: stays",
             {{786, 654}, outer},
             {0, 0, 1280, 1024},
             {786, 654}},
            {"past the right edge of 1280x1024 at 150 %: in by as much",
             {{573, 150}, outer},
             {0, 0, 853, 683},
             {359, 150}},
            {"past the bottom, onto a task bar",
             {{573, 640}, outer},
             {0, 0, 1280, 984},
             {573, 614}},
            {"past the right and the bottom", {{900, 700}, outer}, {0, 0, 1280, 984}, {786, 614}},
            {"under panels on the left and at the top",
             {{10, 5}, outer},
             {64, 27, 1216, 997},
             {64, 27}},
            {"past the right edge of a second screen",
             {{2400, 181}, outer},
             {1280, 0, 1366, 728},
             {2152, 181}},
            {"larger than the screen: its top left corner in it",
             {100, 100, 900, 700},
             {0, 0, 800, 600},
             {0, 0}},
        };
        for (const TCase& c : cases)
            QVERIFY2(FitOnScreen(c.frame, c.available) == c.to, c.what);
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
        // Moved left by as much as lay past the edge, and no further; its height fits.
        QCOMPARE(outer.right(), available.right());
        QCOMPARE(w.geometry().y(), 181);
        QCOMPARE(w.size(), QSize(478, 331));
        QCOMPARE(w.EditHost->geometry(), QRect(40, 16, 113, 21));
        QCOMPARE(w.GroupBoxTest->geometry(), QRect(8, 240, 161, 65));
    }
};

QTEST_MAIN(TestWindowPlace)
#include "test_window_place.moc"
