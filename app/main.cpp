#include "app/app_errors.h"
#include "app/main_window.h"
#include "platform/process/host_system.h"
#include "settings_dialog/ComSetup.h"

int main(int argc, char** argv) {
    // Under Wine, Qt's GDI font engine measures a line of text with the text metrics Wine
    // gives its font, 46 pixels high for the 11-pixel dialog font whose own tables say 11. An
    // edit box centres its line by that height, so in the Host and Port edits and the COM box
    // the line starts above the box and nothing of it is drawn; labels, buttons and the log
    // lay out by the font's own height. Qt's FreeType engine measures by the font's tables.
    // Windows keeps its own engine, and a platform the user names wins.
    if (platform::RunningUnderWine() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
    TApplication app(argc, argv);
    TApplication::SetTitle(QStringLiteral("Zembrak Tester"));
    // Where Qt keeps a program's settings and files: on Windows the registry key
    // HKCU\Software\Zembrak\Zembrak Tester, which the uninstaller removes. The window's
    // title and the boxes' captions are set apart from these names.
    QApplication::setOrganizationName(QStringLiteral("Zembrak"));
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
