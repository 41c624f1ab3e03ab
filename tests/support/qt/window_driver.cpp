/*
 * Sends synthetic clicks and keystrokes to the window's widgets and reads the outcome back from
 * its captions, log and connection state; OpenSerial and ConnectTcp are built from Press, TypeInto
 * and PickPort.
 */
#include "support/qt/window_driver.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace zt::test {

QStringList WindowLog(const TFormMain& w) {
    const QString text = w.Memo->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}

QString CountersLine(uint32_t received, uint32_t sent) {
    return QString("BytesReceived:%1, BytesSent:%2").arg(received).arg(sent);
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QTest::qWait(10);
    // Asked once more, so a condition met during the last wait counts; done() must therefore bear
    // repeated calls.
    return done();
}

void Press(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

void TypeInto(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

bool PickPort(TFormMain& w, const QString& name) {
    const int i = w.ComboBoxCom->findText(name);
    if (i < 0) return false;
    w.ComboBoxCom->setCurrentIndex(i);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a user's choice, so it is
    // emitted here.
    emit w.ComboBoxCom->activated(i);
    return true;
}

bool OpenSerial(TFormMain& w, const QString& name) {
    if (!PickPort(w, name)) return false;
    Press(w.ButtonOpen);
    return w.ButtonOpen->text() == "Close";
}

bool ConnectTcp(TFormMain& w, int port) {
    TypeInto(w.EditHost, "127.0.0.1");
    TypeInto(w.EditPort, QString::number(port));
    Press(w.ButtonConnect);
    return w.tcpConnected();
}

} // namespace zt::test
