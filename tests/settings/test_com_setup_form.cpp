/*
 * Checks the Com setup dialog as it is built, before any settings are loaded: window limits,
 * position and text of the controls, focus order, and the parity list that follows a check box.
 * Each test creates its own dialog, so nothing carries over from one to the next. The controls
 * test runs once per data row and finds its widget by object name. Tests that send keys or clicks
 * show the dialog first, because focus and input need a window on screen.
 */
#include "settings_dialog/ComSetup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

class TestComSetupForm : public QObject {
    Q_OBJECT
private slots:
    void window();
    void controls_data();
    void controls();
    void listsAreEditableAndKeepTheirItems();
    void tabOrder();
    void parityListFollowsCheckBox();
};

void TestComSetupForm::window() {
    TComSetupDlg dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Com setup"));
    // Equal minimum and maximum sizes are what keeps the window from being resized.
    QCOMPARE(dlg.minimumSize(), QSize(313, 444));
    QCOMPARE(dlg.maximumSize(), QSize(313, 444));
    QVERIFY(!(dlg.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(dlg.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(dlg.OKBtn->isDefault());
    QVERIFY(!dlg.CancelBtn->isDefault());
    // The lists show no text until LoadFromDCB selects something.
    for (QComboBox* combo : dlg.findChildren<QComboBox*>())
        QCOMPARE(combo->currentText(), QString());
}

void TestComSetupForm::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    // Adds one data row per control; the name is both the row's tag and the object name to look
    // up. The texts contain Cyrillic, so they are read as UTF-8, and controls without a text use
    // the empty default.
    auto row = [](const char* name, int x, int y, int w, int h, const char* text = "") {
        QTest::newRow(name) << QString::fromLatin1(name) << QRect(x, y, w, h)
                            << QString::fromUtf8(text);
    };
    row("Bevel1", 8, 8, 297, 393);
    row("Label1", 16, 20, 51, 13, "Baud Rate");
    row("ComboBox1", 80, 16, 145, 21);
    row("Label2", 16, 44, 26, 13, "Parity");
    row("CheckBox1", 80, 40, 17, 17);
    // This list starts hidden, but its geometry is already set, so the row holds without showing
    // the dialog.
    row("ComboBox6", 104, 40, 121, 21);
    row("Label3", 16, 68, 43, 13, "Date Bits");
    row("ComboBox2", 80, 64, 145, 21);
    row("Label4", 16, 92, 40, 13, "StopBite");
    row("ComboBox3", 80, 88, 145, 21);
    row("Label11", 16, 116, 22, 13, "RTS");
    row("ComboBox4", 80, 112, 145, 21);
    row("Label12", 16, 140, 21, 13, "CTS");
    row("CheckBox2", 80, 136, 97, 17);
    row("Label13", 16, 164, 23, 13, "DTR");
    row("ComboBox5", 80, 160, 145, 21);
    row("Label14", 16, 188, 23, 13, "DSR");
    row("CheckBox3", 80, 184, 97, 17);
    row("Label5", 16, 212, 145, 13, "Макс. ожидание при приеме");
    row("Edit1", 192, 208, 57, 21, "1");
    row("Label7", 256, 212, 42, 13, "мс/байт");
    row("Label6", 16, 236, 154, 13, "Макс. ожидание при передаче");
    row("Edit2", 192, 232, 57, 21, "1");
    row("Label8", 256, 236, 42, 13, "мс/байт");
    row("Label9", 16, 260, 165, 13, "Макс. доп. ожидание при чтении");
    row("Edit3", 192, 256, 57, 21, "0");
    row("Label10", 256, 260, 14, 13, "мс");
    row("Label19", 16, 284, 124, 13, "Макс. пауза при приеме");
    row("Edit6", 192, 280, 57, 21, "1");
    row("Label22", 256, 284, 14, 13, "мс");
    row("Label20", 16, 308, 157, 13, "Макс. доп. ожидание передачи");
    row("Edit7", 192, 304, 57, 21, "0");
    row("Label21", 256, 308, 14, 13, "мс");
    row("Label15", 16, 348, 120, 13, "Размер буфера приема");
    // This is the dialog's own initial text. A queue size from the shared settings appears here
    // only after LoadFromDCB.
    row("Edit4", 192, 344, 57, 21, "4096");
    row("Label17", 256, 348, 23, 13, "байт");
    row("Label16", 16, 372, 129, 13, "Размер буфера передачи");
    row("Edit5", 192, 368, 57, 21, "4096");
    row("Label18", 256, 372, 23, 13, "байт");
    row("OKBtn", 31, 412, 106, 25, "OK");
    row("CancelBtn", 167, 412, 106, 25, "Cancel");
}

void TestComSetupForm::controls() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    TComSetupDlg dlg;
    // geometry() is relative to the parent, so the expected coordinates only make sense for
    // widgets placed directly in the dialog.
    auto* widget = dlg.findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), geometry);
    // Push buttons and check boxes both go through QAbstractButton. A widget that is none of these
    // kinds must have a row with an empty text.
    if (auto* label = qobject_cast<QLabel*>(widget))
        QCOMPARE(label->text(), text);
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        QCOMPARE(edit->text(), text);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        QCOMPARE(button->text(), text);
    else
        QVERIFY(text.isEmpty());
}

// Typing into a list and pressing Enter must neither add an item nor complete the text.
void TestComSetupForm::listsAreEditableAndKeepTheirItems() {
    TComSetupDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QComboBox* combo = dlg.ComboBox4;
    QVERIFY(combo->isEditable());
    const int count = combo->count();
    combo->setFocus();
    // "en" matches the start of "Enable" apart from case, so a completer that ignores case would
    // extend it.
    QTest::keyClicks(combo->lineEdit(), "en");
    QCOMPARE(combo->currentText(), QStringLiteral("en"));
    // By default an editable QComboBox adds the typed text as a new item on Enter; the unchanged
    // count shows that this is switched off.
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    QCOMPARE(combo->count(), count);
}

// Tab walks the controls in their tab order, starting from the OK button.
void TestComSetupForm::tabOrder() {
    TComSetupDlg dlg;
    // Ticking the box shows ComboBox6. Tab skips hidden widgets, so the list would otherwise be
    // missing from the walk.
    dlg.CheckBox1->setChecked(true);
    dlg.show();
    // Keyboard focus needs an active window, so waiting for exposure alone would not be enough.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    // Eighteen different stops, then OKBtn again, which proves that the chain closes.
    const QStringList expected = {"OKBtn",     "CancelBtn", "ComboBox1", "CheckBox1", "ComboBox2",
                                  "ComboBox3", "Edit1",     "Edit2",     "Edit3",     "CheckBox2",
                                  "ComboBox4", "ComboBox5", "CheckBox3", "ComboBox6", "Edit4",
                                  "Edit5",     "Edit6",     "Edit7",     "OKBtn"};
    QStringList seen;
    for (int i = 0; i < expected.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        // An editable list's line edit takes the focus on the list's behalf.
        if (qobject_cast<QComboBox*>(focus->parentWidget())) focus = focus->parentWidget();
        seen << focus->objectName();
        // The key goes to the widget that really has the focus, not to the list that the local
        // variable may now name.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(seen, expected);
}

void TestComSetupForm::parityListFollowsCheckBox() {
    TComSetupDlg dlg;
    // Before the dialog is shown isVisible() is false for its children whatever their state, so
    // isHidden() is asked here and isVisible() only after show().
    QVERIFY(dlg.ComboBox6->isHidden());
    dlg.CheckBox1->setChecked(true);
    QVERIFY(!dlg.ComboBox6->isHidden());
    dlg.CheckBox1->setChecked(false);
    QVERIFY(dlg.ComboBox6->isHidden());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QTest::mouseClick(dlg.CheckBox1, Qt::LeftButton);
    QVERIFY(dlg.ComboBox6->isVisible());
    QTest::mouseClick(dlg.CheckBox1, Qt::LeftButton);
    QVERIFY(!dlg.ComboBox6->isVisible());
}

QTEST_MAIN(TestComSetupForm)
#include "test_com_setup_form.moc"
