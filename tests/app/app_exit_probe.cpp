// The program's own start-up and end around one pty port, with the window driven through
// its controls to leave the port in a given state when the window closes:
//
//   app_exit_probe running   port open, the COM tx test running, a peer reading
//   app_exit_probe stalled   port open, the COM tx test running, nobody reading
//   app_exit_probe hungup    port open and the test running when the far end goes away
//   app_exit_probe held      the open failed on settings the pty refuses (7 data bits)
//   app_exit_probe closed    opened and closed again
//
// It ends the way the program does, by closing the main window; the exit status is what
// the message loop gave. A step of its own that fails exits with 20 or more.
#include "app/app_errors.h"
#include "app/main_window.h"
#include "platform/serial/device_root_posix.h"
#include "serial/ComPort.h"
#include "settings_dialog/ComSetup.h"
#include "support/pty_pair.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

[[noreturn]] void Fail(int code, const char* what) {
    std::fprintf(stderr, "app_exit_probe: %s\n", what);
    std::fflush(stderr);
    std::_Exit(code);
}

// Reads whatever the port sends until the far end is closed.
void Drain(int master) {
    char buf[65536];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        ::poll(&p, 1, -1);
        if (::read(master, buf, sizeof buf) < 0 && errno != EAGAIN && errno != EINTR) return;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) Fail(20, "usage: app_exit_probe running|stalled|hungup|held|closed");
    const std::string state = argv[1];
    // Lives to the end of the process: the port is still open when main returns.
    static zt::test::OpenPty pty;
    if (!pty.ok() || !pty.linkAs("ttyV0")) Fail(21, "no pty");
    platform::SetDeviceRoot(pty.root());

    // As the program's main routine does.
    TApplication app(argc, argv);
    TApplication::SetTitle(QStringLiteral("Zembrak Tester"));
    QApplication::setApplicationName(QStringLiteral("Zembrak Tester"));
    auto* form = new TFormMain;
    ComSetupDlg = new TComSetupDlg(form);
    form->show();

    QTimer::singleShot(0, form, [&] {
        const int i = form->ComboBoxCom->findText(QStringLiteral("ttyV0"));
        if (i < 0) Fail(22, "port not listed");
        form->ComboBoxCom->setCurrentIndex(i);
        emit form->ComboBoxCom->activated(i);
        if (state == "held") ComDCB.ByteSize = 7;
        form->ButtonOpen->click();
        if (state == "held") {
            if (ComOpened || ComHandle == INVALID_HANDLE_VALUE) Fail(23, "port not held");
        } else {
            if (!ComOpened) Fail(24, "port not opened");
            form->ButtonStartTest2->click();
            if (!form->comTestOn()) Fail(25, "test not started");
        }
        if (state == "running") std::thread(Drain, pty.master()).detach();
        if (state == "hungup") pty.closeMaster();
        if (state == "closed") form->ButtonOpen->click();
        // A few serial timer ticks with the port in that state, then the window closes.
        QTimer::singleShot(450, form, [form] { form->close(); });
    });
    const int rc = app.exec();
    delete form;
    return rc;
}
