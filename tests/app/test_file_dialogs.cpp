// The Throughput window's "Save report…": its dialog opens in the user's Documents, then in
// the folder last saved to, never in the working folder, which for a program started from
// the Start menu is its own folder under Program Files; and it leaves no state of Qt's file
// dialog in the user's settings where it found none. Qt keeps that state under its own
// organisation, QtProject, shared by every Qt program of the user (on Windows
// HKCU\Software\QtProject, elsewhere QtProject.conf), where no uninstaller can tell it from
// another program's. State that was there before, the user's or another program's, stays.
// On Linux the settings and Documents are folders of the suite's own; under Wine they are the
// build's prefix's.
#include "app/throughput_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QOperatingSystemVersion>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

const QString kQt = QStringLiteral("QtProject");

QString QtFile() {
    return QSettings(QSettings::UserScope, kQt).fileName();
}

// Whether anything of QtProject's is kept at all: its file, or its registry key.
bool QtStoreExists() {
    if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows)
        return QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat)
            .childGroups()
            .contains(kQt);
    return QFile::exists(QtFile());
}

void RemoveQtStore() {
    if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows)
        QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat)
            .remove(kQt);
    else
        QFile::remove(QtFile());
}

QString Canonical(const QString& folder) {
    return QDir(folder).canonicalPath();
}

// The window of a run with nothing measured yet: "Save report…" works in any state.
struct TWindow {
    TSideMeasure com, tcp;
    TRateHistory history;
    std::unique_ptr<TThroughputWindow> w;
    TWindow() {
        TThroughputSources sources;
        sources.com = &com;
        sources.tcp = &tcp;
        sources.history = &history;
        sources.comOpen = [] { return true; };
        sources.tcpOpen = [] { return true; };
        w = std::make_unique<TThroughputWindow>(sources);
        w->show();
    }
    // Clicks "Save report…" and answers its dialog from the dialog's own loop; false if no
    // dialog came.
    bool Save(const std::function<void(QFileDialog*)>& answer) {
        bool answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            poll.stop();
            answered = true;
            answer(dialog);
        });
        poll.start(10);
        w->ButtonSaveReport->click();
        return answered;
    }
};

void SaveAs(QFileDialog* dialog, const QString& path) {
    // selectFile moves the dialog to the path's folder but leaves the name field alone while
    // it has the focus, as it has when the dialog opens: the name is typed into it instead.
    dialog->selectFile(path);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(QFileInfo(path).fileName());
    // QFileDialog's accept() is protected; QDialog's reaches it.
    static_cast<QDialog*>(dialog)->accept();
}

} // namespace

class TestFileDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // On a Windows desktop this suite would meet the user's own registry.
        if (QtStoreExists()) QSKIP("QtProject's settings are there before the suite: not ours");
    }
    void cleanup() { RemoveQtStore(); }

    // First in this file: the folder last saved to lasts the run.
    void opensInDocumentsThenWhereTheLastReportWent() {
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY2(QDir(documents).exists(), qPrintable(documents));
        QTemporaryDir elsewhere;
        TWindow w;
        QString opened;
        const auto look = [&](QFileDialog* d) {
            opened = d->directory().absolutePath();
            d->reject();
        };
        QVERIFY(w.Save(look));
        QCOMPARE(Canonical(opened), Canonical(documents));
        QVERIFY(
            w.Save([&](QFileDialog* d) { SaveAs(d, elsewhere.filePath("zembrak-report.html")); }));
        QVERIFY(QFile::exists(elsewhere.filePath("zembrak-report.html")));
        QVERIFY(w.Save(look));
        QCOMPARE(Canonical(opened), Canonical(elsewhere.path()));
    }

    void leavesNoDialogStateWhereThereWasNone() {
        enum TBefore { Nothing, DialogState, OtherProgram };
        struct TCase {
            const char* what;
            TBefore before;
            bool save; // a file chosen and saved, or the dialog cancelled
        };
        const TCase cases[] = {
            {"nothing before, cancelled", Nothing, false},
            {"nothing before, saved", Nothing, true},
            {"the dialog's state before, kept", DialogState, false},
            {"another program's setting beside, kept", OtherProgram, true},
        };
        for (const TCase& c : cases) {
            RemoveQtStore();
            {
                QSettings qt(QSettings::UserScope, kQt);
                if (c.before == DialogState) qt.setValue("FileDialog/lastVisited", "file:///x");
                if (c.before == OtherProgram) qt.setValue("Other/key", 7);
            }
            QTemporaryDir dir;
            const QString path = dir.filePath("zembrak-report.html");
            TWindow w;
            QVERIFY2(w.Save([&](QFileDialog* d) {
                if (c.save)
                    SaveAs(d, path);
                else
                    d->reject();
            }),
                     c.what);
            QCOMPARE(QFile::exists(path), c.save);

            QSettings qt(QSettings::UserScope, kQt);
            qt.setFallbacksEnabled(false);
            switch (c.before) {
            case Nothing:
                QVERIFY2(!QtStoreExists(), c.what);
                break;
            case DialogState:
                QVERIFY2(qt.childGroups().contains("FileDialog"), c.what);
                break;
            case OtherProgram:
                QVERIFY2(!qt.childGroups().contains("FileDialog"), c.what);
                QCOMPARE(qt.value("Other/key").toInt(), 7);
                break;
            }
        }
    }
};

int main(int argc, char** argv) {
    // On Linux Qt's settings and the Documents folder are found under XDG_CONFIG_HOME: a
    // folder of the suite's own, named before anything reads it.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QDir(config.path()).mkdir("Documents");
    QFile dirs(config.filePath("user-dirs.dirs"));
    if (dirs.open(QIODevice::WriteOnly))
        dirs.write("XDG_DOCUMENTS_DIR=\"" + config.filePath("Documents").toLocal8Bit() + "\"\n");
    dirs.close();
    QApplication app(argc, argv);
    TestFileDialogs t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_file_dialogs.moc"
