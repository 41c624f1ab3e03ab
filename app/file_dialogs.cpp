#include "app/file_dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QOperatingSystemVersion>
#include <QSettings>
#include <QStandardPaths>

namespace {
// Qt's file dialog keeps its state (the folder last visited, its history, its view) in the
// settings of Qt's own organisation, whatever the application's names: on Windows the key
// HKCU\Software\QtProject\OrganizationDefaults\FileDialog, elsewhere QtProject.conf in the
// user's configuration folder. Every Qt program of the user shares it, so an uninstaller
// cannot tell whose it is, and the tester keeps no settings of its own. So a dialog that
// finds no such state leaves none behind.
const QString kQtOrganization = QStringLiteral("QtProject");
const QString kDialogGroup = QStringLiteral("FileDialog");

bool HasDialogState() {
    QSettings qt(QSettings::UserScope, kQtOrganization);
    // Not the system-wide defaults, which no dialog writes.
    qt.setFallbacksEnabled(false);
    return qt.childGroups().contains(kDialogGroup);
}

void RemoveDialogState() {
    QString store;
    {
        QSettings qt(QSettings::UserScope, kQtOrganization);
        qt.setFallbacksEnabled(false);
        qt.remove(kDialogGroup);
        qt.sync();
        if (!qt.allKeys().isEmpty()) return;
        store = qt.fileName();
    }
    if (QOperatingSystemVersion::currentType() != QOperatingSystemVersion::Windows) {
        QFile::remove(store);
        return;
    }
    // In the registry QSettings removes the group's key and leaves the emptied keys above it,
    // Software\QtProject\OrganizationDefaults; they go too unless another program keeps a value
    // under Software\QtProject.
    QSettings software(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat);
    software.beginGroup(kQtOrganization);
    const bool empty = software.allKeys().isEmpty();
    software.endGroup();
    if (empty) software.remove(kQtOrganization);
}
} // namespace

QString GetSaveFileNameLeavingNoState(QWidget* parent, const QString& caption, const QString& file,
                                      const QString& filter) {
    // A bare name would be offered in the working folder, and a program started from the
    // Start menu or the installer works in its own folder, under Program Files, where a user
    // cannot write.
    static QString lastFolder;
    QString offered = file;
    if (QFileInfo(file).isRelative()) {
        const QString folder =
            lastFolder.isEmpty()
                ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                : lastFolder;
        // A minimal system may have no Documents folder: the home folder then, never the
        // working one.
        offered = QDir(!folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath())
                      .filePath(file);
    }
    const bool had = HasDialogState();
    QString path = QFileDialog::getSaveFileName(parent, caption, offered, filter);
    if (!had) RemoveDialogState();
    if (!path.isEmpty()) lastFolder = QFileInfo(path).absolutePath();
    return path;
}
