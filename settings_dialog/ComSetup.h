// The modal "Com setup" dialog that edits the serial line settings. It only moves values
// between the shared settings and its controls; the caller applies them to the port.
#pragma once

#include "platform/win32_api.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class TComSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit TComSetupDlg(QWidget* parent = nullptr);

    // Shows dcb and the shared timeouts and queue sizes.
    void LoadFromDCB(const DCB& dcb);
    // Writes the choices into dcb and the shared timeouts and queue sizes. A box that does
    // not convert throws EConvertError; what was stored before it stays stored.
    void StoreToDCB(DCB& dcb);

    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QFrame* Bevel1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QComboBox* ComboBox1;
    QCheckBox* CheckBox1;
    QComboBox* ComboBox2;
    QComboBox* ComboBox3;
    QLabel* Label5;
    QLabel* Label6;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    QLineEdit* Edit3;
    QLabel* Label10;
    QLabel* Label11;
    QLabel* Label12;
    QLabel* Label13;
    QLabel* Label14;
    QCheckBox* CheckBox2;
    QComboBox* ComboBox4;
    QComboBox* ComboBox5;
    QCheckBox* CheckBox3;
    QComboBox* ComboBox6;
    QLabel* Label15;
    QLabel* Label16;
    QLineEdit* Edit4;
    QLineEdit* Edit5;
    QLabel* Label17;
    QLabel* Label18;
    QLabel* Label19;
    QLabel* Label20;
    QLineEdit* Edit6;
    QLineEdit* Edit7;
    QLabel* Label21;
    QLabel* Label22;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void OKBtnClick();
    void CheckBox1Click();
    void Edit1Change();
    void Edit2Change();
};

extern TComSetupDlg* ComSetupDlg;
