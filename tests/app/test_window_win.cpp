// The real window on Windows, in-process, against the null-modem the Wine fixture provides:
// the port under test is COM5, its far end COM6. The POSIX suites fake a device tree with
// pty links, which Windows' discovery never reads; here discovery meets the system's own
// device table, and the bytes cross a real port.
#include "serial/ComPort.h"
#include "settings_dialog/ComSetup.h"
#include "support/com_pair_win.h"
#include "support/qt/modal.h"
#include "support/qt/window_driver.h"

#include <QtTest>

#include <cstdint>
#include <memory>
#include <string>

using namespace zt::test;

namespace {

QStringList Listed(const TFormMain& w) {
    QStringList names;
    for (int i = 0; i < w.ComboBoxCom->count(); ++i)
        names << w.ComboBoxCom->itemText(i);
    return names;
}

// True when bytes are little-endian words counting up by one from the first, as the COM tx
// test sends them.
bool Counting(const std::string& bytes) {
    if (bytes.size() < 8) return false;
    auto word = [&](size_t i) {
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b)
            v = v << 8 | uint8_t(bytes[i + size_t(b)]);
        return v;
    };
    for (size_t i = 4; i + 4 <= bytes.size(); i += 4)
        if (word(i) != word(i - 4) + 1) return false;
    return true;
}

} // namespace

class TestWindowWin : public QObject {
    Q_OBJECT
    std::unique_ptr<TFormMain> w;

private slots:
    void init() {
        UseStartupSettings();
        w = std::make_unique<TFormMain>();
        ComSetupDlg = new TComSetupDlg(w.get());
        w->show();
    }
    void cleanup() {
        w.reset();
        ComSetupDlg = nullptr;
    }

    void listsThePortAndRescanKeepsIt() {
        QVERIFY2(Listed(*w).contains(kPortUnderTest), qPrintable(Listed(*w).join(",")));
        Press(w->ButtonRescan);
        QVERIFY2(Listed(*w).contains(kPortUnderTest), qPrintable(Listed(*w).join(",")));
    }

    void opensAtTheStartupRateAndCloses() {
        QCOMPARE(ComDCB.BaudRate, DWORD(1000000));
        QVERIFY(OpenSerial(*w, kPortUnderTest));
        QVERIFY(ComOpened);
        Press(w->ButtonOpen);
        QVERIFY(!ComOpened);
        QCOMPARE(w->ButtonOpen->text(), QString("Open"));
    }

    void comTestReachesTheFarEndAndItsBytesAreCounted() {
        TFarEnd farEnd;
        QVERIFY(farEnd.Valid());
        QVERIFY(OpenSerial(*w, kPortUnderTest));
        Press(w->ButtonStartTest2);
        QVERIFY(w->comTestOn());
        std::string got;
        QVERIFY(WaitFor(
            [&] {
                got += farEnd.Read(4096);
                return got.size() >= 4096;
            },
            20000));
        Press(w->ButtonStartTest2);
        QVERIFY(!w->comTestOn());
        // The first word may have been cut by the far end's opening flush.
        const size_t start = got.size() % 4;
        QVERIFY(Counting(got.substr(start)));

        const uint32_t before = w->comRxBytes();
        QVERIFY(farEnd.Write(Pattern(1000, 7)));
        QVERIFY(WaitFor([&] { return w->comRxBytes() >= before + 1000; }, 20000));
        QCOMPARE(w->comRxBytes(), before + 1000);
        Press(w->ButtonOpen);
    }

    void setupOpensTheDialogAndCancelLeavesTheRate() {
        bool shown = false;
        WhenModal<TComSetupDlg>(this, [&](TComSetupDlg* d) {
            shown = true;
            Press(d->CancelBtn);
        });
        Press(w->ButtonComSetup);
        QVERIFY(shown);
        QCOMPARE(ComDCB.BaudRate, DWORD(1000000));
    }
};

QTEST_MAIN(TestWindowWin)
#include "test_window_win.moc"
