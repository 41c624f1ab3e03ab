#include "app/app_errors.h"
#include "app/main_window.h"
#include "settings_dialog/ComSetup.h"

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TApplication::SetTitle(QStringLiteral("Zembrak Tester"));
    QApplication::setApplicationName(QStringLiteral("Zembrak Tester"));
    // Lets Wayland desktops match the window to its installed menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.zembrak.Tester"));

    auto* form = new TFormMain;
    ComSetupDlg = new TComSetupDlg(form);
    form->show();
    const int rc = app.exec();
    delete form;
    return rc;
}
