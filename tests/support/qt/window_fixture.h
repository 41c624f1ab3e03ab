// Helpers for driving the real window in-process: a fake device tree for discovery, the
// log's lines, and catching the message boxes the program shows.
#pragma once

#include "app/app_errors.h"
#include "app/main_window.h"
#include "platform/serial/device_root_posix.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <pty.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

// A /dev with the given names as links to live ptys, so discovery finds them in a known
// order: a link counts as a port only while it reaches a real pseudo-terminal.
struct DeviceTree {
    QTemporaryDir dir;
    std::vector<int> fds;

    explicit DeviceTree(const QStringList& ptyLinks = {});
    ~DeviceTree();
    void add(const QString& name);
    QStringList listed() const;
};

// True when bytes are little-endian words counting up from first, with no gap.
bool IsCountingFrom(const std::string& bytes, uint32_t first, QString* why);

QStringList LogLines(const TFormMain& w);

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;
};

// Waits for the next message box, records what it shows and presses its first button.
// The box runs its own event loop, so it is answered from a timer that ticks inside it.
std::optional<SeenBox> CatchBox(int timeoutMs = 3000);
