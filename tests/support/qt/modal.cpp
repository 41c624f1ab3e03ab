/*
 * Answers a message box from inside its own event loop, copying what it shows into seen, which
 * must outlive the wait.
 */
#include "support/qt/modal.h"

#include <QAbstractButton>
#include <QMessageBox>

void DismissMessageBox(QObject* context, ModalBoxSeen& seen) {
    WhenModal<QMessageBox>(context, [&seen](QMessageBox* box) {
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = int(box->buttons().size());
        box->buttons().value(0)->click();
    });
}
