// Builds the dialog's controls: positions, texts, tab order and signal wiring.
#include "settings_dialog/ComSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The new widget gets its parent in the constructor, so Qt deletes it together with that parent
// and the returned pointer only borrows it. Coordinates are pixels inside the parent, with no
// layout to move or stretch them later.
template <class W> W* Place(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

// The caption is decoded as UTF-8 because the Russian texts take more than one byte per letter;
// the Latin-1 decoding used for object names would show a wrong character for each byte.
QLabel* MakeLabel(QWidget* parent, const char* name, int x, int y, int w, int h, const char* text) {
    auto* label = Place<QLabel>(parent, name, x, y, w, h);
    label->setText(QString::fromUtf8(text));
    return label;
}

// The list is editable so that a value missing from its table can still be typed; ComboToDword
// later reads the current text, chosen or typed, and not the index.
QComboBox* MakeList(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* combo = Place<QComboBox>(parent, name, x, y, w, h);
    combo->setEditable(true);
    // Qt would otherwise add a typed text to the items on Enter and complete typing from
    // the items; the lists must hold exactly their table and show exactly what was typed.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCompleter(nullptr);
    return combo;
}

// The edit fields share one size, 57 by 21. The starting text is set here, before the constructor
// connects signals, so it does not reach the change handlers.
QLineEdit* MakeEdit(QWidget* parent, const char* name, int x, int y, const char* text) {
    auto* edit = Place<QLineEdit>(parent, name, x, y, 57, 21);
    edit->setText(QString::fromLatin1(text));
    return edit;
}

} // namespace

TComSetupDlg::TComSetupDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("Com setup"));
    // Positions below are absolute, so the size cannot change without moving controls. The frame
    // spans x from 8 to 305, which leaves the same 8 pixels on the right of 313.
    setFixedSize(313, 444);
    // The label widths were laid out for an 11-pixel-high MS Sans Serif; where that face is
    // missing, a condensed face at this size still fits every text in its width.
    QFont small = font();
    small.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed")});
    small.setPixelSize(10);
    // Set on the dialog, the font is inherited by the child controls, which get none of their own
    // here.
    setFont(small);

    // Created in declaration order so that the focus chain starts at OKBtn.
    OKBtn = Place<QPushButton>(this, "OKBtn", 31, 412, 106, 25);
    OKBtn->setText(QStringLiteral("OK"));
    // Enter presses this button while the focus is in an edit field.
    OKBtn->setDefault(true);
    CancelBtn = Place<QPushButton>(this, "CancelBtn", 167, 412, 106, 25);
    CancelBtn->setText(QStringLiteral("Cancel"));
    // The frame is a sibling of the controls drawn inside it, not their parent, so their
    // coordinates count from the dialog's corner.
    Bevel1 = Place<QFrame>(this, "Bevel1", 8, 8, 297, 393);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Label1 = MakeLabel(this, "Label1", 16, 20, 51, 13, "Baud Rate");
    Label2 = MakeLabel(this, "Label2", 16, 44, 26, 13, "Parity");
    Label3 = MakeLabel(this, "Label3", 16, 68, 43, 13, "Date Bits");
    Label4 = MakeLabel(this, "Label4", 16, 92, 40, 13, "StopBite");
    // Fields stand 24 pixels apart, and a label sits 4 pixels below the top of its field: a
    // 13-pixel label centred on a 21-pixel field gives (21 - 13) / 2 = 4.
    ComboBox1 = MakeList(this, "ComboBox1", 80, 16, 145, 21);
    CheckBox1 = Place<QCheckBox>(this, "CheckBox1", 80, 40, 17, 17);
    ComboBox2 = MakeList(this, "ComboBox2", 80, 64, 145, 21);
    ComboBox3 = MakeList(this, "ComboBox3", 80, 88, 145, 21);
    Label5 = MakeLabel(this, "Label5", 16, 212, 145, 13, "Макс. ожидание при приеме");
    Label6 = MakeLabel(this, "Label6", 16, 236, 154, 13, "Макс. ожидание при передаче");
    Edit1 = MakeEdit(this, "Edit1", 192, 208, "1");
    Edit2 = MakeEdit(this, "Edit2", 192, 232, "1");
    Label7 = MakeLabel(this, "Label7", 256, 212, 42, 13, "мс/байт");
    Label8 = MakeLabel(this, "Label8", 256, 236, 42, 13, "мс/байт");
    Label9 = MakeLabel(this, "Label9", 16, 260, 165, 13, "Макс. доп. ожидание при чтении");
    Edit3 = MakeEdit(this, "Edit3", 192, 256, "0");
    Label10 = MakeLabel(this, "Label10", 256, 260, 14, 13, "мс");
    Label11 = MakeLabel(this, "Label11", 16, 116, 22, 13, "RTS");
    Label12 = MakeLabel(this, "Label12", 16, 140, 21, 13, "CTS");
    Label13 = MakeLabel(this, "Label13", 16, 164, 23, 13, "DTR");
    Label14 = MakeLabel(this, "Label14", 16, 188, 23, 13, "DSR");
    CheckBox2 = Place<QCheckBox>(this, "CheckBox2", 80, 136, 97, 17);
    ComboBox4 = MakeList(this, "ComboBox4", 80, 112, 145, 21);
    ComboBox5 = MakeList(this, "ComboBox5", 80, 160, 145, 21);
    CheckBox3 = Place<QCheckBox>(this, "CheckBox3", 80, 184, 97, 17);
    // Shares the row at y 40 with CheckBox1, which has no text and ends at x 97. Starting at 104
    // with width 121, the list ends at 225 like the other lists (80 + 145).
    ComboBox6 = MakeList(this, "ComboBox6", 104, 40, 121, 21);
    Label15 = MakeLabel(this, "Label15", 16, 348, 120, 13, "Размер буфера приема");
    Label16 = MakeLabel(this, "Label16", 16, 372, 129, 13, "Размер буфера передачи");
    Edit4 = MakeEdit(this, "Edit4", 192, 344, "4096");
    Edit5 = MakeEdit(this, "Edit5", 192, 368, "4096");
    Label17 = MakeLabel(this, "Label17", 256, 348, 23, 13, "байт");
    Label18 = MakeLabel(this, "Label18", 256, 372, 23, 13, "байт");
    Label19 = MakeLabel(this, "Label19", 16, 284, 124, 13, "Макс. пауза при приеме");
    Label20 = MakeLabel(this, "Label20", 16, 308, 157, 13, "Макс. доп. ожидание передачи");
    Edit6 = MakeEdit(this, "Edit6", 192, 280, "1");
    Edit7 = MakeEdit(this, "Edit7", 192, 304, "0");
    Label21 = MakeLabel(this, "Label21", 256, 308, 14, 13, "мс");
    Label22 = MakeLabel(this, "Label22", 256, 284, 14, 13, "мс");
    // As a sibling the frame must lie at the bottom of the stack, or it could cover the controls
    // and take their clicks.
    Bevel1->lower();

    // Focus follows this array and not the screen from top to bottom: Edit1 at y 208 comes before
    // CheckBox2 at y 136, and ComboBox6 comes long after the check box beside it.
    QWidget* tabOrder[] = {OKBtn,     CancelBtn, ComboBox1, CheckBox1, ComboBox2, ComboBox3,
                           Edit1,     Edit2,     Edit3,     CheckBox2, ComboBox4, ComboBox5,
                           CheckBox3, ComboBox6, Edit4,     Edit5,     Edit6,     Edit7};
    // Each call links one neighbouring pair, so the pairs must be set from front to back to form
    // one chain; 18 controls take 17 calls.
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(OKBtn, &QPushButton::clicked, this, &TComSetupDlg::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(CheckBox1, &QCheckBox::toggled, this, &TComSetupDlg::CheckBox1Click);
    // textChanged also fires when code sets a text, so a change that FormCreate makes to Edit1 or
    // Edit2 reaches these handlers too.
    connect(Edit1, &QLineEdit::textChanged, this, &TComSetupDlg::Edit1Change);
    connect(Edit2, &QLineEdit::textChanged, this, &TComSetupDlg::Edit2Change);

    // Runs only after the controls exist and their signals are connected.
    FormCreate();
    // toggled fires only on a change of state. A box that is still in its initial state has sent
    // nothing, so the handler is called once by hand.
    CheckBox1Click();
}
