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

QStringList WindowLog(const TFormMain& w);

QString CountersLine(uint32_t received, uint32_t sent);

// Runs the event loop until done() holds or timeoutMs pass; answers done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

void Press(QAbstractButton* button);

void TypeInto(QLineEdit* edit, const QString& text);

// The user's pick in the port list: the entry becomes current and counts as a change.
bool PickPort(TFormMain& w, const QString& name);

bool OpenSerial(TFormMain& w, const QString& name);

// Connects on the loopback address only; the window's default host is a real device's.
bool ConnectTcp(TFormMain& w, int port);

struct BridgeRig;
// Opens the rig's serial end, connects to port (the bridge's own, or a proxy's in front of
// it) and waits until ser2net holds its device (POSIX, where the rig runs), so that no test byte is
// lost to the device's open. On failure why says what went wrong.
bool LinkToBridge(TFormMain& w, BridgeRig& rig, int port, QString* why);

} // namespace zt::test
