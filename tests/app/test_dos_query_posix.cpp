// The Linux DOS device query over fake /dev and /sys trees.
#include "platform/serial/device_root_posix.h"
#include "platform/win32_api.h"
#include "support/pty_pair.h"

#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

// A throwaway root folder in which a test lays out its own dev/ and sys/, each path given relative
// to it. A test fills the tree, hands root() to platform::SetDeviceRoot, calls QueryDosDeviceA and
// compares what Split reads from the buffer with what inDevOrder finds in dev/. The folder goes
// when the test function returns.
struct FakeTree {
    QTemporaryDir dir;
    std::string root() const { return dir.path().toStdString(); }
    void mkdirs(const std::string& rel) const {
        // Byte for byte: names that are not UTF-8 must reach the file system unchanged.
        std::filesystem::create_directories(root() + "/" + rel);
    }
    // The stream creates no folders, so mkdirs has to make the parent first. With no text the file
    // is still created, empty.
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
        // A null type leaves the file out altogether, which is a different case from a type of
        // "0".
        if (type) file("sys/class/tty/" + name + "/type", type);
    }
    // The wanted names in the order the query walks dev/, which is the directory's own.
    std::vector<std::string> inDevOrder(const std::vector<std::string>& wanted) const {
        std::vector<std::string> names;
        // readdir promises no sorting, so a test cannot spell out the order it expects. A wanted
        // name with no entry in dev/ drops out of the expectation too, so a test has to create
        // each name it asks for.
        DIR* d = opendir((root() + "/dev").c_str());
        while (const dirent* e = readdir(d))
            if (std::find(wanted.begin(), wanted.end(), e->d_name) != wanted.end())
                names.push_back(e->d_name);
        closedir(d);
        return names;
    }
};

// Takes apart a list in which each name ends in a NUL and an empty name ends the whole. For
// "ttyUSB0\0\0" with count 9 the NUL is found at 7, pos becomes 8, and the NUL there ends the loop
// with one name.
std::vector<std::string> Split(const char* buf, DWORD count) {
    std::vector<std::string> names;
    // The length is given because a string made from buf alone would stop at the first name's NUL.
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
    // Qt Test runs this after each test function and data row, failed ones included, so no test
    // inherits another's root.
    void cleanup() { platform::SetDeviceRoot("/"); }

    void listsSerialPortsOnly() {
        FakeTree t;
        t.mkdirs("dev/pts");
        for (const char* n : {"ttyUSB0", "ttyS0", "ttyS1", "ttyACM0", "tty", "tty0", "tty63",
                              "console", "ptmx", "null", "ttyV9real"})
            t.file(std::string("dev/") + n);
        // USB ports have a device entry but no type file here, and must be listed without one.
        t.sysTty("ttyUSB0", true);
        t.sysTty("ttyACM0", true);
        t.sysTty("ttyS0", true, "4"); // a UART answers
        t.sysTty("ttyS1", true, "0"); // registered, nothing behind it
        t.sysTty("tty", false);
        t.sysTty("tty0", false);
        t.sysTty("tty63", false);
        t.sysTty("console", false);
        // Lives to the end of the test, so the link in dev/ still has a device to reach when the
        // query runs.
        zt::test::OpenPty pty;
        QVERIFY(pty.ok());
        t.link(pty.slavePath(), "dev/ttyV0"); // as socat makes them
        platform::SetDeviceRoot(t.root());

        char buf[4096];
        // Cleared first, so that the check below sees only what the query itself sets.
        SetLastError(ERROR_SUCCESS);
        const DWORD count = QueryDosDeviceA(nullptr, buf, sizeof buf);
        QVERIFY(count > 0);
        QCOMPARE(GetLastError(), DWORD(ERROR_SUCCESS));
        // The count takes in both closing NULs: the last name's own and the one that ends the
        // list.
        QCOMPARE(buf[count - 1], '\0');
        QCOMPARE(buf[count - 2], '\0');
        QCOMPARE(Split(buf, count), t.inDevOrder({"ttyUSB0", "ttyACM0", "ttyS0", "ttyV0"}));
    }

    // A link is a virtual port when the device it reaches is a pseudo-terminal slave,
    // whatever its target's text looks like.
    void linksAreVirtualPortsOnlyWhenTheyReachAPty() {
        FakeTree t;
        t.mkdirs("dev");
        // These three folders give a FIFO, a directory and a plain file paths ending in pts/ and a
        // number, so that only the kind of the target tells them from a pty slave.
        t.mkdirs("fifo/pts");
        t.mkdirs("dir/pts/4");
        t.mkdirs("files/pts");
        t.file("files/pts/5");
        QVERIFY(mkfifo((t.root() + "/fifo/pts/3").c_str(), 0600) == 0);
        zt::test::OpenPty pty;
        QVERIFY(pty.ok());
        // The same pty reached by a relative target, up from the fake dev/ to the real root.
        std::string up;
        // One step up for each slash: "/tmp/x/dev" has three, giving "../../../", which leads from
        // dev/ to the real root. The target's own leading slash is cut off below to follow it.
        for (char c : t.root() + "/dev")
            if (c == '/') up += "../";
        t.link(pty.slavePath(), "dev/ttyPtyAbsolute");
        t.link(up + pty.slavePath().substr(1), "dev/ttyPtyRelative");
        t.link("ttyPtyAbsolute", "dev/ttyPtyChain");
        t.link("/nonexistent/dev/pts/7", "dev/ttyDangling");
        t.link("pts/99999", "dev/ttyDanglingRelative");
        // Null and ptmx are character devices like a pty slave, so being one is not enough to be
        // listed.
        t.link("/dev/null", "dev/ttyNull");
        t.link("/dev/ptmx", "dev/ttyPtmx");
        t.link(t.root() + "/fifo/pts/3", "dev/ttyFifo");
        t.link(t.root() + "/dir/pts/4", "dev/ttyDir");
        t.link(t.root() + "/files/pts/5", "dev/ttyFile");
        platform::SetDeviceRoot(t.root());

        char buf[4096];
        const DWORD count = QueryDosDeviceA(nullptr, buf, sizeof buf);
        QVERIFY(count > 0);
        QCOMPARE(Split(buf, count),
                 t.inDevOrder({"ttyPtyAbsolute", "ttyPtyRelative", "ttyPtyChain"}));
    }

    // The kernel writes its messages to its console and a login may run there.
    void activeConsolesAreLeftOut_data() {
        QTest::addColumn<QString>("active");
        QTest::addColumn<QStringList>("listed");
        // The newline ends the file as in sysfs; the name before it must still match.
        QTest::newRow("serial console") << "ttyS0\n" << QStringList{"ttyS1", "ttyUSB0"};
        QTest::newRow("two consoles") << "tty0 ttyUSB0\n" << QStringList{"ttyS0", "ttyS1"};
        QTest::newRow("virtual console only") << "tty0\n"
                                              << QStringList{"ttyS0", "ttyS1", "ttyUSB0"};
        // A null QString, unlike an empty one, tells the test to create no active file.
        QTest::newRow("no console file") << QString() << QStringList{"ttyS0", "ttyS1", "ttyUSB0"};
    }
    void activeConsolesAreLeftOut() {
        FakeTree t;
        t.mkdirs("dev");
        for (const char* n : {"ttyS0", "ttyS1", "ttyUSB0", "tty0"}) {
            t.file(std::string("dev/") + n);
            // All but tty0 get a device entry and a working UART type, so only the active file can
            // take them off the list.
            t.sysTty(n, std::string(n) != "tty0", "4");
        }
        QFETCH(QString, active);
        if (!active.isNull()) {
            t.mkdirs("sys/class/tty/console");
            t.file("sys/class/tty/console/active", active.toStdString());
        }
        platform::SetDeviceRoot(t.root());

        char buf[4096];
        const DWORD count = QueryDosDeviceA(nullptr, buf, sizeof buf);
        QVERIFY(count > 0);
        QFETCH(QStringList, listed);
        std::vector<std::string> names;
        for (const QString& n : listed)
            names.push_back(n.toStdString());
        QCOMPARE(Split(buf, count), t.inDevOrder(names));
    }

    // A name the window cannot carry unchanged as UTF-8 text is left out, not listed altered.
    void namesThatAreNotUtf8AreLeftOut() {
        FakeTree t;
        t.mkdirs("dev");
        // Two-byte and four-byte sequences: valid names beyond ASCII must come through unchanged.
        const std::vector<std::string> good = {"ttyUSB0", "ttyUSB\xc3\xa9",
                                               "ttyUSB\xf0\x9f\x94\x8c"};
        const std::vector<std::string> bad = {"ttyUSB\xff",              // never in UTF-8
                                              "ttyUSB\xe9",              // Latin-1
                                              "ttyUSB\xc3",              // cut short
                                              "ttyUSB\xc0\xaf",          // overlong
                                              "ttyUSB\xed\xa0\x80",      // a UTF-16 surrogate
                                              "ttyUSB\xf4\x90\x80\x80"}; // beyond U+10FFFF
        for (const auto& n : good) {
            t.file("dev/" + n);
            t.sysTty(n, true);
        }
        // Set up exactly like the good names, so that the encoding alone can leave them out.
        for (const auto& n : bad) {
            t.file("dev/" + n);
            t.sysTty(n, true);
        }
        platform::SetDeviceRoot(t.root());

        char buf[4096];
        const DWORD count = QueryDosDeviceA(nullptr, buf, sizeof buf);
        QVERIFY(count > 0);
        QCOMPARE(Split(buf, count), t.inDevOrder(good));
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
        // Eight characters hold the name and its NUL but not the NUL that ends the list; nine,
        // below, is an exact fit.
        QCOMPARE(QueryDosDeviceA(nullptr, buf, 8), DWORD(0));
        QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        SetLastError(ERROR_SUCCESS);
        QCOMPARE(QueryDosDeviceA(nullptr, buf, 9), DWORD(9));
        QCOMPARE(std::string(buf, 9), std::string("ttyUSB0\0\0", 9));
    }

    // An empty list is a success of one character, the closing NUL, while a count of 0 means
    // failure.
    void noPortsGiveAnEmptyList() {
        FakeTree t;
        t.mkdirs("dev");
        t.file("dev/tty0");
        platform::SetDeviceRoot(t.root());
        // Starts non-zero, so the NUL checked below must have been written by the query.
        char buf[8] = {1, 1, 1};
        QCOMPARE(QueryDosDeviceA(nullptr, buf, sizeof buf), DWORD(1));
        QCOMPARE(buf[0], '\0');
    }

    void missingDevDirectoryFails() {
        FakeTree t;
        // This root is never created, so there is no dev/ to read: an error, unlike a dev/ without
        // ports.
        platform::SetDeviceRoot(t.root() + "/nowhere");
        char buf[64];
        SetLastError(ERROR_SUCCESS);
        QCOMPARE(QueryDosDeviceA(nullptr, buf, sizeof buf), DWORD(0));
        QCOMPARE(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    }
};

// Runs the tests without an application object, as none of them needs an event loop.
QTEST_APPLESS_MAIN(TestDosQueryPosix)
#include "test_dos_query_posix.moc"
