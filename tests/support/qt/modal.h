// Drives modal windows from inside their own event loop, so that exec() returns.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

// Runs action on the modal window of type W as soon as one is on top. If none shows up,
// the top modal window is closed so that the test fails instead of hanging. Waiting ends
// when context is destroyed, so a helper left over cannot touch the next test's windows.
template <class W>
void WhenModal(QObject* context, std::function<void(W*)> action, int passesLeft = 500) {
    QTimer::singleShot(0, context, [context, action, passesLeft] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) return action(w);
        if (passesLeft > 0) return WhenModal<W>(context, action, passesLeft - 1);
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
}

// What a message box showed before it was dismissed with its first button.
struct ModalBoxSeen {
    bool shown = false;
    QString title, text;
    int icon = -1;
    int buttons = 0;
};
void DismissMessageBox(QObject* context, ModalBoxSeen& seen);
