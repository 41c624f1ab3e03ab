#pragma once

#include <QString>

class QWidget;

// QFileDialog::getSaveFileName for a file name without a folder: offered in the folder last
// saved to during the run, at first in the user's Documents (the home folder where there is
// none); leaving none of Qt's file-dialog
// state in the user's settings when there was none before (app/file_dialogs.cpp says why).
QString GetSaveFileNameLeavingNoState(QWidget* parent, const QString& caption, const QString& file,
                                      const QString& filter);
