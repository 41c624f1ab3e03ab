/*
 * Builds a temporary device root of pty links for port discovery, checks received bytes against a
 * counting pattern, and answers message boxes from a polling timer. The device root is shared by
 * the whole process: a DeviceTree sets it when made and puts it back to "/" when destroyed, so two
 * should not be alive together.
 */
#include "support/qt/window_fixture.h"

#include <QElapsedTimer>

DeviceTree::DeviceTree(const QStringList& ptyLinks) {
    QDir().mkpath(dir.path() + "/dev");
    for (const QString& name : ptyLinks)
        add(name);
    platform::SetDeviceRoot(dir.path().toStdString());
}

void DeviceTree::add(const QString& name) {
    int master = -1, slave = -1;
    char target[128];
    if (openpty(&master, &slave, target, nullptr, nullptr) != 0) qFatal("openpty failed");
    // Both ends stay open until the destructor, since a closed master would leave the link without
    // a live terminal.
    fds.push_back(master);
    fds.push_back(slave);
    const QByteArray path = (dir.path() + "/dev/" + name).toUtf8();
    if (symlink(target, path.constData()) != 0) qFatal("symlink failed");
}

DeviceTree::~DeviceTree() {
    platform::SetDeviceRoot("/");
    for (int fd : fds)
        close(fd);
}

QStringList DeviceTree::listed() const {
    QStringList names;
    // QDir::System is needed because the links lead to character devices, which QDir::Files alone
    // leaves out.
    for (const QFileInfo& fi :
         QDir(dir.path() + "/dev").entryInfoList(QDir::System | QDir::Files, QDir::Unsorted))
        names << fi.fileName();
    return names;
}

bool IsCountingFrom(const std::string& bytes, uint32_t first, QString* why) {
    if (bytes.size() % 4 != 0) {
        *why = QString("length %1 is no whole number of words").arg(bytes.size());
        return false;
    }
    for (size_t i = 0; i < bytes.size() / 4; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * i);
        // Bytes 01 02 00 00 give 1 + 2 * 256 = 513; the top byte is widened first, as 0x80 << 24
        // does not fit an int.
        const uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        if (v != first + uint32_t(i)) {
            *why = QString("word %1 is %2, expected %3").arg(i).arg(v).arg(first + uint32_t(i));
            return false;
        }
    }
    return true;
}

QStringList LogLines(const TFormMain& w) {
    const QString text = w.Memo->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}

std::optional<SeenBox> CatchBox(int timeoutMs) {
    std::optional<SeenBox> seen;
    QTimer poller;
    poller.setInterval(5);
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (seen) return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            SeenBox s{box->windowTitle(), box->text(), box->icon(), {}};
            for (QAbstractButton* b : box->buttons())
                s.buttons << b->text();
            seen = s;
            // The record is stored before the click, which ends the box; a later tick then returns
            // early at the check on seen.
            box->buttons().first()->click();
            return;
        }
    });
    poller.start();
    QElapsedTimer t;
    t.start();
    while (!seen && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Let the box's own loop unwind before the caller goes on.
    QCoreApplication::processEvents();
    return seen;
}
