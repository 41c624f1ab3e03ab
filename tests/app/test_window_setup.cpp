// The "Setup" button: confirmed settings reach an open port at once, and nothing else.
#include "platform/termios2_posix.h"
#include "serial/ComPort.h"
#include "settings_dialog/ComSetup.h"
#include "support/PtyPair.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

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
