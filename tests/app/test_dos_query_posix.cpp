// The Linux DOS device query over fake /dev and /sys trees.
#include "platform/device_root.h"
#include "platform/win32_api.h"

#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>
#include <unistd.h>

#include <fstream>

namespace {

struct FakeTree {
    QTemporaryDir dir;
    std::string root() const { return dir.path().toStdString(); }
    void mkdirs(const std::string& rel) const {
        QDir().mkpath(QString::fromStdString(root() + "/" + rel));
    }
    void file(const std::string& rel, const std::string& text = {}) const {
        std::ofstream(root() + "/" + rel) << text;
    }
    void link(const std::string& target, const std::string& rel) const {
        QVERIFY(symlink(target.c_str(), (root() + "/" + rel).c_str()) == 0);
    }
    // A tty as sysfs shows it: a device link for real hardware, none for virtual ones.
    void sysTty(const std::string& name, bool hardware, const char* type = nullptr) const {
        mkdirs("sys/class/tty/" + name);
        if (hardware) mkdirs("sys/class/tty/" + name + "/device");
        if (type) file("sys/class/tty/" + name + "/type", type);
    }
    std::vector<std::string> devOrder() const {
        std::vector<std::string> names;
        DIR* d = opendir((root() + "/dev").c_str());
        while (const dirent* e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
        return names;
    }
};

std::vector<std::string> Split(const char* buf, DWORD count) {
    std::vector<std::string> names;
    std::string all(buf, count);
    size_t pos = 0;
    while (pos < all.size() && all[pos] != '\0') {
        size_t nul = all.find('\0', pos);
        names.push_back(all.substr(pos, nul - pos));
        pos = nul + 1;
    }
    return names;
}

} // namespace

class TestDosQueryPosix : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { platform::SetDeviceRoot("/"); }

    void listsSerialPortsOnly() {
        FakeTree t;
        t.mkdirs("dev/pts");
        for (const char* n : {"ttyUSB0", "ttyS0", "ttyS1", "ttyACM0", "tty", "tty0", "tty63",
                              "console", "ptmx", "null", "ttyV9real"})
            t.file(std::string("dev/") + n);
        t.sysTty("ttyUSB0", true);
        t.sysTty("ttyACM0", true);
        t.sysTty("ttyS0", true, "4"); // a UART answers
        t.sysTty("ttyS1", true, "0"); // registered, nothing behind it
        t.sysTty("tty", false);
        t.sysTty("tty0", false);
        t.sysTty("tty63", false);
        t.sysTty("console", false);
        t.link("/dev/pts/3", "dev/ttyV0");  // as socat makes them
        t.link("pts/4", "dev/ttyV1");       // relative form
        t.link("/dev/null", "dev/notapty"); // a link, but not to a pty
        t.link("/dev/pts/ptmx", "dev/ptmxlink");
        platform::SetDeviceRoot(t.root());

        char buf[4096];
        SetLastError(ERROR_SUCCESS);
        const DWORD count = QueryDosDeviceA(nullptr, buf, sizeof buf);
        QVERIFY(count > 0);
        QCOMPARE(GetLastError(), DWORD(ERROR_SUCCESS));
        QCOMPARE(buf[count - 1], '\0');
        QCOMPARE(buf[count - 2], '\0');

        std::vector<std::string> expected;
        const std::vector<std::string> wanted = {"ttyUSB0", "ttyACM0", "ttyS0", "ttyV0", "ttyV1"};
        for (const auto& n : t.devOrder())
            if (std::find(wanted.begin(), wanted.end(), n) != wanted.end()) expected.push_back(n);
        QCOMPARE(Split(buf, count), expected);
    }

    void tooSmallBufferAsksForMore() {
        FakeTree t;
        t.mkdirs("dev");
        t.file("dev/ttyUSB0");
        t.sysTty("ttyUSB0", true);
        platform::SetDeviceRoot(t.root());
        char buf[16];
        // "ttyUSB0\0\0" takes 9 characters.
        SetLastError(ERROR_SUCCESS);
        QCOMPARE(QueryDosDeviceA(nullptr, buf, 8), DWORD(0));
        QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        SetLastError(ERROR_SUCCESS);
        QCOMPARE(QueryDosDeviceA(nullptr, buf, 9), DWORD(9));
        QCOMPARE(std::string(buf, 9), std::string("ttyUSB0\0\0", 9));
    }

    void noPortsGiveAnEmptyList() {
        FakeTree t;
        t.mkdirs("dev");
        t.file("dev/tty0");
        platform::SetDeviceRoot(t.root());
        char buf[8] = {1, 1, 1};
        QCOMPARE(QueryDosDeviceA(nullptr, buf, sizeof buf), DWORD(1));
        QCOMPARE(buf[0], '\0');
    }

    void missingDevDirectoryFails() {
        FakeTree t;
        platform::SetDeviceRoot(t.root() + "/nowhere");
        char buf[64];
        SetLastError(ERROR_SUCCESS);
        QCOMPARE(QueryDosDeviceA(nullptr, buf, sizeof buf), DWORD(0));
        QCOMPARE(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    }
};

QTEST_APPLESS_MAIN(TestDosQueryPosix)
#include "test_dos_query_posix.moc"
