// Connecting and disconnecting: outcomes, notification order and the client's state after each.
#include "LoopbackPeer.h"

#include <QtTest>

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace platform;

namespace {

#ifdef _WIN32
constexpr int kRefused = WSAECONNREFUSED;
#else
constexpr int kRefused = ECONNREFUSED;
#endif

std::string Err(int error) {
    return "error " + std::to_string(error);
}

using TEvents = std::vector<std::string>;

void Aim(TTcpClient& client, const std::string& host, const std::string& port) {
    client.SetRemoteHost(host);
    client.SetRemotePort(port);
}

} // namespace

Q_DECLARE_METATYPE(std::string)

class TestNetConnection : public QObject {
    Q_OBJECT
private slots:
    void connectsToListener_data();
    void connectsToListener();
    void refusedAttemptKeepsSocket();
    void slowHandshake_data();
    void slowHandshake();
    void attemptWithoutAddress_data();
    void attemptWithoutAddress();
    void retryWithEqualTextsConnects();
    void changedTextClosesFailedSocketSilently();
    void setterWhileConnected();
    void disconnecting_data();
    void disconnecting();
    void countersResetOnlyWithNewSocket();
    void socketThatCannotBeCreated();
    void destructorClosesSilently();
    void serviceNameAsPort();
};

void TestNetConnection::connectsToListener_data() {
    QTest::addColumn<std::string>("host");
    QTest::newRow("dotted") << std::string("127.0.0.1");
    QTest::newRow("localhost") << std::string("localhost");
    QTest::newRow("empty host is 0.0.0.0, the local host") << std::string("");
    QTest::newRow("short dotted form") << std::string("127.1");
}

void TestNetConnection::connectsToListener() {
    QFETCH(std::string, host);
    TLoopbackServer server;
    QVERIFY(server.Bound());
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    bool connectedInsideNotification = false;
    client.OnConnect = [&](TTcpClient* sender) {
        QCOMPARE(sender, &client);
        connectedInsideNotification = client.Connected();
        log.events.push_back("connect");
    };
    Aim(client, host, server.PortText());
    QVERIFY(!client.Active());

    QVERIFY(client.Connect());
    QCOMPARE(log.events, TEvents{"connect"});
    QVERIFY(connectedInsideNotification);
    QVERIFY(client.Connected());
    QVERIFY(client.Active());
    QCOMPARE(client.BytesReceived(), 0u);
    QCOMPARE(client.BytesSent(), 0u);
    TPeer peer = server.Accept();
    QVERIFY(peer.Valid());

    QVERIFY(client.Connect());
    QCOMPARE(log.events, TEvents{"connect"});
}

void TestNetConnection::refusedAttemptKeepsSocket() {
    TLoopbackServer holder(false);
    QVERIFY(holder.Bound());
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, "127.0.0.1", holder.PortText());

    QVERIFY(!client.Connect());
    QCOMPARE(log.events, TEvents{Err(kRefused)});
#ifdef __linux__
    QCOMPARE(kRefused, 111);
#endif
    QVERIFY(client.Active());
    QVERIFY(!client.Connected());

    client.Disconnect();
    QCOMPARE(log.events, TEvents{Err(kRefused)});
    QVERIFY(!client.Active());
}

void TestNetConnection::slowHandshake_data() {
    QTest::addColumn<bool>("roomMade");
    QTest::newRow("room made before the SYN is resent: connected") << true;
    QTest::newRow("listener gone when the SYN is resent: refused") << false;
}

// The attempt lasts until the kernel resends the dropped SYN, about a second: the client waits
// for its outcome instead of giving up early with a half-open socket.
void TestNetConnection::slowHandshake() {
    QFETCH(bool, roomMade);
    const int before = OpenDescriptors();
    QVERIFY(before > 0);
    {
        TSlowHandshakeServer server;
        QVERIFY(server.Ready());
        TTcpClient client;
        TEventLog log;
        log.Attach(client);
        Aim(client, "127.0.0.1", server.PortText());
        using TThen = TSlowHandshakeServer::TThen;
        server.After(300, roomMade ? TThen::MakeRoom : TThen::Close);
        const bool connected = client.Connect();
        if (roomMade) {
            QVERIFY(connected);
            QCOMPARE(log.events, TEvents{"connect"});
            QVERIFY(client.Connected());
            TPeer peer = server.Accept();
            QVERIFY(peer.Valid());
            char bytes[] = "made it";
            QCOMPARE(client.SendBuf(bytes, 7), 7);
            QCOMPARE(peer.Read(7), std::string("made it"));
        } else {
            QVERIFY(!connected);
            QCOMPARE(log.events, TEvents{Err(kRefused)});
            QVERIFY(client.Active());
            QVERIFY(!client.Connected());
        }
        client.Disconnect();
        QVERIFY(!client.Active());
    }
    QCOMPARE(OpenDescriptors(), before);
}

void TestNetConnection::attemptWithoutAddress_data() {
    QTest::addColumn<std::string>("host");
    QTest::addColumn<std::string>("port");
    QTest::addColumn<int>("error");
    TLoopbackServer server;
    const std::string live = server.PortText();
    QTest::newRow("octet out of range") << std::string("300.1.1.1") << live << kErrAddrNotAvail;
    QTest::newRow("port neither service nor number")
        << std::string("127.0.0.1") << std::string("12x45") << kErrInvalid;
    QTest::newRow("port out of range")
        << std::string("127.0.0.1") << std::string("70000") << kErrInvalid;
    QTest::newRow("empty port is port 0, which refuses")
        << std::string("127.0.0.1") << std::string("") << kRefused;
}

void TestNetConnection::attemptWithoutAddress() {
    QFETCH(std::string, host);
    QFETCH(std::string, port);
    QFETCH(int, error);
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, host, port);
    QVERIFY(!client.Connect());
    QCOMPARE(log.events, TEvents{Err(error)});
    QVERIFY(client.Active());
    QVERIFY(!client.Connected());
    QCOMPARE(client.BytesSent(), 0u);
}

void TestNetConnection::retryWithEqualTextsConnects() {
    TLoopbackServer server(false);
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, "127.0.0.1", server.PortText());
    QVERIFY(!client.Connect());
    QVERIFY(!client.Connect());

    server.StartListening();
    Aim(client, "127.0.0.1", server.PortText());
    QVERIFY(client.Connect());
    QCOMPARE(log.events, (TEvents{Err(kRefused), Err(kRefused), "connect"}));
    QVERIFY(server.Accept().Valid());
    QCOMPARE(client.BytesSent(), 0u);
    QCOMPARE(client.BytesReceived(), 0u);
}

void TestNetConnection::changedTextClosesFailedSocketSilently() {
    TLoopbackServer refusing(false);
    TLoopbackServer server;
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, "127.0.0.1", refusing.PortText());
    QVERIFY(!client.Connect());
    log.events.clear();

    client.SetRemotePort(server.PortText());
    QVERIFY(log.events.empty());
    QVERIFY(!client.Active());
    QCOMPARE(client.RemotePort(), server.PortText());

    QVERIFY(client.Connect());
    QCOMPARE(log.events, TEvents{"connect"});
}

void TestNetConnection::setterWhileConnected() {
    TLoopbackServer server;
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, "127.0.0.1", server.PortText());
    QVERIFY(client.Connect());
    TPeer peer = server.Accept();
    log.events.clear();

    Aim(client, "127.0.0.1", server.PortText());
    QVERIFY(log.events.empty());
    QVERIFY(client.Connected());

    std::string hostSeenByNotification;
    client.OnDisconnect = [&](TTcpClient*) {
        hostSeenByNotification = client.RemoteHost();
        log.events.push_back("disconnect");
    };
    client.SetRemoteHost("Localhost");
    QCOMPARE(log.events, TEvents{"disconnect"});
    QCOMPARE(hostSeenByNotification, std::string("127.0.0.1"));
    QCOMPARE(client.RemoteHost(), std::string("Localhost"));
    QVERIFY(!client.Connected());
    QVERIFY(!client.Active());
    QCOMPARE(peer.ReadToEnd(), std::string());
}

void TestNetConnection::disconnecting_data() {
    QTest::addColumn<bool>("throughActive");
    QTest::newRow("Disconnect") << false;
    QTest::newRow("Active false") << true;
}

void TestNetConnection::disconnecting() {
    QFETCH(bool, throughActive);
    TLoopbackServer server;
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, "127.0.0.1", server.PortText());
    QVERIFY(client.Connect());
    TPeer peer = server.Accept();
    char bytes[] = "hello";
    QCOMPARE(client.SendBuf(bytes, 5), 5);
    log.events.clear();

    bool connectedInsideNotification = true;
    client.OnDisconnect = [&](TTcpClient*) {
        connectedInsideNotification = client.Connected();
        log.events.push_back("disconnect");
    };
    if (throughActive)
        client.SetActive(false);
    else
        client.Disconnect();
    QCOMPARE(log.events, TEvents{"disconnect"});
    QVERIFY(!connectedInsideNotification);
    QVERIFY(!client.Active());
    QCOMPARE(client.BytesSent(), 5u);
    QCOMPARE(peer.ReadToEnd(), std::string("hello"));

    client.Disconnect();
    QCOMPARE(log.events, TEvents{"disconnect"});
}

void TestNetConnection::countersResetOnlyWithNewSocket() {
    TLoopbackServer server;
    TTcpClient client;
    Aim(client, "127.0.0.1", server.PortText());
    QVERIFY(client.Connect());
    TPeer first = server.Accept();
    char bytes[] = "abc";
    QCOMPARE(client.SendBuf(bytes, 3), 3);
    QVERIFY(client.Connect());
    QCOMPARE(client.BytesSent(), 3u);
    client.Disconnect();
    QCOMPARE(client.BytesSent(), 3u);

    client.SetActive(true);
    QVERIFY(client.Connected());
    QCOMPARE(client.BytesSent(), 0u);
    QVERIFY(server.Accept().Valid());
}

void TestNetConnection::socketThatCannotBeCreated() {
#ifdef _WIN32
    QSKIP("the descriptor limit is a POSIX means");
#else
    TLoopbackServer server;
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, "127.0.0.1", server.PortText());
    QVERIFY(client.Connect());
    TPeer peer = server.Accept();
    char bytes[] = "abcd";
    QCOMPARE(client.SendBuf(bytes, 4), 4);
    client.Disconnect();
    log.events.clear();

    // The lowest free descriptor becomes the limit, so the next socket() has none left.
    int lowest = dup(0);
    QVERIFY(lowest >= 0);
    close(lowest);
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
    bool connected = client.Connect();
    setrlimit(RLIMIT_NOFILE, &saved);

    QVERIFY(!connected);
    QCOMPARE(log.events, TEvents{Err(EMFILE)});
    QVERIFY(!client.Active());
    QCOMPARE(client.BytesSent(), 4u);
#endif
}

void TestNetConnection::destructorClosesSilently() {
    TLoopbackServer server;
    TEventLog log;
    TPeer peer;
    {
        TTcpClient client;
        log.Attach(client);
        Aim(client, "127.0.0.1", server.PortText());
        QVERIFY(client.Connect());
        peer = server.Accept();
        log.events.clear();
    }
    QVERIFY(log.events.empty());
    QCOMPARE(peer.ReadToEnd(), std::string());
}

void TestNetConnection::serviceNameAsPort() {
#ifdef _WIN32
    QSKIP("walking the service database is a POSIX means");
#else
    // Any service whose port is free on the loopback will do; the name must lead back to it.
    std::unique_ptr<TLoopbackServer> server;
    std::string name;
    setservent(1);
    while (const servent* entry = getservent()) {
        std::string candidate = entry->s_name;
        uint16_t port = ntohs(static_cast<uint16_t>(entry->s_port));
        const servent* again = getservbyname(candidate.c_str(), nullptr);
        if (port == 0 || !again || again->s_port != entry->s_port) continue;
        auto attempt = std::make_unique<TLoopbackServer>(true, port);
        if (attempt->Bound()) {
            server = std::move(attempt);
            name = candidate;
            break;
        }
    }
    endservent();
    // netbase's /etc/services names hundreds of services; none at all means it is missing.
    QVERIFY2(server, "no service of the service database has a free port here: is netbase "
                     "installed?");

    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, "127.0.0.1", name);
    QVERIFY2(client.Connect(), name.c_str());
    QCOMPARE(log.events, TEvents{"connect"});
    QVERIFY(server->Accept().Valid());
#endif
}

QTEST_GUILESS_MAIN(TestNetConnection)
#include "tst_net_connection.moc"
