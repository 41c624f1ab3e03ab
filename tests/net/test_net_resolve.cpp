// Host and port texts as typed by the user, turned into an address without leaving the machine.
#include "net/Resolve.h"
#include "platform/socket_api.h"

#include <QtTest>

using namespace platform;
using namespace zt_net;

namespace {

// Counts lookups instead of asking a name server; answers 127.0.0.2 for any name.
struct TCountingLookup {
    int calls = 0;
    THostLookup Function() {
        return [this](const std::string&, uint32_t& address) {
            ++calls;
            address = htonl(0x7f000002);
            return true;
        };
    }
};

std::string Dotted(uint32_t networkOrder) {
    uint32_t a = ntohl(networkOrder);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

} // namespace

class TestNetResolve : public QObject {
    Q_OBJECT
private slots:
    void hostTexts_data();
    void hostTexts();
    void localhostIsLookedUp();
    void portNumbers_data();
    void portNumbers();
    void portTexts_data();
    void portTexts();
    void serviceNameGivesItsPort();
};

void TestNetResolve::hostTexts_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("resolves");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("lookups");
    QTest::newRow("empty is any") << QByteArray("") << true << "0.0.0.0" << 0;
    QTest::newRow("dotted") << QByteArray("127.0.0.1") << true << "127.0.0.1" << 0;
    QTest::newRow("short dotted form") << QByteArray("127.1") << true << "127.0.0.1" << 0;
    QTest::newRow("octet out of range") << QByteArray("300.1.1.1") << false << "" << 0;
    QTest::newRow("name starting with a digit") << QByteArray("1foo.invalid") << false << "" << 0;
    QTest::newRow("digit then garbage") << QByteArray("9x") << false << "" << 0;
    QTest::newRow("name is looked up") << QByteArray("device.invalid") << true << "127.0.0.2" << 1;
    QTest::newRow("embedded nul") << QByteArray("127.0.0.1\0x", 11) << false << "" << 0;
}

void TestNetResolve::hostTexts() {
    QFETCH(QByteArray, host);
    QFETCH(bool, resolves);
    QFETCH(QString, address);
    QFETCH(int, lookups);
    TCountingLookup lookup;
    uint32_t got = 0xdeadbeef;
    int error = 0;
    QCOMPARE(ResolveHost(host.toStdString(), got, error, lookup.Function()), resolves);
    QCOMPARE(lookup.calls, lookups);
    if (resolves)
        QCOMPARE(QString::fromStdString(Dotted(got)), address);
    else
        QCOMPARE(error, kErrAddrNotAvail);
}

void TestNetResolve::localhostIsLookedUp() {
    uint32_t got = 0;
    int error = 0;
    QVERIFY(ResolveHost("localhost", got, error));
    QCOMPARE(QString::fromStdString(Dotted(got)), QString("127.0.0.1"));
}

void TestNetResolve::portNumbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("port");
    QTest::newRow("usual") << "12345" << true << 12345;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("highest") << "65535" << true << 65535;
    QTest::newRow("leading zeros") << "00080" << true << 80;
    QTest::newRow("one too many") << "65536" << false << 0;
    QTest::newRow("would wrap to 80") << "65616" << false << 0;
    QTest::newRow("huge") << "99999999999999999999" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("letter inside") << "12x45" << false << 0;
    // Leading blanks and a sign belong to a decimal integer.
    QTest::newRow("plus") << "+80" << true << 80;
    QTest::newRow("blank") << " 80" << true << 80;
    QTest::newRow("two blanks") << "  80" << true << 80;
    QTest::newRow("tab") << "\t80" << true << 80;
    QTest::newRow("blanks and plus") << "  +80" << true << 80;
    QTest::newRow("minus zero") << "-0" << true << 0;
    QTest::newRow("minus zeros") << "-000" << true << 0;
    QTest::newRow("plus highest") << "+65535" << true << 65535;
    // A value outside 0 to 65535 would connect to another port than the one typed.
    QTest::newRow("minus one") << "-1" << false << 0;
    QTest::newRow("minus 80") << "-80" << false << 0;
    QTest::newRow("minus 65456 would wrap to 80") << "-65456" << false << 0;
    QTest::newRow("plus one too many") << "+65536" << false << 0;
    QTest::newRow("blank then too many") << " 65536" << false << 0;
    QTest::newRow("sign alone") << "+" << false << 0;
    QTest::newRow("blanks alone") << "  " << false << 0;
    QTest::newRow("two signs") << "+-80" << false << 0;
    QTest::newRow("blank after the sign") << "+ 80" << false << 0;
    QTest::newRow("trailing blank") << "80 " << false << 0;
    QTest::newRow("hex") << "0x50" << false << 0;
}

void TestNetResolve::portNumbers() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, port);
    uint16_t got = 4321;
    QCOMPARE(ParsePortNumber(text.toStdString(), got), valid);
    QCOMPARE(int(got), valid ? port : 4321);
}

void TestNetResolve::portTexts_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("port");
    QTest::newRow("empty is 0") << QByteArray("") << true << 0;
    QTest::newRow("number") << QByteArray("12345") << true << 12345;
    QTest::newRow("blanks and sign") << QByteArray("  +12345") << true << 12345;
    QTest::newRow("minus zero") << QByteArray("-0") << true << 0;
    QTest::newRow("negative") << QByteArray("-12345") << false << 0;
    QTest::newRow("neither service nor number") << QByteArray("12x45") << false << 0;
    QTest::newRow("unknown service") << QByteArray("no-such-service-zt") << false << 0;
    QTest::newRow("out of range") << QByteArray("70000") << false << 0;
    QTest::newRow("embedded nul") << QByteArray("80\0", 3) << false << 0;
}

void TestNetResolve::portTexts() {
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, port);
    uint16_t got = 0;
    int error = 0;
    QCOMPARE(ResolvePort(text.toStdString(), got, error), valid);
    if (valid)
        QCOMPARE(int(got), port);
    else
        QCOMPARE(error, kErrInvalid);
}

void TestNetResolve::serviceNameGivesItsPort() {
    const servent* http = getservbyname("http", nullptr);
    // The test command installs netbase, whose /etc/services knows http.
    QVERIFY2(http, "the service database does not know http: is netbase installed?");
    uint16_t got = 0;
    int error = 0;
    QVERIFY(ResolvePort("http", got, error));
    QCOMPARE(int(got), int(ntohs(static_cast<uint16_t>(http->s_port))));
    QCOMPARE(int(got), 80);
}

QTEST_GUILESS_MAIN(TestNetResolve)
#include "tst_net_resolve.moc"
