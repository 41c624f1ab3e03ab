// The window's status bar when a port refuses the user for lack of permission: the
// status text stays as it is for any failed open, its tooltip says why and what to do,
// and the next status text takes the tooltip away.
#include "serial/ComPort.h"
#include "support/pty_pair.h"
#include "support/qt/window_fixture.h"

#include <QComboBox>
#include <QPushButton>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {
std::unique_ptr<zt::test::OpenPty> gPty;
} // namespace

class TestWindowAccess : public QObject {
    Q_OBJECT
    std::unique_ptr<TFormMain> w;

    void openPort(const QString& name) {
        const int i = w->ComboBoxCom->findText(name);
        QVERIFY(i >= 0);
        w->ComboBoxCom->setCurrentIndex(i);
        emit w->ComboBoxCom->activated(i);
        QTest::mouseClick(w->ButtonOpen, Qt::LeftButton);
    }

private slots:
    void init() {
        platform::SetDeviceRoot(gPty->root());
        w = std::make_unique<TFormMain>();
        w->Timer2->stop();
    }
    void cleanup() {
        ComClose();
        w.reset();
        platform::SetDeviceRoot("/");
    }

    void refusedPortExplainsItselfInTheTooltip() {
        struct stat st {};
        QVERIFY(::stat(gPty->slavePath().c_str(), &st) == 0);
        const group* g = ::getgrgid(st.st_gid);
        const QString groupName = g ? QString(g->gr_name) : QString::number(st.st_gid);

        openPort("ttyP");
        QVERIFY(!ComOpened);
        QCOMPARE(w->StatusBar->panelText(0), QString("ttyP"));
        QCOMPARE(w->StatusBar->panelText(1), QString("Не открыть ttyP порт!"));
        QVERIFY(LogLines(*w).isEmpty());
        const QString tip = w->StatusBar->panelToolTip(1);
        QVERIFY2(tip.startsWith("/dev/ttyP: Permission denied."), qPrintable(tip));
        QVERIFY2(tip.contains("group " + groupName), qPrintable(tip));

        // Picking the port again writes a new status text.
        emit w->ComboBoxCom->activated(w->ComboBoxCom->currentIndex());
        QCOMPARE(w->StatusBar->panelText(1), QString("Выбран ttyP."));
        QVERIFY(w->StatusBar->panelToolTip(1).isEmpty());
    }

    void otherFailuresLeaveNoTooltip() {
        // The port vanishes between the listing and the press of "Open".
        QVERIFY(::unlink((gPty->root() + "/dev/ttyP").c_str()) == 0);
        openPort("ttyP");
        QVERIFY(gPty->linkAs("ttyP"));
        QCOMPARE(w->StatusBar->panelText(1), QString("Не открыть ttyP порт!"));
        QVERIFY(w->StatusBar->panelToolTip(1).isEmpty());
    }
};

int main(int argc, char** argv) {
    gPty = std::make_unique<zt::test::OpenPty>();
    if (!gPty->ok() || !gPty->linkAs("ttyP")) qFatal("no pty");
    if (::geteuid() == 0) {
        // Root passes any permission bits: set the device up as udev sets up a USB adapter,
        // then go on as an unprivileged user outside its group.
        const group* dialout = ::getgrnam("dialout");
        if (::chown(gPty->slavePath().c_str(), 0, dialout ? dialout->gr_gid : 20) != 0 ||
            ::chmod(gPty->slavePath().c_str(), 0660) != 0 ||
            // The user the test goes on as must be able to remove the device tree at the end.
            ::chown(gPty->root().c_str(), 65534, 65534) != 0 ||
            ::chown((gPty->root() + "/dev").c_str(), 65534, 65534) != 0 ||
            ::lchown((gPty->root() + "/dev/ttyP").c_str(), 65534, 65534) != 0 ||
            ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            qFatal("cannot drop to an unprivileged user");
        // Changing user makes the process undumpable, and LeakSanitizer's exit check,
        // which ptraces the process's threads, then fails.
        ::prctl(PR_SET_DUMPABLE, 1);
    } else if (::chmod(gPty->slavePath().c_str(), 0) != 0) {
        qFatal("cannot take the pty's permissions away");
    }
    TApplication app(argc, argv);
    TApplication::SetTitle(QStringLiteral("Zembrak Tester"));
    TestWindowAccess t;
    const int rc = QTest::qExec(&t, argc, argv);
    gPty.reset();
    return rc;
}
#include "test_window_access.moc"
