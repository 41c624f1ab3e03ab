// Discovery's walk over the device list and its retry rule, against a scripted query.
#include "app/discovery.h"
#include "fake_dos_query.h"
#include "platform/errors.h"

#include <QtTest>

#include <algorithm>

namespace {

class Strings : public TStrings {
public:
    void Clear() override { items.clear(), log.push_back("clear"); }
    void Add(const std::string& s) override { items.push_back(s); }
    void BeginUpdate() override { log.push_back("begin"); }
    void EndUpdate() override { log.push_back("end"); }
    std::vector<std::string> items;
    std::vector<std::string> log;
};

std::string List(std::initializer_list<const char*> names) {
    std::string s;
    for (const char* n : names)
        s += std::string(n) + '\0';
    return s + '\0';
}

DWORD Count(const std::string& s) {
    return static_cast<DWORD>(s.size());
}

} // namespace

class TestDiscovery : public QObject {
    Q_OBJECT
private slots:
    void init() {
        FakeQueryScript.clear();
        FakeQueryCalls.clear();
    }

    void nextDeviceName_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("after");
        const QByteArray list("COM1\0COM22\0\0", 12);
        QTest::newRow("first name") << list << 1 << QByteArray("COM1") << 6;
        QTest::newRow("second name") << list << 6 << QByteArray("COM22") << 12;
        QTest::newRow("NUL at the position") << list << 12 << QByteArray() << 13;
        QTest::newRow("past the end") << list << 13 << QByteArray() << 13;
        QTest::newRow("far past the end") << list << 1000 << QByteArray() << 1000;
        QTest::newRow("no NUL left") << QByteArray("COM3") << 1 << QByteArray() << 1;
        QTest::newRow("empty text") << QByteArray() << 1 << QByteArray() << 1;
    }
    void nextDeviceName() {
        QFETCH(QByteArray, text);
        QFETCH(int, start);
        int32_t pos = start;
        std::string got = "junk";
        NextDeviceName(text.toStdString(), pos, got);
        QFETCH(QByteArray, name);
        QFETCH(int, after);
        QCOMPARE(QByteArray::fromStdString(got), name);
        QCOMPARE(pos, after);
    }

    void nextDeviceNameRefusesPositionsBelowOne() {
        for (int32_t bad : {0, -1, INT32_MIN}) {
            int32_t pos = bad;
            std::string name;
            try {
                NextDeviceName(List({"COM1"}), pos, name);
                QFAIL("no error raised");
            } catch (const ERangeError& e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         QString::fromUtf8("aStartPos должен быть больше 0"));
            }
            QCOMPARE(pos, bad);
        }
    }

    void listsMatchingNamesInReportedOrder() {
        const std::string l = List({"COM10", "LPT1", "com7", "COM2", "CO", "COMX", "AUX"});
        FakeQueryScript = {{l, Count(l), ERROR_SUCCESS}};
        Strings s;
        s.items = {"stale"};
        GetDosDeviceList(s, "COM");
        QCOMPARE(s.items, (std::vector<std::string>{"COM10", "COM2", "COMX"}));
        QCOMPARE(s.log, (std::vector<std::string>{"begin", "clear", "end"}));
        QCOMPARE(FakeQueryCalls.size(), size_t(1));
        QVERIFY(FakeQueryCalls[0].nullName);
        QCOMPARE(FakeQueryCalls[0].size, DWORD(5120));
    }

    void emptyDeviceListLeavesNoEntries() {
        const std::string l(1, '\0');
        FakeQueryScript = {{l, 1, ERROR_SUCCESS}};
        Strings s;
        s.items = {"stale"};
        GetDosDeviceList(s, "COM");
        QVERIFY(s.items.empty());
    }

    // Sizes asked for on each retry: a count reported with "insufficient buffer" becomes
    // the new base, never the list; without one the previous size grows.
    void retryRule_data() {
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("too small, no count")
            << QList<int>{0, 0, -1} << QList<int>{5120, 6144, 7168};
        QTest::newRow("too small with a count") << QList<int>{9000, -1} << QList<int>{5120, 10024};
        QTest::newRow("count then no count")
            << QList<int>{9000, 0, -1} << QList<int>{5120, 10024, 11048};
    }
    void retryRule() {
        QFETCH(QList<int>, counts);
        const std::string l = List({"COM1", "COM2"});
        for (int c : counts) {
            if (c < 0)
                FakeQueryScript.push_back({l, Count(l), ERROR_SUCCESS});
            else
                FakeQueryScript.push_back({"garbage", DWORD(c), ERROR_INSUFFICIENT_BUFFER, false});
        }
        Strings s;
        GetDosDeviceList(s, "COM");
        QFETCH(QList<int>, sizes);
        QList<int> asked;
        for (const auto& c : FakeQueryCalls)
            asked << int(c.size);
        QCOMPARE(asked, sizes);
        QCOMPARE(s.items, (std::vector<std::string>{"COM1", "COM2"}));
    }

    // A query that never stops answering "too small" is reported, not followed for ever nor
    // up to gigabytes; the list is left alone.
    void queryThatKeepsAskingForMoreIsBounded_data() {
        QTest::addColumn<uint>("count"); // reported with "insufficient buffer", every time
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("message");
        const QString tries = "The system's device query still asked for a larger buffer after "
                              "64 tries";
        const QString size = "The system's device query asked for a buffer of more than "
                             "67108864 characters";
        QTest::newRow("no count") << 0u << 64 << tries;
        QTest::newRow("the same count") << 9000u << 64 << tries;
        QTest::newRow("a count smaller than the buffer") << 1u << 64 << tries;
        QTest::newRow("count beyond the size limit") << 64u * 1024 * 1024 + 1 << 1 << size;
        QTest::newRow("count that would wrap the size") << 0xFFFFFFFFu << 1 << size;
    }
    void queryThatKeepsAskingForMoreIsBounded() {
        QFETCH(uint, count);
        FakeQueryScript = {{"", DWORD(count), ERROR_INSUFFICIENT_BUFFER, false}};
        Strings s;
        s.items = {"kept"};
        try {
            GetDosDeviceList(s, "COM");
            QFAIL("no error raised");
        } catch (const EOSError& e) {
            QFETCH(QString, message);
            QCOMPARE(QString(e.what()), message);
            QCOMPARE(e.ErrorCode, static_cast<unsigned long>(ERROR_INSUFFICIENT_BUFFER));
        }
        QFETCH(int, calls);
        QCOMPARE(int(FakeQueryCalls.size()), calls);
        const DWORD growth = count == 0 ? 5120 + 1024 * DWORD(calls - 1) : count + 1024;
        if (calls > 1) QCOMPARE(FakeQueryCalls.back().size, growth);
        QCOMPARE(s.items, std::vector<std::string>{"kept"});
        QVERIFY(s.log.empty());
    }

    void longListIsReadWhole() {
        std::string l;
        std::vector<std::string> expected;
        for (int i = 0; i < 900; ++i) {
            expected.push_back("COM" + std::to_string(i));
            l += expected.back() + '\0';
        }
        l += '\0';
        QVERIFY(l.size() > 5120);
        FakeQueryScript = {{"", 0, ERROR_INSUFFICIENT_BUFFER, false},
                           {"", 0, ERROR_INSUFFICIENT_BUFFER, false},
                           {l, Count(l), ERROR_SUCCESS}};
        Strings s;
        GetDosDeviceList(s, "COM");
        QCOMPARE(s.items, expected);
    }

    // Real lists are tens of kilobytes; one of 60 KB still comes whole through the growth
    // by 1024 characters from a query that reports no count.
    void largeListAfterManyTooSmallAnswers() {
        std::string l;
        while (l.size() < 60 * 1024)
            l += "COM" + std::to_string(l.size()) + '\0';
        l += '\0';
        FakeQueryScript.assign((l.size() - 5120) / 1024 + 1,
                               {"", 0, ERROR_INSUFFICIENT_BUFFER, false});
        FakeQueryScript.push_back({l, Count(l), ERROR_SUCCESS});
        Strings s;
        GetDosDeviceList(s, "COM");
        QCOMPARE(s.items.front(), std::string("COM0"));
        QCOMPARE(s.items.size(), size_t(std::count(l.begin(), l.end(), '\0') - 1));
    }

    void failingQueryRaisesSystemTextAndLeavesListAlone() {
        FakeQueryScript = {{"", 0, ERROR_ACCESS_DENIED, false}};
        Strings s;
        s.items = {"kept"};
        try {
            GetDosDeviceList(s, "COM");
            QFAIL("no error raised");
        } catch (const EOSError& e) {
            QCOMPARE(QString(e.what()), QString("message for 5"));
        }
        QCOMPARE(s.items, std::vector<std::string>{"kept"});
        QVERIFY(s.log.empty());
    }

    // Not expected from a real system; repeating it for ever would hang the window.
    void zeroWithoutCodeIsRepeatedBoundedThenRaised() {
        FakeQueryScript = {{"", 0, ERROR_SUCCESS, false}};
        Strings s;
        s.items = {"kept"};
        QVERIFY_THROWS_EXCEPTION(EOSError, GetDosDeviceList(s, "COM"));
        QCOMPARE(FakeQueryCalls.size(), size_t(3));
        for (const auto& c : FakeQueryCalls)
            QCOMPARE(c.size, DWORD(5120));
        QCOMPARE(s.items, std::vector<std::string>{"kept"});
    }

    void zeroWithoutCodeThenAnswerIsTaken() {
        const std::string l = List({"COM4"});
        FakeQueryScript = {{"", 0, ERROR_SUCCESS, false}, {l, Count(l), ERROR_SUCCESS}};
        Strings s;
        GetDosDeviceList(s, "COM");
        QCOMPARE(s.items, std::vector<std::string>{"COM4"});
    }
};

QTEST_APPLESS_MAIN(TestDiscovery)
#include "test_discovery.moc"
