// The modal "Com setup" dialog that edits the serial line settings.
#pragma once

#include "platform/win32_api.h"

#include <QDialog>

class TComSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit TComSetupDlg(QWidget* parent = nullptr);
    void LoadFromDCB(const DCB& dcb);
    void StoreToDCB(DCB& dcb);
};

extern TComSetupDlg* ComSetupDlg;
