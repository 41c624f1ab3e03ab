/*
 * Runs the settings dialog through its real modal loop with simulated clicks and keys, and checks
 * what reaches the shared serial settings. The test runner calls init() before each test function
 * and each data row, so every run starts from the startup settings and a new dialog. A test loads
 * the dialog, queues its user actions with WhenModal, and only then calls exec(), which blocks
 * until those actions close the dialog. Accepting does not write the DCB by itself: the tests call
 * StoreToDCB after exec() returns.
 */
#include "serial/ComPort.h"
#include "settings_dialog/ComSetup.h"
#include "support/dcb_fixture.h"
#include "support/qt/modal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace {

enum class Press { Click, EnterInEdit, EnterInList };

void PressOk(TComSetupDlg* dlg, Press how) {
    switch (how) {
    case Press::Click:
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        break;
    // Return always goes to Edit3, whichever box holds the text under test, so the key has to
    // reach OK from a box that may itself be valid.
    case Press::EnterInEdit:
        QTest::keyClick(dlg->Edit3, Qt::Key_Return);
        break;
    case Press::EnterInList:
        QTest::keyClick(dlg->ComboBox1->lineEdit(), Qt::Key_Return);
        break;
    }
}

} // namespace

// Lets Press travel through the QVariant-based data table of okCheck; the macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Press)

class TestComSetupModal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void okRightAwayStoresSameValues();
    void okCheck_data();
    void okCheck();
    void closingWithoutOkStoresNothing_data();
    void closingWithoutOkStoresNothing();
    void undocumentedBaudSurvivesOk();
    void centredAtEveryShowing();

private:
    // Replaced by init(); the new dialog is constructed before the assignment destroys the old
    // one, so two exist for a moment.
    std::unique_ptr<TComSetupDlg> dlg;
};

// Runs once, before the first init(). okCheck expects this display name as the title of the
// message box.
void TestComSetupModal::initTestCase() {
    QApplication::setApplicationDisplayName(QStringLiteral("Zembrak Tester"));
}

void TestComSetupModal::init() {
    SetStartupSettings();
    dlg = std::make_unique<TComSetupDlg>();
}

void TestComSetupModal::okRightAwayStoresSameValues() {
    // Copies, because StoreToDCB writes into the same global that the dialog was loaded from.
    const DCB before = ComDCB;
    const COMMTIMEOUTS timeouts = ComTimeouts;
    dlg->LoadFromDCB(ComDCB);
    WhenModal<TComSetupDlg>(dlg.get(), [](TComSetupDlg* d) { d->OKBtn->click(); });
    QCOMPARE(dlg->exec(), int(QDialog::Accepted));
    dlg->StoreToDCB(ComDCB);
    QVERIFY(SameDcb(ComDCB, before));
    QCOMPARE(ComTimeouts.ReadIntervalTimeout, timeouts.ReadIntervalTimeout);
    QCOMPARE(ComTimeouts.ReadTotalTimeoutMultiplier, timeouts.ReadTotalTimeoutMultiplier);
    QCOMPARE(ComTimeouts.ReadTotalTimeoutConstant, timeouts.ReadTotalTimeoutConstant);
    QCOMPARE(ComTimeouts.WriteTotalTimeoutMultiplier, timeouts.WriteTotalTimeoutMultiplier);
    QCOMPARE(ComTimeouts.WriteTotalTimeoutConstant, timeouts.WriteTotalTimeoutConstant);
    QCOMPARE(ComInQueueSize, 65536);
    QCOMPARE(ComOutQueueSize, 65536);
}

void TestComSetupModal::okCheck_data() {
    QTest::addColumn<Press>("how");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("valid, click") << Press::Click << "Edit1"
                                  << "5" << true;
    QTest::newRow("valid, enter in edit") << Press::EnterInEdit << "Edit1"
                                          << "5" << true;
    QTest::newRow("valid, enter in list") << Press::EnterInList << "Edit1"
                                          << "5" << true;
    QTest::newRow("Edit1 empty") << Press::Click << "Edit1"
                                 << "" << false;
    // A sign without a digit is not a number, so it has to be refused just like an empty box.
    QTest::newRow("Edit1 lone sign") << Press::Click << "Edit1"
                                     << "-" << false;
    QTest::newRow("Edit2 letters") << Press::Click << "Edit2"
                                   << "abc" << false;
    QTest::newRow("Edit2 letters, enter") << Press::EnterInEdit << "Edit2"
                                          << "abc" << false;
    // 4294967295 is 2^32 - 1, the unsigned reading of a 32-bit -1. It lies above the signed
    // maximum of 2147483647, and the row expects it to be refused.
    QTest::newRow("Edit3 unsigned display of a negative") << Press::Click << "Edit3"
                                                          << "4294967295" << false;
    QTest::newRow("Edit3 letters, enter in list") << Press::EnterInList << "Edit3"
                                                  << "x" << false;
    // These boxes are only read by StoreToDCB, after the dialog has closed.
    QTest::newRow("Edit7 letters pass") << Press::Click << "Edit7"
                                        << "abc" << true;
    QTest::newRow("Edit4 letters pass") << Press::EnterInEdit << "Edit4"
                                        << "abc" << true;
}

// A timeout box that does not convert answers with a plain box and keeps the dialog open,
// with every entry as the user left it.
void TestComSetupModal::okCheck() {
    QFETCH(Press, how);
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    dlg->LoadFromDCB(ComDCB);
    dlg->findChild<QLineEdit*>(edit)->setText(text);
    dlg->ComboBox4->setEditText(QStringLiteral("Toggle"));

    ModalBoxSeen seen;
    bool openAfterBox = false;
    QStringList textsAfterBox;
    WhenModal<TComSetupDlg>(dlg.get(), [&](TComSetupDlg* d) {
        // Set up before OK is pressed, because a modal box opened by the press holds up PressOk
        // until something dismisses it.
        DismissMessageBox(d, seen);
        PressOk(d, how);
        // An accepted dialog is already hidden here, so the lambda stops. A refused one is still
        // open and needs the Cancel below, or exec() would never return.
        if (!d->isVisible()) return;
        openAfterBox = true;
        textsAfterBox << d->findChild<QLineEdit*>(edit)->text() << d->ComboBox4->currentText();
        d->CancelBtn->click();
    });
    const int result = dlg->exec();

    // With "abc" in Edit2 the box appears, the dialog stays open and Cancel ends it as Rejected;
    // with "5" in Edit1 no box appears and the result is Accepted.
    QCOMPARE(result, int(accepted ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(seen.shown, !accepted);
    QCOMPARE(openAfterBox, !accepted);
    if (!accepted) {
        QCOMPARE(seen.text, QString::fromUtf8("Должны быть числа"));
        QCOMPARE(seen.title, QStringLiteral("Zembrak Tester"));
        QCOMPARE(seen.icon, int(QMessageBox::NoIcon));
        QCOMPARE(seen.buttons, 1);
        QCOMPARE(textsAfterBox, QStringList({text, "Toggle"}));
    }
}

void TestComSetupModal::closingWithoutOkStoresNothing_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("Cancel") << "Cancel";
    QTest::newRow("Esc") << "Esc";
    QTest::newRow("close box") << "close";
}

void TestComSetupModal::closingWithoutOkStoresNothing() {
    QFETCH(QString, way);
    const DCB before = ComDCB;
    dlg->LoadFromDCB(ComDCB);
    WhenModal<TComSetupDlg>(dlg.get(), [way](TComSetupDlg* d) {
        d->ComboBox1->setCurrentIndex(0);
        d->CheckBox2->setChecked(false);
        d->Edit6->setText(QStringLiteral("99"));
        if (way == "Cancel")
            QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
        else if (way == "Esc")
            QTest::keyClick(d->Edit6, Qt::Key_Escape);
        else
            d->close();
    });
    QCOMPARE(dlg->exec(), int(QDialog::Rejected));
    QVERIFY(SameDcb(ComDCB, before));
    QCOMPARE(ComTimeouts.ReadIntervalTimeout, 10u);

    // Loading the same dialog again has to overwrite the abandoned edits, such as the 99 in Edit6,
    // with the stored values.
    dlg->LoadFromDCB(ComDCB);
    QCOMPARE(dlg->ComboBox1->currentText(), QStringLiteral("1000000"));
    QVERIFY(dlg->CheckBox2->isChecked());
    QCOMPARE(dlg->Edit6->text(), QStringLiteral("10"));
}

void TestComSetupModal::undocumentedBaudSurvivesOk() {
    // The list shows a text instead of a number for this rate, so storing must keep 4800 rather
    // than convert what is displayed.
    ComDCB.BaudRate = 4800;
    dlg->LoadFromDCB(ComDCB);
    QCOMPARE(dlg->ComboBox1->currentText(), QString::fromUtf8("не документирован"));
    WhenModal<TComSetupDlg>(dlg.get(), [](TComSetupDlg* d) { d->OKBtn->click(); });
    QCOMPARE(dlg->exec(), int(QDialog::Accepted));
    dlg->StoreToDCB(ComDCB);
    QCOMPARE(ComDCB.BaudRate, DWORD(4800));
}

void TestComSetupModal::centredAtEveryShowing() {
    const QPoint screenCentre = dlg->screen()->availableGeometry().center();
    for (int showing = 0; showing < 2; ++showing) {
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        const QPoint offset = dlg->frameGeometry().center() - screenCentre;
        // The limit is on |x| + |y|: an offset of 1,1 passes and 2,1 fails, which leaves room for
        // rounding of the centres.
        QVERIFY2(offset.manhattanLength() <= 2,
                 qPrintable(QString("off by %1,%2").arg(offset.x()).arg(offset.y())));
        dlg->hide();
        // Moves the hidden dialog to the corner, so the second pass succeeds only if showing it
        // centres it again.
        dlg->move(0, 0);
    }
}

QTEST_MAIN(TestComSetupModal)
#include "test_com_setup_modal.moc"
