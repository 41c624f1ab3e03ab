// The TCP client over Winsock, against servers this program makes on 127.0.0.1. Error numbers
// are Winsock's own, which is what the window logs after "TCP SocketError: ".
#include <doctest/doctest.h>

#include "net/TcpClient.h"
#include "net/resolve.h"
#include "platform/sockets/socket_api.h"
#include "support/loopback_peer.h"

#include <string>
#include <vector>

namespace {

void Aim(TTcpClient& client, const std::string& host, const std::string& port) {
    client.SetRemoteHost(host);
    client.SetRemotePort(port);
}

std::string Joined(const std::vector<std::string>& events) {
    std::string all;
    for (const std::string& e : events)
        all += (all.empty() ? "" : ", ") + e;
    return all;
}

} // namespace

TEST_CASE("unreachable address texts fail without a lookup") {
    // Each text begins with a digit, so none may ever reach a name server.
    const char* hosts[] = {"300.1.1.1", "1.2.3.4.5", "127.0.0.1x"};
    for (const char* host : hosts) {
        INFO(host);
        int lookups = 0;
        const zt_net::THostLookup counting = [&](const std::string&, uint32_t&) {
            ++lookups;
            return true;
        };
        uint32_t address = 0;
        int error = 0;
        CHECK(!zt_net::ResolveHost(host, address, error, counting));
        CHECK_EQ(error, WSAEADDRNOTAVAIL);
        CHECK_EQ(lookups, 0);

        TTcpClient client;
        TEventLog log;
        log.Attach(client);
        Aim(client, host, "12345");
        CHECK(!client.Connect());
        CHECK_EQ(Joined(log.events), std::string("error 10049"));
    }
}

TEST_CASE("host and port texts resolve as winsock reads them") {
    uint32_t address = 0;
    int error = 0;
    CHECK(zt_net::ResolveHost("localhost", address, error));
    CHECK_EQ(ntohl(address), uint32_t(INADDR_LOOPBACK));
    uint16_t port = 0;
    CHECK(zt_net::ResolvePort("http", port, error));
    CHECK_EQ(port, 80);
    CHECK(!zt_net::ResolvePort("65536", port, error));
    CHECK_EQ(error, WSAEINVAL);
    CHECK(zt_net::ResolvePort("  +8080", port, error));
    CHECK_EQ(port, 8080);
}

TEST_CASE("connect send receive and count") {
    const char* hosts[] = {"127.0.0.1", "localhost"};
    for (const char* host : hosts) {
        INFO(host);
        TLoopbackServer server;
        REQUIRE(server.Bound());
        TTcpClient client;
        TEventLog log;
        log.Attach(client);
        Aim(client, host, server.PortText());
        REQUIRE(client.Connect());
        TPeer peer = server.Accept();
        REQUIRE(peer.Valid());
        CHECK(client.Connected());

        std::string block(8192, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 7);
        CHECK_EQ(client.SendBuf(block.data(), static_cast<int>(block.size())), 8192);
        CHECK(peer.Read(block.size()) == block);

        const std::string reply = "reply from the device";
        CHECK(peer.SendAll(reply));
        REQUIRE(client.WaitReadable(kPatienceMs));
        char in[32769];
        CHECK_EQ(client.RecvBuf(in, sizeof in), static_cast<int>(reply.size()));
        CHECK_EQ(std::string(in, reply.size()), reply);
        CHECK_EQ(client.BytesSent(), 8192u);
        CHECK_EQ(client.BytesReceived(), uint32_t(reply.size()));

        client.Disconnect();
        CHECK(!client.Active());
        CHECK_EQ(Joined(log.events),
                 "connect, send 8192, receive " + std::to_string(reply.size()) + ", disconnect");
        // The peer sees the orderly end of the connection.
        CHECK_EQ(peer.ReadToEnd(), std::string());
        // The counters keep their totals for the log until a new socket starts from 0.
        CHECK_EQ(client.BytesSent(), 8192u);
    }
}

TEST_CASE("peer that closes is seen as readable with nothing to read") {
    TLoopbackServer server;
    REQUIRE(server.Bound());
    TTcpClient client;
    Aim(client, "127.0.0.1", server.PortText());
    REQUIRE(client.Connect());
    TPeer peer = server.Accept();
    REQUIRE(peer.Valid());
    peer.Close();
    bool readable = false;
    CHECK(client.Poll(&readable, nullptr, nullptr, kPatienceMs));
    CHECK(readable);
    CHECK(!client.WaitReadable(0));
    char in[16];
    CHECK_EQ(client.RecvBuf(in, sizeof in), 0);
}

TEST_CASE("peer that stops reading gets short sends counted exactly") {
    // The window's block, and blocks larger than the socket buffers take at once.
    const int sizes[] = {8192, 4 * 1024 * 1024};
    for (const int size : sizes) {
        INFO((std::to_string(size) + " bytes a send"));
        TLoopbackServer server;
        REQUIRE(server.Bound());
        TTcpClient client;
        TEventLog log;
        log.Attach(client);
        Aim(client, "127.0.0.1", server.PortText());
        REQUIRE(client.Connect());
        TPeer peer = server.Accept();
        REQUIRE(peer.Valid());
        // The peer keeps its default receive buffer: a window smaller than loopback's segment
        // size reopens only through the sender's backed-off probes, and reading it all back
        // would crawl.
        const std::string block(static_cast<size_t>(size), 'x');
        // Bounded: the socket buffers hold a few MB, and each send ends within its time-out.
        int last = size;
        for (int i = 0; i < 4000 && last != 0; ++i) {
            last = client.SendBuf(const_cast<char*>(block.data()), size);
            REQUIRE(last >= 0);
        }
        CHECK_EQ(last, 0);
        CHECK(client.Connected());
        for (const std::string& e : log.events)
            CHECK(e.rfind("error", 0) != 0);
        // Every byte counted reaches the peer once it reads again, and no other byte does.
        const uint32_t counted = client.BytesSent();
        client.Disconnect();
        CHECK_EQ(peer.ReadToEnd().size(), size_t(counted));
    }
}
