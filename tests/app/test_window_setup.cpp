// The "Setup" button: confirmed settings reach an open port at once, and nothing else.
#include "platform/serial/termios2_posix.h"
#include "serial/ComPort.h"
#include "settings_dialog/ComSetup.h"
#include "support/pty_pair.h"
#include "support/qt/window_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <unistd.h>

#include <memory>

namespace {

// Answers the dialog from inside its own event loop once it is up.
void WhenDialogShows(const std::function<void(TComSetupDlg*)>& action) {
    auto* poller = new QTimer;
    poller->setInterval(5);
    QObject::connect(poller, &QTimer::timeout, [poller, action] {
        if (!ComSetupDlg->isVisible()) return;
        poller->stop();
        poller->deleteLater();
        action(ComSetupDlg);
    });
    poller->start();
}

// Keeps the event loop running until done() holds or a generous bound has passed.
bool PumpUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

uint32_t KernelRate(int fd) {
    platform::LineTermios t;
    if (platform::GetLineTermios(fd, t) != 0) return 0;
    return platform::LineBaud(t);
}

} // namespace

class TestWindowSetup : public QObject {
    Q_OBJECT
    std::unique_ptr<zt::test::OpenPty> pty;
    std::unique_ptr<TFormMain> w;

    // Two more blocks have gone out since at; the far end reads, so the queue stays short.
    bool sentSince(uint32_t at) {
        char buf[65536];
        while (::read(pty->master(), buf, sizeof buf) > 0) {
        }
        return w->comTxBytes() >= at + 2 * TestBlockBytes;
    }

private slots:
    void init() {
        pty = std::make_unique<zt::test::OpenPty>();
        QVERIFY(pty->ok() && pty->linkAs("ttyP"));
        platform::SetDeviceRoot(pty->root());
        w = std::make_unique<TFormMain>();
        ComSetupDlg = new TComSetupDlg(w.get());
        w->Timer2->stop();
        QCOMPARE(w->ComboBoxCom->currentText(), QString("ttyP"));
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QVERIFY(ComOpened);
        QCOMPARE(KernelRate(pty->slave()), 1000000u);
    }
    void cleanup() {
        ComClose();
        w.reset();
        ComSetupDlg = nullptr;
        pty.reset();
        platform::SetDeviceRoot("/");
    }

    void confirmedRateAndTimeoutsReachTheOpenPort() {
        WhenDialogShows([](TComSetupDlg* d) {
            d->ComboBox1->setCurrentIndex(d->ComboBox1->findText("1152000"));
            d->Edit6->setText("25");
            QTest::mouseClick(d->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(w->ButtonComSetup, Qt::LeftButton);
        QCOMPARE(ComDCB.BaudRate, DWORD(1152000));
        QCOMPARE(DefaultBaudRate, 1000000);
        QCOMPARE(KernelRate(pty->slave()), 1152000u);
        COMMTIMEOUTS applied{};
        QVERIFY(GetCommTimeouts(ComHandle, &applied));
        QCOMPARE(applied.ReadIntervalTimeout, DWORD(25));
        // The status keeps the rate of the last open until the next one.
        QCOMPARE(w->StatusBar->panelText(1), QString("ttyP открыт. 1000000 Baud."));
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QCOMPARE(w->StatusBar->panelText(1), QString("ttyP открыт. 1152000 Baud."));
        QCOMPARE(KernelRate(pty->slave()), 1152000u);
        ComDCB.BaudRate = 1000000;
    }

    void confirmedWhileClosedIsKeptForTheNextOpen() {
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QVERIFY(!ComOpened);
        const uint32_t closedRate = KernelRate(pty->slave());
        WhenDialogShows([](TComSetupDlg* d) {
            d->ComboBox1->setCurrentIndex(d->ComboBox1->findText("1152000"));
            QTest::mouseClick(d->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(w->ButtonComSetup, Qt::LeftButton);
        // Stored, and nothing is opened or applied while the port is closed.
        QCOMPARE(ComDCB.BaudRate, DWORD(1152000));
        QVERIFY(!ComOpened);
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
        QCOMPARE(KernelRate(pty->slave()), closedRate);
        QCOMPARE(w->StatusBar->panelText(1), QString("ttyP закрыт."));
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
        QVERIFY(ComOpened);
        QCOMPARE(KernelRate(pty->slave()), 1152000u);
        QCOMPARE(w->StatusBar->panelText(1), QString("ttyP открыт. 1152000 Baud."));
        ComDCB.BaudRate = 1000000;
    }

    // The serial timer keeps ticking inside the dialog's own event loop and inside the
    // error box's: the test goes on sending and counting while either is shown.
    void ticksGoOnUnderTheDialogAndTheErrorBox() {
        const COMMTIMEOUTS savedTimeouts = ComTimeouts;
        QTest::mouseClick(w->ButtonStartTest2, Qt::LeftButton);
        w->Timer2->start();
        bool grewUnderDialog = false;
        WhenDialogShows([this, &grewUnderDialog](TComSetupDlg* d) {
            const uint32_t at = w->comTxBytes();
            grewUnderDialog = PumpUntil([&] { return sentSince(at); });
            QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
        });
        QTest::mouseClick(w->ButtonComSetup, Qt::LeftButton);
        QVERIFY(grewUnderDialog);

        // A box that fails to convert ends the handler with the error box. The box runs its
        // own loop; a poller that ticks inside it waits there for the counts to grow.
        bool grewUnderBox = false;
        bool answered = false;
        QTimer poller;
        poller.setInterval(5);
        QObject::connect(&poller, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(top);
                if (!box || !box->isVisible()) continue;
                poller.stop();
                const uint32_t at = w->comTxBytes();
                grewUnderBox = PumpUntil([&] { return sentSince(at); });
                box->buttons().first()->click();
                answered = true;
                return;
            }
        });
        poller.start();
        WhenDialogShows([](TComSetupDlg* d) {
            d->Edit7->setText("abc");
            QTest::mouseClick(d->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(w->ButtonComSetup, Qt::LeftButton);
        QVERIFY(PumpUntil([&] { return answered; }));
        QVERIFY(grewUnderBox);
        w->Timer2->stop();
        ComTimeouts = savedTimeouts;
    }

    void cancelLeavesThePortAlone() {
        WhenDialogShows([](TComSetupDlg* d) {
            d->ComboBox1->setCurrentIndex(d->ComboBox1->findText("9600"));
            QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
        });
        QTest::mouseClick(w->ButtonComSetup, Qt::LeftButton);
        QCOMPARE(ComDCB.BaudRate, DWORD(1000000));
        QCOMPARE(KernelRate(pty->slave()), 1000000u);
    }

    void aBadBoxIsReportedAndThePortKeepsItsSettings() {
        const COMMTIMEOUTS savedTimeouts = ComTimeouts;
        WhenDialogShows([](TComSetupDlg* d) {
            d->ComboBox1->setCurrentIndex(d->ComboBox1->findText("115200"));
            d->Edit7->setText("abc");
            QTest::mouseClick(d->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(w->ButtonComSetup, Qt::LeftButton);
        // The error box comes from the event loop once the handler has given up.
        const auto box = CatchBox();
        QVERIFY(box.has_value());
        QCOMPARE(box->text, QString("'abc' is not a valid integer value."));
        QCOMPARE(box->title, QString("Zembrak Tester"));
        // Stored up to the failing box, but not applied to the open port.
        QCOMPARE(ComDCB.BaudRate, DWORD(115200));
        QCOMPARE(KernelRate(pty->slave()), 1000000u);
        QVERIFY(ComOpened);
        ComDCB.BaudRate = 1000000;
        ComTimeouts = savedTimeouts;
    }
};

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TApplication::SetTitle(QStringLiteral("Zembrak Tester"));
    TestWindowSetup t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_window_setup.moc"
