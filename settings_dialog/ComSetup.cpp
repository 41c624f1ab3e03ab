#include "settings_dialog/ComSetup.h"

TComSetupDlg* ComSetupDlg = nullptr;

TComSetupDlg::TComSetupDlg(QWidget* parent) : QDialog(parent) { setWindowTitle("Com setup"); }
void TComSetupDlg::LoadFromDCB(const DCB&) {}
void TComSetupDlg::StoreToDCB(DCB&) {}
