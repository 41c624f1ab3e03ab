// Sending, receiving and readiness on a live connection, and how each reports a broken one.
#include "LoopbackPeer.h"

#include <QtTest>

#include <memory>

using namespace platform;

namespace {

#ifdef _WIN32
constexpr int kReset = WSAECONNRESET;
constexpr int kBrokenPipe = WSAECONNABORTED;
#else
constexpr int kReset = ECONNRESET;
constexpr int kBrokenPipe = EPIPE;
#endif

using TEvents = std::vector<std::string>;

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// A client connected to a server of the test, with the accepted end at hand.
struct TLink {
    TLoopbackServer server;
    TTcpClient client;
    TEventLog log;
    TPeer peer;

    bool Open() {
        log.Attach(client);
        client.SetRemoteHost("127.0.0.1");
        client.SetRemotePort(server.PortText());
        if (!client.Connect()) return false;
        peer = server.Accept();
        log.events.clear();
        return peer.Valid();
    }
};

} // namespace

class TestNetTraffic : public QObject {
    Q_OBJECT
private slots:
    void sendReachesPeer();
    void sendNotificationComesFirst_data();
    void sendNotificationComesFirst();
    void handlerClosingSocketBeforeSend();
    void receiveCountsWhatArrives();
    void receiveNotificationSetsCount_data();
    void receiveNotificationSetsCount();
    void waitReadableDoesNotConsume();
    void orderlyCloseByPeer();
    void resetByPeer_data();
    void resetByPeer();
    void peerThatStopsReading();
    void pollConditions();
    void urgentDataIsExceptional();
    void operationsWithoutSocket();
    void invalidBufferSizes();
};

void TestNetTraffic::sendReachesPeer() {
    TLink link;
    QVERIFY(link.Open());
    std::string block = Pattern(8192);
    QCOMPARE(link.client.SendBuf(block.data(), 8192), 8192);
    QCOMPARE(link.log.events, TEvents{"send 8192"});
    QCOMPARE(link.client.BytesSent(), 8192u);
    QCOMPARE(link.client.BytesReceived(), 0u);
    QVERIFY(link.peer.Read(8192) == block);
}

void TestNetTraffic::sendNotificationComesFirst_data() {
    QTest::addColumn<int>("newLength");
    QTest::addColumn<int>("expected");
    QTest::newRow("left as it came") << -2 << 8192;
    QTest::newRow("shortened") << 3 << 3;
    QTest::newRow("nothing") << 0 << 0;
    QTest::newRow("negative sends nothing") << -1 << 0;
    QTest::newRow("longer than the buffer is cut to it") << 100000 << 8192;
}

void TestNetTraffic::sendNotificationComesFirst() {
    QFETCH(int, newLength);
    QFETCH(int, expected);
    TLink link;
    QVERIFY(link.Open());
    std::string block = Pattern(8192);
    char* seenBuf = nullptr;
    int seenLen = 0;
    bool wireEmpty = false;
    uint32_t sentBefore = 1;
    link.client.OnSend = [&](TTcpClient*, char* buf, int& len) {
        seenBuf = buf;
        seenLen = len;
        wireEmpty = link.peer.NothingWaiting();
        sentBefore = link.client.BytesSent();
        if (newLength != -2) len = newLength;
    };
    QCOMPARE(link.client.SendBuf(block.data(), 8192), expected);
    QCOMPARE(seenBuf, block.data());
    QCOMPARE(seenLen, 8192);
    QVERIFY(wireEmpty);
    QCOMPARE(sentBefore, 0u);
    QCOMPARE(link.client.BytesSent(), uint32_t(expected));
    link.client.Disconnect();
    QVERIFY(link.peer.ReadToEnd() == block.substr(0, size_t(expected)));
}

void TestNetTraffic::handlerClosingSocketBeforeSend() {
    TLink link;
    QVERIFY(link.Open());
    link.client.OnSend = [&](TTcpClient*, char*, int&) { link.client.Disconnect(); };
    char bytes[] = "abc";
    QCOMPARE(link.client.SendBuf(bytes, 3), -1);
    QCOMPARE(link.log.events, (TEvents{"disconnect", "error " + std::to_string(kErrBadSocket)}));
    QCOMPARE(link.client.BytesSent(), 0u);
}

void TestNetTraffic::receiveCountsWhatArrives() {
    TLink link;
    QVERIFY(link.Open());
    const std::string sent = Pattern(100000);
    std::string seen;
    link.client.OnReceive = [&](TTcpClient*, char* buf, int& len) { seen.append(buf, len); };
    QVERIFY(link.peer.SendAll(sent));
    // With the peer's side closed a receive can never block, even if a fault ate the last byte.
    link.peer.ShutdownWrite();

    static char rx[32769];
    std::string got;
    while (got.size() < sent.size() && link.client.WaitReadable(kPatienceMs)) {
        int n = link.client.RecvBuf(rx, sizeof rx);
        QVERIFY(n > 0 && n <= int(sizeof rx));
        got.append(rx, size_t(n));
        QCOMPARE(link.client.BytesReceived(), uint32_t(got.size()));
    }
    QVERIFY(got == sent);
    QVERIFY(seen == sent);
    QVERIFY(link.log.events.empty());
}

void TestNetTraffic::receiveNotificationSetsCount_data() {
    QTest::addColumn<int>("newLength");
    QTest::addColumn<int>("expected");
    QTest::newRow("left as it came") << -2 << 6;
    QTest::newRow("shortened") << 1 << 1;
    QTest::newRow("negative counts nothing") << -5 << 0;
}

void TestNetTraffic::receiveNotificationSetsCount() {
    QFETCH(int, newLength);
    QFETCH(int, expected);
    TLink link;
    QVERIFY(link.Open());
    link.client.OnReceive = [&](TTcpClient*, char*, int& len) {
        if (newLength != -2) len = newLength;
    };
    QVERIFY(link.peer.SendAll("abcdef"));
    link.peer.ShutdownWrite();
    QVERIFY(link.client.WaitReadable(kPatienceMs));
    char rx[64];
    QCOMPARE(link.client.RecvBuf(rx, sizeof rx), expected);
    QCOMPARE(link.client.BytesReceived(), uint32_t(expected));
}

void TestNetTraffic::waitReadableDoesNotConsume() {
    TLink link;
    QVERIFY(link.Open());
    QVERIFY(!link.client.WaitReadable(0));
    // Three bytes travel in one loopback segment, so once readable they are all there.
    QVERIFY(link.peer.SendAll("xyz"));
    link.peer.ShutdownWrite();
    QVERIFY(link.client.WaitReadable(kPatienceMs));
    QVERIFY(link.client.WaitReadable(0));
    QCOMPARE(link.client.BytesReceived(), 0u);
    QVERIFY(link.log.events.empty());
    char rx[8];
    int n = link.client.RecvBuf(rx, sizeof rx);
    QCOMPARE(std::string(rx, size_t(std::max(n, 0))), std::string("xyz"));
    QCOMPARE(link.client.BytesReceived(), 3u);
}

void TestNetTraffic::orderlyCloseByPeer() {
    TLink link;
    QVERIFY(link.Open());
    QVERIFY(link.peer.SendAll("ab"));
    link.peer.Close();
    char rx[8];
    std::string got;
    while (got.size() < 2 && link.client.WaitReadable(kPatienceMs)) {
        int n = link.client.RecvBuf(rx, sizeof rx);
        QVERIFY(n > 0);
        got.append(rx, size_t(n));
    }
    QCOMPARE(got, std::string("ab"));
    QVERIFY(!link.client.WaitReadable(kPatienceMs));
    QVERIFY(!link.client.WaitReadable(0));
    QVERIFY(link.client.Connected());
    QCOMPARE(link.log.events, (TEvents{"receive 2"}));
}

void TestNetTraffic::resetByPeer_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("send") << "send";
    QTest::newRow("receive") << "receive";
    QTest::newRow("peek") << "peek";
}

void TestNetTraffic::resetByPeer() {
    QFETCH(QString, operation);
    TLink link;
    QVERIFY(link.Open());
    link.peer.Reset();
    bool readable = false;
    QVERIFY(link.client.Poll(&readable, nullptr, nullptr, kPatienceMs));
    QVERIFY(readable);
    QVERIFY(link.log.events.empty());

    char buf[16] = "data";
    std::vector<int> errors;
    link.client.OnError = [&](TTcpClient*, int error) { errors.push_back(error); };
    if (operation == "send") {
        QCOMPARE(link.client.SendBuf(buf, 4), -1);
        // The second send meets a connection known to be gone: without the no-signal flag the
        // process would die of SIGPIPE here.
        QCOMPARE(link.client.SendBuf(buf, 4), -1);
        QCOMPARE(errors.size(), size_t(2));
        QVERIFY(errors[0] == kReset || errors[0] == kBrokenPipe);
        QCOMPARE(errors[1], kBrokenPipe);
        QCOMPARE(link.client.BytesSent(), 0u);
    } else if (operation == "receive") {
        QCOMPARE(link.client.RecvBuf(buf, sizeof buf), -1);
        QCOMPARE(errors, std::vector<int>{kReset});
    } else {
        QVERIFY(!link.client.WaitReadable(0));
        QCOMPARE(errors, std::vector<int>{kReset});
    }

    // The failure leaves the link to the window's handler; the client still holds its socket.
    QVERIFY(link.client.Connected());
    errors.clear();
    link.log.events.clear();
    link.client.Disconnect();
    QCOMPARE(std::count(link.log.events.begin(), link.log.events.end(), "disconnect"), 1);
    QVERIFY(!link.client.Active());
    QVERIFY(!link.client.Connected());
}

void TestNetTraffic::peerThatStopsReading() {
    TLink link;
    QVERIFY(link.Open());
    // The peer keeps its default receive buffer: a window smaller than loopback's segment size
    // reopens only through the sender's backed-off probes, and reading it all back would crawl.
    const int size = 16 * 1024 * 1024;
    std::unique_ptr<char[]> big(new char[size]());

    int first = link.client.SendBuf(big.get(), size);
    QVERIFY2(first >= 0 && first < size, std::to_string(first).c_str());
    uint32_t total = uint32_t(first);
    int last = first;
    for (int i = 0; i < 200 && last != 0; ++i) {
        last = link.client.SendBuf(big.get(), size);
        QVERIFY(last >= 0 && last < size);
        total += uint32_t(last);
    }
    QCOMPARE(last, 0);
    QCOMPARE(link.client.BytesSent(), total);
    for (const std::string& event : link.log.events)
        QVERIFY(event.rfind("send ", 0) == 0);
    QVERIFY(link.client.Connected());
    // Every byte counted reaches the peer once it reads again, and no other byte does.
    link.client.Disconnect();
    QCOMPARE(link.peer.ReadToEnd().size(), size_t(total));
}

void TestNetTraffic::pollConditions() {
    TLink link;
    bool r = true, w = true, e = true;
    QVERIFY(!link.client.Poll(&r, &w, &e, 0));
    QVERIFY(link.Open());

    QVERIFY(link.client.Poll(&r, &w, &e, 0));
    QVERIFY(!r);
    QVERIFY(w);
    QVERIFY(!e);
    r = true;
    QVERIFY(!link.client.Poll(&r, nullptr, nullptr, 0));
    QVERIFY(!r);
    QVERIFY(!link.client.Poll(nullptr, nullptr, nullptr, -1));

    QVERIFY(link.peer.SendAll("q"));
    QVERIFY(link.client.Poll(&r, nullptr, &e, kPatienceMs));
    QVERIFY(r);
    QVERIFY(!e);
    QVERIFY(link.log.events.empty());
}

void TestNetTraffic::urgentDataIsExceptional() {
    TLink link;
    QVERIFY(link.Open());
    char mark = '!';
    QCOMPARE(int(send(link.peer.Handle(), &mark, 1, MSG_OOB)), 1);
    bool e = false;
    QVERIFY(link.client.Poll(nullptr, nullptr, &e, kPatienceMs));
    QVERIFY(e);
    QVERIFY(!link.client.WaitReadable(0));
    QVERIFY(link.log.events.empty());
}

void TestNetTraffic::operationsWithoutSocket() {
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    char buf[4] = "abc";
    QCOMPARE(client.SendBuf(buf, 3), -1);
    QCOMPARE(client.RecvBuf(buf, 3), -1);
    QVERIFY(!client.WaitReadable(0));
    const std::string bad = "error " + std::to_string(kErrBadSocket);
    QCOMPARE(log.events, (TEvents{"send 3", bad, bad}));
    QCOMPARE(client.BytesSent(), 0u);
}

void TestNetTraffic::invalidBufferSizes() {
    TLink link;
    QVERIFY(link.Open());
    char buf[4] = "abc";
    const std::string invalid = "error " + std::to_string(kErrInvalid);
    QCOMPARE(link.client.SendBuf(buf, -1), -1);
    QCOMPARE(link.client.RecvBuf(buf, -1), -1);
    QCOMPARE(link.client.SendBuf(nullptr, 3), -1);
    QCOMPARE(link.log.events, (TEvents{invalid, invalid, invalid}));
    QVERIFY(link.client.Connected());
}

QTEST_GUILESS_MAIN(TestNetTraffic)
#include "tst_net_traffic.moc"
