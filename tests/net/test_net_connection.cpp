// Connecting and disconnecting: outcomes, notification order and the client's state after each.
#include "support/loopback_peer.h"

#include <doctest/doctest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace platform;

namespace {

#ifdef _WIN32
// The refusal's number differs between Winsock and errno, so the cases compare with this constant
// and stay the same on both platforms.
constexpr int kRefused = WSAECONNREFUSED;
#else
constexpr int kRefused = ECONNREFUSED;
#endif

// The text expected in the event log for an error notification. The cases compare whole event
// lists, so it must match what TEventLog records character for character.
std::string Err(int error) {
    return "error " + std::to_string(error);
}

using TEvents = std::vector<std::string>;

// Goes through both setters, so it is not neutral on a client in use: a changed text closes its
// socket, while equal texts leave it alone.
void Aim(TTcpClient& client, const std::string& host, const std::string& port) {
    client.SetRemoteHost(host);
    client.SetRemotePort(port);
}

} // namespace

TEST_CASE("connects to listener") {
    const struct {
        const char* name;
        std::string host;
    } rows[] = {
        {"dotted", std::string("127.0.0.1")},
        {"localhost", std::string("localhost")},
        {"empty host is 0.0.0.0, the local host", std::string("")},
        {"short dotted form", std::string("127.1")},
    };
    for (const auto& row : rows) {
        SUBCASE(row.name) {
            const std::string host = row.host;
            TLoopbackServer server;
            REQUIRE(server.Bound());
            TTcpClient client;
            TEventLog log;
            log.Attach(client);
            // Starts out false, so a handler that never ran fails the check below just as one that
            // ran too early would.
            bool connectedInsideNotification = false;
            // Takes the place of the handler that Attach installed, so it has to log "connect"
            // itself. The notification must come when Connected() is already true, since a handler
            // may want to use the connection at once.
            client.OnConnect = [&](TTcpClient* sender) {
                CHECK_EQ(sender, &client);
                connectedInsideNotification = client.Connected();
                log.events.push_back("connect");
            };
            Aim(client, host, server.PortText());
            REQUIRE(!client.Active());

            REQUIRE(client.Connect());
            REQUIRE_EQ(log.events, TEvents{"connect"});
            REQUIRE(connectedInsideNotification);
            REQUIRE(client.Connected());
            REQUIRE(client.Active());
            REQUIRE_EQ(client.BytesReceived(), 0u);
            REQUIRE_EQ(client.BytesSent(), 0u);
            TPeer peer = server.Accept();
            REQUIRE(peer.Valid());

            // Connecting a connected client succeeds without doing anything: no second
            // notification is fired, and the log still holds the single "connect".
            REQUIRE(client.Connect());
            REQUIRE_EQ(log.events, TEvents{"connect"});
        }
    }
}

TEST_CASE("refused attempt keeps socket") {
    // Bound but not listening: the port is held, so no other program can start to listen there and
    // the refusal is certain.
    TLoopbackServer holder(false);
    REQUIRE(holder.Bound());
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, "127.0.0.1", holder.PortText());

    REQUIRE(!client.Connect());
    REQUIRE_EQ(log.events, TEvents{Err(kRefused)});
#ifdef _WIN32
    REQUIRE_EQ(kRefused, 10061);
#else
    // Err(kRefused) on both sides of a comparison would hide a wrong constant, so the number that
    // appears in the log text is pinned here.
    REQUIRE_EQ(kRefused, 111);
#endif
    // A refusal is not a clean slate: the socket stays open, so Active() and Connected() disagree
    // until Disconnect or a changed address closes it.
    REQUIRE(client.Active());
    REQUIRE(!client.Connected());

    // Releases the socket without a disconnect notification, because there was never a connection
    // to lose. The log keeps only the error.
    client.Disconnect();
    REQUIRE_EQ(log.events, TEvents{Err(kRefused)});
    REQUIRE(!client.Active());
}

// The attempt lasts until the kernel resends the dropped SYN, about a second: the client waits
// for its outcome instead of giving up early with a half-open socket.
TEST_CASE("slow handshake") {
    const struct {
        const char* name;
        bool roomMade;
    } rows[] = {
        {"room made before the SYN is resent: connected", true},
        {"listener gone when the SYN is resent: refused", false},
    };
    for (const auto& row : rows) {
        SUBCASE(row.name) {
            const bool roomMade = row.roomMade;
            // Taken before the server and the client exist, so that the same count is expected
            // once both are gone. A negative value means there is no count to compare; on POSIX
            // that is not accepted, or the leak check could be skipped unnoticed.
            const int before = OpenDescriptors();
#ifndef _WIN32
            REQUIRE(before > 0);
#endif
            {
                TSlowHandshakeServer server;
                REQUIRE(server.Ready());
                TTcpClient client;
                TEventLog log;
                log.Attach(client);
                Aim(client, "127.0.0.1", server.PortText());
                using TThen = TSlowHandshakeServer::TThen;
                // Must be arranged before Connect, which blocks this thread until the outcome is
                // known. At 300 ms the first SYN has already been dropped and the resend, about a
                // second in, has yet to come.
                server.After(300, roomMade ? TThen::MakeRoom : TThen::Close);
                const bool connected = client.Connect();
                if (roomMade) {
                    REQUIRE(connected);
                    REQUIRE_EQ(log.events, TEvents{"connect"});
                    REQUIRE(client.Connected());
                    TPeer peer = server.Accept();
                    REQUIRE(peer.Valid());
                    char bytes[] = "made it";
                    // Sends 7 of the array's 8 bytes, leaving out the terminating zero. Bytes that
                    // arrive prove that the late connection really works and is not just reported.
                    REQUIRE_EQ(client.SendBuf(bytes, 7), 7);
                    REQUIRE_EQ(peer.Read(7), std::string("made it"));
                } else {
                    REQUIRE(!connected);
                    REQUIRE_EQ(log.events, TEvents{Err(kRefused)});
                    // A refusal that comes late leaves the same state as an immediate one: socket
                    // kept, not connected.
                    REQUIRE(client.Active());
                    REQUIRE(!client.Connected());
                }
                client.Disconnect();
                REQUIRE(!client.Active());
            }
            // Stands outside the inner block because the destructors of peer, client and server
            // must have run before the counts can agree.
            if (before >= 0) REQUIRE_EQ(OpenDescriptors(), before);
        }
    }
}

TEST_CASE("attempt without address") {
    TLoopbackServer server;
    const std::string live = server.PortText();
    // The bad host is paired with a live port, so only the host can make that row fail. Port 70000
    // is above 65535 and must be rejected as it stands: cut to 16 bits it would become 4464 and
    // the client would try a port nobody asked for.
    const struct {
        const char* name;
        std::string host;
        std::string port;
        int error;
    } rows[] = {
        {"octet out of range", std::string("300.1.1.1"), live, kErrAddrNotAvail},
        {"port neither service nor number", std::string("127.0.0.1"), std::string("12x45"),
         kErrInvalid},
        {"port out of range", std::string("127.0.0.1"), std::string("70000"), kErrInvalid},
        {"empty port is port 0, which refuses", std::string("127.0.0.1"), std::string(""),
         kRefused},
    };
    for (const auto& row : rows) {
        SUBCASE(row.name) {
            const std::string host = row.host;
            const std::string port = row.port;
            const int error = row.error;
            TTcpClient client;
            TEventLog log;
            log.Attach(client);
            Aim(client, host, port);
            REQUIRE(!client.Connect());
            REQUIRE_EQ(log.events, TEvents{Err(error)});
            // As after a refusal, the client stays active, even in the rows where the texts never
            // gave an address to connect to.
            REQUIRE(client.Active());
            REQUIRE(!client.Connected());
            REQUIRE_EQ(client.BytesSent(), 0u);
        }
    }
}

TEST_CASE("retry with equal texts connects") {
    TLoopbackServer server(false);
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, "127.0.0.1", server.PortText());
    REQUIRE(!client.Connect());
    // Each failed attempt reports its own error, so the log ends up with two refusals before the
    // "connect".
    REQUIRE(!client.Connect());

    server.StartListening();
    // Setting the same texts again must not disturb the client, so the next Connect starts from
    // the state that the two refusals left behind.
    Aim(client, "127.0.0.1", server.PortText());
    REQUIRE(client.Connect());
    REQUIRE_EQ(log.events, (TEvents{Err(kRefused), Err(kRefused), "connect"}));
    REQUIRE(server.Accept().Valid());
    REQUIRE_EQ(client.BytesSent(), 0u);
    REQUIRE_EQ(client.BytesReceived(), 0u);
}

TEST_CASE("changed text closes failed socket silently") {
    TLoopbackServer refusing(false);
    TLoopbackServer server;
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, "127.0.0.1", refusing.PortText());
    REQUIRE(!client.Connect());
    log.events.clear();

    // A new port makes the failed socket useless, so the setter closes it. No disconnect is
    // notified, as nothing was connected, and the next Connect begins with a fresh socket.
    client.SetRemotePort(server.PortText());
    REQUIRE(log.events.empty());
    REQUIRE(!client.Active());
    REQUIRE_EQ(client.RemotePort(), server.PortText());

    REQUIRE(client.Connect());
    REQUIRE_EQ(log.events, TEvents{"connect"});
}

TEST_CASE("setter while connected") {
    TLoopbackServer server;
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, "127.0.0.1", server.PortText());
    REQUIRE(client.Connect());
    TPeer peer = server.Accept();
    log.events.clear();

    // Equal texts are no change: the live connection survives and nothing is notified.
    Aim(client, "127.0.0.1", server.PortText());
    REQUIRE(log.events.empty());
    REQUIRE(client.Connected());

    std::string hostSeenByNotification;
    // Reads the host from inside the notification, to show that the setter disconnects first and
    // stores the new text afterwards. A handler thus still sees the address of the connection
    // being lost.
    client.OnDisconnect = [&](TTcpClient*) {
        hostSeenByNotification = client.RemoteHost();
        log.events.push_back("disconnect");
    };
    client.SetRemoteHost("Localhost");
    REQUIRE_EQ(log.events, TEvents{"disconnect"});
    REQUIRE_EQ(hostSeenByNotification, std::string("127.0.0.1"));
    REQUIRE_EQ(client.RemoteHost(), std::string("Localhost"));
    REQUIRE(!client.Connected());
    REQUIRE(!client.Active());
    // The peer sees its stream end with no bytes, so the connection was closed on the wire and not
    // only in the client's own state.
    REQUIRE_EQ(peer.ReadToEnd(), std::string());
}

TEST_CASE("disconnecting") {
    const struct {
        const char* name;
        bool throughActive;
    } rows[] = {
        {"Disconnect", false},
        {"Active false", true},
    };
    for (const auto& row : rows) {
        SUBCASE(row.name) {
            const bool throughActive = row.throughActive;
            TLoopbackServer server;
            TTcpClient client;
            TEventLog log;
            log.Attach(client);
            Aim(client, "127.0.0.1", server.PortText());
            REQUIRE(client.Connect());
            TPeer peer = server.Accept();
            char bytes[] = "hello";
            REQUIRE_EQ(client.SendBuf(bytes, 5), 5);
            log.events.clear();

            // Starts out true, the opposite of what is expected, so a handler that never ran
            // cannot pass.
            bool connectedInsideNotification = true;
            client.OnDisconnect = [&](TTcpClient*) {
                connectedInsideNotification = client.Connected();
                log.events.push_back("disconnect");
            };
            // Both ways of closing have to give the same result, so every check after this point
            // is shared by the two rows.
            if (throughActive)
                client.SetActive(false);
            else
                client.Disconnect();
            REQUIRE_EQ(log.events, TEvents{"disconnect"});
            REQUIRE(!connectedInsideNotification);
            REQUIRE(!client.Active());
            // The counter outlives the socket, so the totals can still be shown after the
            // connection has closed.
            REQUIRE_EQ(client.BytesSent(), 5u);
            // The five bytes were sent just before the close and must still arrive: disconnecting
            // ends the stream in order and does not discard what is on its way.
            REQUIRE_EQ(peer.ReadToEnd(), std::string("hello"));

            // A second Disconnect finds nothing to close and must not notify again.
            client.Disconnect();
            REQUIRE_EQ(log.events, TEvents{"disconnect"});
        }
    }
}

TEST_CASE("counters reset only with new socket") {
    TLoopbackServer server;
    TTcpClient client;
    Aim(client, "127.0.0.1", server.PortText());
    REQUIRE(client.Connect());
    TPeer first = server.Accept();
    char bytes[] = "abc";
    REQUIRE_EQ(client.SendBuf(bytes, 3), 3);
    // Connect on a live connection makes no new socket, so the count stays at 3.
    REQUIRE(client.Connect());
    REQUIRE_EQ(client.BytesSent(), 3u);
    client.Disconnect();
    REQUIRE_EQ(client.BytesSent(), 3u);

    // Activating connects just as Connect does. This is the first new socket since the three bytes
    // were sent, and only now does the count return to 0.
    client.SetActive(true);
    REQUIRE(client.Connected());
    REQUIRE_EQ(client.BytesSent(), 0u);
    REQUIRE(server.Accept().Valid());
}

#ifndef _WIN32
// The descriptor limit is a POSIX means.
TEST_CASE("socket that cannot be created") {
    TLoopbackServer server;
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, "127.0.0.1", server.PortText());
    REQUIRE(client.Connect());
    TPeer peer = server.Accept();
    char bytes[] = "abcd";
    // Leaves a count of 4 behind, so the end of the case can tell whether a failed attempt reset
    // it.
    REQUIRE_EQ(client.SendBuf(bytes, 4), 4);
    client.Disconnect();
    log.events.clear();

    // The lowest free descriptor becomes the limit, so the next socket() has none left.
    int lowest = dup(0);
    // dup hands out the lowest free number, the same one the next socket() would get. It follows
    // the Disconnect above, so the client's old descriptor is already free.
    REQUIRE(lowest >= 0);
    close(lowest);
    rlimit saved{};
    REQUIRE_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // The limit is one more than the highest number allowed: with lowest at 7, descriptors 0 to 6
    // stay usable and a request for 7 fails with EMFILE. Only the soft limit is lowered, so it can
    // be raised again without privileges.
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    REQUIRE_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    bool connected = client.Connect();
    // Restored before anything is checked: a failing REQUIRE leaves the case at once, and the rest
    // of the test program would then run without a free descriptor.
    setrlimit(RLIMIT_NOFILE, &saved);

    REQUIRE(!connected);
    REQUIRE_EQ(log.events, TEvents{Err(EMFILE)});
    // Unlike a refused attempt, this one never had a socket, so the client is not active. The old
    // count of 4 stays too, since only a new socket resets it.
    REQUIRE(!client.Active());
    REQUIRE_EQ(client.BytesSent(), 4u);
}
#endif

TEST_CASE("destructor closes silently") {
    TLoopbackServer server;
    // The log and the peer are declared outside the block so that they outlive the client: its
    // handlers write to the log until it is destroyed, and the peer is read afterwards.
    TEventLog log;
    TPeer peer;
    {
        TTcpClient client;
        log.Attach(client);
        Aim(client, "127.0.0.1", server.PortText());
        REQUIRE(client.Connect());
        peer = server.Accept();
        log.events.clear();
    }
    REQUIRE(log.events.empty());
    REQUIRE_EQ(peer.ReadToEnd(), std::string());
}

#ifndef _WIN32
// Walking the service database is a POSIX means.
TEST_CASE("service name as port") {
    // Any service whose port is free on the loopback will do; the name must lead back to it.
    std::unique_ptr<TLoopbackServer> server;
    std::string name;
    // A nonzero argument keeps the database open across lookups by name. Without it the
    // getservbyname inside the loop could close the database and disturb the walk.
    setservent(1);
    while (const servent* entry = getservent()) {
        std::string candidate = entry->s_name;
        // s_port is an int that holds the port in network byte order, so it is narrowed to 16 bits
        // before the swap.
        uint16_t port = ntohs(static_cast<uint16_t>(entry->s_port));
        const servent* again = getservbyname(candidate.c_str(), nullptr);
        // A name may be listed more than once with different ports. It is used only if a lookup by
        // name alone gives this entry's port, or the client could be led to a port other than the
        // server's.
        if (port == 0 || !again || again->s_port != entry->s_port) continue;
        // Binding is itself the test for a free port: one that is taken, or that this user may not
        // bind, leaves Bound() false and the walk moves on.
        auto attempt = std::make_unique<TLoopbackServer>(true, port);
        if (attempt->Bound()) {
            // Keeps the server that proved the port free. Closing it and binding again later would
            // give another program the chance to take the port.
            server = std::move(attempt);
            name = candidate;
            break;
        }
    }
    endservent();
    // netbase's /etc/services names hundreds of services; none at all means it is missing.
    REQUIRE_MESSAGE(server, "no service of the service database has a free port here: is netbase "
                            "installed?");

    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    Aim(client, "127.0.0.1", name);
    REQUIRE_MESSAGE(client.Connect(), name.c_str());
    REQUIRE_EQ(log.events, TEvents{"connect"});
    REQUIRE(server->Accept().Valid());
}
#endif

TEST_CASE("a bounded connect says how it ended and never notifies") {
    using TKind = TTcpClient::TConnectOutcome::TKind;
    TLoopbackServer server;
    REQUIRE(server.Bound());
    TLoopbackServer refusing(false);
    REQUIRE(refusing.Bound());
    TSlowHandshakeServer silent; // nobody ever makes room: the handshake never finishes
    REQUIRE(silent.Ready());
    // The two answers to the question whether to stop waiting: one leaves the outcome to the
    // network or the bound, the other ends the wait as soon as it is asked.
    const auto never = [] { return false; };
    const auto now = [] { return true; };
    const struct {
        const char* name;
        std::string host, port;
        // The row that should time out gets 100 ms, while the stopped row gets the full patience,
        // so its end can only come from the stop and not from the bound.
        int boundMs;
        std::function<bool()> stop;
        TKind kind;
    } rows[] = {
        {"dotted", "127.0.0.1", server.PortText(), kPatienceMs, never, TKind::Connected},
        {"localhost", "localhost", server.PortText(), kPatienceMs, never, TKind::Connected},
        {"refused", "127.0.0.1", refusing.PortText(), kPatienceMs, never, TKind::Failed},
        {"no host name: never looked up", "bad host", server.PortText(), kPatienceMs, never,
         TKind::Unresolved},
        {"no address: never looked up", "999.1.1.1", server.PortText(), kPatienceMs, never,
         TKind::Unresolved},
        {"no answer within the bound", "127.0.0.1", silent.PortText(), 100, never, TKind::TimedOut},
        {"a stop ends the wait", "127.0.0.1", silent.PortText(), kPatienceMs, now, TKind::Stopped},
    };
    for (const auto& row : rows) {
        // The rows run in one pass over the same three servers instead of as subcases, so the
        // row's name is captured for the failure message.
        CAPTURE(row.name);
        // The servers are already open and are part of this count; only what the row itself opens
        // has to be gone at its end.
        const int before = OpenDescriptors();
        {
            TTcpClient client;
            TEventLog log;
            log.Attach(client);
            Aim(client, row.host, row.port);
            const TTcpClient::TConnectOutcome outcome = client.ConnectWithin(row.boundMs, row.stop);
            CHECK(outcome.kind == row.kind);
            CHECK(client.Connected() == (row.kind == TKind::Connected));
            if (row.kind == TKind::Connected) {
                // Success fires OnConnect as a plain Connect does. The other outcomes are told by
                // the returned value alone and leave the log empty.
                CHECK_EQ(log.events, TEvents{"connect"});
                // Takes the connection out of the shared server's queue, so that the next
                // connected row accepts its own and not this one.
                TPeer peer = server.Accept();
                REQUIRE(peer.Valid());
                char bytes[] = "bounded";
                REQUIRE_EQ(client.SendBuf(bytes, 7), 7);
                CHECK_EQ(peer.Read(7), std::string("bounded"));
            } else {
                CHECK(log.events.empty());
                // Here a failure leaves no socket behind, whereas a refused plain Connect keeps
                // the client active.
                CHECK(!client.Active());
            }
            if (row.kind == TKind::Failed) CHECK_EQ(outcome.error, kRefused);
            if (row.kind == TKind::Unresolved)
                CHECK(outcome.words.find("could not be resolved") != std::string::npos);
            // Closes the connection in the rows that made one; in the others the client is already
            // inactive.
            client.Disconnect();
        }
        if (before >= 0) CHECK_EQ(OpenDescriptors(), before);
    }
}
