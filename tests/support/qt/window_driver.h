// Drives the real window through its controls, the way a user does: picks the serial end in
// the port list, presses the buttons and types the host and port.
#pragma once

#include "app/main_window.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace zt::test {

inline QStringList WindowLog(const TFormMain& w) {
    const QString text = w.Memo->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}

inline QString CountersLine(uint32_t received, uint32_t sent) {
    return QString("BytesReceived:%1, BytesSent:%2").arg(received).arg(sent);
}

// Runs the event loop until done() holds or timeoutMs pass; answers done().
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QTest::qWait(10);
    return done();
}

inline void Press(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

inline void TypeInto(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// The user's pick in the port list: the entry becomes current and counts as a change.
inline bool PickPort(TFormMain& w, const QString& name) {
    const int i = w.ComboBoxCom->findText(name);
    if (i < 0) return false;
    w.ComboBoxCom->setCurrentIndex(i);
    emit w.ComboBoxCom->activated(i);
    return true;
}

inline bool OpenSerial(TFormMain& w, const QString& name) {
    if (!PickPort(w, name)) return false;
    Press(w.ButtonOpen);
    return w.ButtonOpen->text() == "Close";
}

// Connects on the loopback address only; the window's default host is a real device's.
inline bool ConnectTcp(TFormMain& w, int port) {
    TypeInto(w.EditHost, "127.0.0.1");
    TypeInto(w.EditPort, QString::number(port));
    Press(w.ButtonConnect);
    return w.tcpConnected();
}

} // namespace zt::test
