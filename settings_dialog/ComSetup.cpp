#include "settings_dialog/ComSetup.h"

#include "platform/errors.h"
#include "serial/ComPort.h"
#include "settings_dialog/choice_tables.h"
#include "settings_dialog/combo_table.h"
#include "settings_dialog/int_convert.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

TComSetupDlg* ComSetupDlg = nullptr;

namespace {

constexpr uint32_t fBinaryBit = 1u << 0;
constexpr uint32_t fParityBit = 1u << 1;
constexpr uint32_t fOutxCtsFlowBit = 1u << 2;
constexpr uint32_t fOutxDsrFlowBit = 1u << 3;
constexpr int DtrControlShift = 4;
constexpr int RtsControlShift = 12;

uint32_t WithBit(uint32_t word, uint32_t bit, bool on) {
    return on ? word | bit : word & ~bit;
}

uint32_t WithField2(uint32_t word, int shift, uint32_t value) {
    return (word & ~(3u << shift)) | (value << shift);
}

int32_t EditToInt(const QLineEdit* edit) {
    return StrToInt(edit->text().toStdString());
}

bool Converts(const QLineEdit* edit) {
    try {
        EditToInt(edit);
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

// A zero multiplier would give a long transfer no more time than a short one; the box
// turns it into 1 as soon as it appears. Texts that do not convert yet are left alone so
// the user can go on typing.
void ZeroToOne(QLineEdit* edit) {
    try {
        if (EditToInt(edit) == 0) edit->setText(QStringLiteral("1"));
    } catch (const EConvertError&) {
    }
}

} // namespace

void TComSetupDlg::FormCreate() {
    FillComboFromTable(ComboBox1, BaudRateTable);
    FillComboFromTable(ComboBox2, DataBitsTable);
    FillComboFromTable(ComboBox3, StopBitsTable);
    FillComboFromTable(ComboBox6, ParityTable);
    FillComboFromTable(ComboBox4, RtsControlTable);
    FillComboFromTable(ComboBox5, DtrControlTable);
}

void TComSetupDlg::LoadFromDCB(const DCB& dcb) {
    const uint32_t flags = DcbFlagWord(dcb);
    SelectComboByDword(ComboBox1, BaudRateTable, dcb.BaudRate);
    SelectComboByDword(ComboBox2, DataBitsTable, dcb.ByteSize);
    SelectComboByDword(ComboBox3, StopBitsTable, dcb.StopBits);
    CheckBox1->setChecked(flags & fParityBit);
    CheckBox2->setChecked(flags & fOutxCtsFlowBit);
    CheckBox3->setChecked(flags & fOutxDsrFlowBit);
    // The click handler runs only when the tick changes; this covers the list's first
    // showing and any state left from before.
    ComboBox6->setVisible(CheckBox1->isChecked());
    SelectComboByDword(ComboBox6, ParityTable, dcb.Parity);
    SelectComboByDword(ComboBox4, RtsControlTable, (flags >> RtsControlShift) & 3);
    SelectComboByDword(ComboBox5, DtrControlTable, (flags >> DtrControlShift) & 3);
    Edit1->setText(QString::number(ComTimeouts.ReadTotalTimeoutMultiplier));
    Edit2->setText(QString::number(ComTimeouts.WriteTotalTimeoutMultiplier));
    Edit3->setText(QString::number(ComTimeouts.ReadTotalTimeoutConstant));
    Edit6->setText(QString::number(ComTimeouts.ReadIntervalTimeout));
    Edit7->setText(QString::number(ComTimeouts.WriteTotalTimeoutConstant));
    Edit4->setText(QString::number(ComInQueueSize));
    Edit5->setText(QString::number(ComOutQueueSize));
}

void TComSetupDlg::StoreToDCB(DCB& dcb) {
    uint32_t flags = DcbFlagWord(dcb) | fBinaryBit;
    uint32_t value = 0;
    if (ComboToDword(ComboBox1, BaudRateTable, value)) dcb.BaudRate = value;
    if (ComboToDword(ComboBox2, DataBitsTable, value)) dcb.ByteSize = BYTE(value & 0xFF);
    if (ComboToDword(ComboBox3, StopBitsTable, value)) dcb.StopBits = BYTE(value & 0xFF);
    flags = WithBit(flags, fParityBit, CheckBox1->isChecked());
    flags = WithBit(flags, fOutxCtsFlowBit, CheckBox2->isChecked());
    flags = WithBit(flags, fOutxDsrFlowBit, CheckBox3->isChecked());
    // Read even while hidden: unticking parity checking keeps the chosen scheme.
    if (ComboToDword(ComboBox6, ParityTable, value)) dcb.Parity = BYTE(value & 0xFF);
    if (ComboToDword(ComboBox4, RtsControlTable, value))
        flags = WithField2(flags, RtsControlShift, value);
    if (ComboToDword(ComboBox5, DtrControlTable, value))
        flags = WithField2(flags, DtrControlShift, value);
    SetDcbFlagWord(dcb, flags);

    // Each value is stored before the next box is read, so a box that fails keeps what the
    // boxes before it gave.
    ComTimeouts.ReadIntervalTimeout = DWORD(EditToInt(Edit6));
    ComTimeouts.ReadTotalTimeoutMultiplier = DWORD(EditToInt(Edit1));
    ComTimeouts.WriteTotalTimeoutMultiplier = DWORD(EditToInt(Edit2));
    ComTimeouts.ReadTotalTimeoutConstant = DWORD(EditToInt(Edit3));
    ComTimeouts.WriteTotalTimeoutConstant = DWORD(EditToInt(Edit7));
    ComInQueueSize = EditToInt(Edit4);
    ComOutQueueSize = EditToInt(Edit5);
}

void TComSetupDlg::OKBtnClick() {
    if (Converts(Edit1) && Converts(Edit2) && Converts(Edit3)) {
        accept();
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, qApp->applicationDisplayName(),
                    QString::fromUtf8("Должны быть числа"), QMessageBox::Ok, this);
    box.exec();
}

void TComSetupDlg::CheckBox1Click() {
    ComboBox6->setVisible(CheckBox1->isChecked());
}

void TComSetupDlg::Edit1Change() {
    ZeroToOne(Edit1);
}

void TComSetupDlg::Edit2Change() {
    ZeroToOne(Edit2);
}

void TComSetupDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    // Centred on the screen at every showing, also after the user moved it, and not over
    // the parent window as QDialog would place it.
    if (QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        const QSize outer = frameGeometry().size();
        move(area.center() - QPoint(outer.width() / 2, outer.height() / 2));
    }
    OKBtn->setFocus();
}
