// Sending, receiving and readiness on a live connection, and how each reports a broken one.
#include "support/loopback_peer.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

#ifdef _WIN32
constexpr int kReset = WSAECONNRESET;
constexpr int kBrokenPipe = WSAECONNABORTED;
#else
// The two errors a send may meet after a reset. They are named per platform so that the checks
// below can be written once.
constexpr int kReset = ECONNRESET;
constexpr int kBrokenPipe = EPIPE;
#endif

using TEvents = std::vector<std::string>;

// i * 7 alone would repeat every 256 bytes, so the i / 251 term shifts each stretch: byte 0 is 0,
// byte 256 is 1792 + 1, which leaves 1 in its low eight bits. A lost or doubled 256-byte block
// therefore changes the comparison.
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
        // Accepting after Connect on the same thread works because the system completes the
        // handshake for a listening socket before accept is called.
        peer = server.Accept();
        // Drops what connecting logged, so each test compares its events against a log that starts
        // empty.
        log.events.clear();
        return peer.Valid();
    }
};

} // namespace

TEST_CASE("send reaches peer") {
    TLink link;
    REQUIRE(link.Open());
    std::string block = Pattern(8192);
    REQUIRE_EQ(link.client.SendBuf(block.data(), 8192), 8192);
    // The log's entry comes from the send notification and carries the length offered, not a
    // confirmation that the bytes left.
    REQUIRE_EQ(link.log.events, TEvents{"send 8192"});
    REQUIRE_EQ(link.client.BytesSent(), 8192u);
    REQUIRE_EQ(link.client.BytesReceived(), 0u);
    REQUIRE(link.peer.Read(8192) == block);
}

TEST_CASE("send notification comes first") {
    const struct {
        const char* name;
        // -2 is a marker telling the handler to leave the length alone; every other value, -1
        // included, is written into it.
        int newLength;
        int expected;
    } rows[] = {
        {"left as it came", -2, 8192},
        {"shortened", 3, 3},
        {"nothing", 0, 0},
        {"negative sends nothing", -1, 0},
        {"longer than the buffer is cut to it", 100000, 8192},
    };
    for (const auto& row : rows) {
        // doctest runs the whole test case again for each subcase and enters one per pass, telling
        // them apart by name, so row names must stay distinct.
        SUBCASE(row.name) {
            const int newLength = row.newLength;
            const int expected = row.expected;
            TLink link;
            REQUIRE(link.Open());
            std::string block = Pattern(8192);
            char* seenBuf = nullptr;
            int seenLen = 0;
            bool wireEmpty = false;
            // Starts at 1, and wireEmpty at false, so the checks after the send fail if the
            // handler never ran.
            uint32_t sentBefore = 1;
            link.client.OnSend = [&](TTcpClient*, char* buf, int& len) {
                seenBuf = buf;
                seenLen = len;
                wireEmpty = link.peer.NothingWaiting();
                sentBefore = link.client.BytesSent();
                // len is a reference, so writing it decides how much of the block goes out.
                if (newLength != -2) len = newLength;
            };
            // The return value, the counter and the bytes on the wire must all agree with the
            // adjusted length. A handler's 100000 is cut to 8192 so the send cannot read past the
            // buffer, and its -1 counts as 0 instead of turning into an error.
            REQUIRE_EQ(link.client.SendBuf(block.data(), 8192), expected);
            REQUIRE_EQ(seenBuf, block.data());
            REQUIRE_EQ(seenLen, 8192);
            REQUIRE(wireEmpty);
            REQUIRE_EQ(sentBefore, 0u);
            REQUIRE_EQ(link.client.BytesSent(), uint32_t(expected));
            // Closing first gives ReadToEnd an end to reach, which lets the comparison also prove
            // that no surplus byte was sent.
            link.client.Disconnect();
            REQUIRE(link.peer.ReadToEnd() == block.substr(0, size_t(expected)));
        }
    }
}

TEST_CASE("handler closing socket before send") {
    TLink link;
    REQUIRE(link.Open());
    // Takes the place of the log's send handler, which is why the expected events hold no "send
    // 3". The client must look at its socket again once the handler returns: here it is gone, so
    // the send fails with the bad-socket error after the disconnect.
    link.client.OnSend = [&](TTcpClient*, char*, int&) { link.client.Disconnect(); };
    char bytes[] = "abc";
    REQUIRE_EQ(link.client.SendBuf(bytes, 3), -1);
    REQUIRE_EQ(link.log.events, (TEvents{"disconnect", "error " + std::to_string(kErrBadSocket)}));
    REQUIRE_EQ(link.client.BytesSent(), 0u);
}

TEST_CASE("receive counts what arrives") {
    TLink link;
    REQUIRE(link.Open());
    // More than three full receive buffers (3 * 32769 = 98307), so at least four receives are
    // needed and the counter is checked as a running total.
    const std::string sent = Pattern(100000);
    std::string seen;
    link.client.OnReceive = [&](TTcpClient*, char* buf, int& len) { seen.append(buf, len); };
    REQUIRE(link.peer.SendAll(sent));
    // With the peer's side closed a receive can never block, even if a fault ate the last byte.
    link.peer.ShutdownWrite();

    static char rx[32769];
    std::string got;
    // TCP keeps no message boundaries, so a receive may return any part of the data. The loop ends
    // on the full size or on a wait that fails, and the comparison below then exposes what is
    // absent.
    while (got.size() < sent.size() && link.client.WaitReadable(kPatienceMs)) {
        int n = link.client.RecvBuf(rx, sizeof rx);
        REQUIRE((n > 0 && n <= int(sizeof rx)));
        got.append(rx, size_t(n));
        REQUIRE_EQ(link.client.BytesReceived(), uint32_t(got.size()));
    }
    REQUIRE(got == sent);
    REQUIRE(seen == sent);
    // The receive handler above replaced the log's own, so an empty log means that no error or
    // disconnect came up along the way.
    REQUIRE(link.log.events.empty());
}

TEST_CASE("receive notification sets count") {
    const struct {
        const char* name;
        int newLength;
        int expected;
    } rows[] = {
        {"left as it came", -2, 6},
        {"shortened", 1, 1},
        {"negative counts nothing", -5, 0},
    };
    for (const auto& row : rows) {
        SUBCASE(row.name) {
            const int newLength = row.newLength;
            const int expected = row.expected;
            TLink link;
            REQUIRE(link.Open());
            link.client.OnReceive = [&](TTcpClient*, char*, int& len) {
                if (newLength != -2) len = newLength;
            };
            REQUIRE(link.peer.SendAll("abcdef"));
            link.peer.ShutdownWrite();
            REQUIRE(link.client.WaitReadable(kPatienceMs));
            char rx[64];
            // The length left by the handler becomes both the result and the amount counted: six
            // bytes arrive, yet a 1 gives 1 and a -5 gives 0, not a failure.
            REQUIRE_EQ(link.client.RecvBuf(rx, sizeof rx), expected);
            REQUIRE_EQ(link.client.BytesReceived(), uint32_t(expected));
        }
    }
}

TEST_CASE("wait readable does not consume") {
    TLink link;
    REQUIRE(link.Open());
    REQUIRE(!link.client.WaitReadable(0));
    // Three bytes travel in one loopback segment, so once readable they are all there.
    REQUIRE(link.peer.SendAll("xyz"));
    link.peer.ShutdownWrite();
    REQUIRE(link.client.WaitReadable(kPatienceMs));
    // The second wait, with no time allowed, still finds the data: waiting only peeks, and neither
    // counts bytes nor notifies.
    REQUIRE(link.client.WaitReadable(0));
    REQUIRE_EQ(link.client.BytesReceived(), 0u);
    REQUIRE(link.log.events.empty());
    char rx[8];
    int n = link.client.RecvBuf(rx, sizeof rx);
    // A failed receive returns -1, which as a size_t would be an enormous length; the floor of 0
    // turns it into an ordinary mismatch.
    REQUIRE_EQ(std::string(rx, size_t(std::max(n, 0))), std::string("xyz"));
    REQUIRE_EQ(link.client.BytesReceived(), 3u);
}

TEST_CASE("orderly close by peer") {
    TLink link;
    REQUIRE(link.Open());
    REQUIRE(link.peer.SendAll("ab"));
    link.peer.Close();
    char rx[8];
    std::string got;
    while (got.size() < 2 && link.client.WaitReadable(kPatienceMs)) {
        int n = link.client.RecvBuf(rx, sizeof rx);
        REQUIRE(n > 0);
        got.append(rx, size_t(n));
    }
    REQUIRE_EQ(got, std::string("ab"));
    // Once the data is drained, the peer's orderly end makes the wait return false without an
    // error event. The client still counts as connected, because only its own Disconnect gives up
    // the socket.
    REQUIRE(!link.client.WaitReadable(kPatienceMs));
    REQUIRE(!link.client.WaitReadable(0));
    REQUIRE(link.client.Connected());
    REQUIRE_EQ(link.log.events, (TEvents{"receive 2"}));
}

TEST_CASE("reset by peer") {
    const struct {
        const char* name;
        std::string operation;
    } rows[] = {
        {"send", "send"},
        {"receive", "receive"},
        {"peek", "peek"},
    };
    for (const auto& row : rows) {
        SUBCASE(row.name) {
            const std::string operation = row.operation;
            TLink link;
            REQUIRE(link.Open());
            link.peer.Reset();
            bool readable = false;
            // Waits until the reset has arrived; a send made before that could still succeed. Poll
            // reports the condition as readable and leaves the error for the next operation to
            // raise, hence the empty log.
            REQUIRE(link.client.Poll(&readable, nullptr, nullptr, kPatienceMs));
            REQUIRE(readable);
            REQUIRE(link.log.events.empty());

            char buf[16] = "data";
            std::vector<int> errors;
            // Replaces the log's error handler to keep the bare numbers, so that they can be
            // compared one by one.
            link.client.OnError = [&](TTcpClient*, int error) { errors.push_back(error); };
            if (operation == "send") {
                REQUIRE_EQ(link.client.SendBuf(buf, 4), -1);
                // The second send meets a connection known to be gone: without the no-signal flag
                // the process would die of SIGPIPE here.
                REQUIRE_EQ(link.client.SendBuf(buf, 4), -1);
                REQUIRE_EQ(errors.size(), size_t(2));
                REQUIRE((errors[0] == kReset || errors[0] == kBrokenPipe));
#ifdef _WIN32
                // Winsock keeps reporting the reset on a socket that met one (Wine answers
                // WSAECONNRESET again); a Windows stack may also call it aborted.
                REQUIRE((errors[1] == kReset || errors[1] == kBrokenPipe));
#else
                REQUIRE_EQ(errors[1], kBrokenPipe);
#endif
                REQUIRE_EQ(link.client.BytesSent(), 0u);
            } else if (operation == "receive") {
#ifdef _WIN32
                // Wine at times hands a reset connection to recv as an orderly end (0), which
                // Windows does not; the row is checked where the stack is the system's own.
                return;
#endif
                REQUIRE_EQ(link.client.RecvBuf(buf, sizeof buf), -1);
                REQUIRE_EQ(errors, std::vector<int>{kReset});
            } else {
                // Returns false as for an orderly close, but with one error reported: that report
                // is what tells the two endings apart.
                REQUIRE(!link.client.WaitReadable(0));
                REQUIRE_EQ(errors, std::vector<int>{kReset});
            }

            // The failure leaves the link to the window's handler; the client still holds its
            // socket.
            REQUIRE(link.client.Connected());
            errors.clear();
            link.log.events.clear();
            link.client.Disconnect();
            // Disconnect must notify exactly once even though the connection is already dead, so a
            // handler that cleans up there still runs.
            REQUIRE_EQ(std::count(link.log.events.begin(), link.log.events.end(), "disconnect"), 1);
            REQUIRE(!link.client.Active());
            REQUIRE(!link.client.Connected());
        }
    }
}

TEST_CASE("peer that stops reading") {
    TLink link;
    REQUIRE(link.Open());
    // The peer keeps its default receive buffer: a window smaller than loopback's segment size
    // reopens only through the sender's backed-off probes, and reading it all back would crawl.
    const int size = 16 * 1024 * 1024;
    std::unique_ptr<char[]> big(new char[size]());

    // The block is larger than the socket buffers take while nobody reads, so the send must come
    // back with a short count instead of blocking or failing.
    int first = link.client.SendBuf(big.get(), size);
    REQUIRE_MESSAGE((first >= 0 && first < size), std::to_string(first));
    uint32_t total = uint32_t(first);
    int last = first;
    // A result of 0 means that the buffers are full and no byte was taken. The limit of 200 keeps
    // a faulty client from looping forever, and total cannot wrap: 201 sends of under 16 MiB stay
    // below 4 GiB.
    for (int i = 0; i < 200 && last != 0; ++i) {
        last = link.client.SendBuf(big.get(), size);
        REQUIRE((last >= 0 && last < size));
        total += uint32_t(last);
    }
    REQUIRE_EQ(last, 0);
    REQUIRE_EQ(link.client.BytesSent(), total);
    // rfind from position 0 tests for a prefix. A full buffer is no failure, so neither an error
    // nor a disconnect may be logged.
    for (const std::string& event : link.log.events)
        REQUIRE(event.rfind("send ", 0) == 0);
    REQUIRE(link.client.Connected());
    // Every byte counted reaches the peer once it reads again, and no other byte does.
    link.client.Disconnect();
    REQUIRE_EQ(link.peer.ReadToEnd().size(), size_t(total));
}

TEST_CASE("poll conditions") {
    TLink link;
    // All start as true, so the later checks show that Poll writes false for a condition that does
    // not hold.
    bool r = true, w = true, e = true;
    REQUIRE(!link.client.Poll(&r, &w, &e, 0));
    REQUIRE(link.Open());

    REQUIRE(link.client.Poll(&r, &w, &e, 0));
    REQUIRE(!r);
    REQUIRE(w);
    REQUIRE(!e);
    // Set again because the earlier call cleared it: the output must be written even when Poll
    // itself returns false.
    r = true;
    REQUIRE(!link.client.Poll(&r, nullptr, nullptr, 0));
    REQUIRE(!r);
    // With nothing to watch, the call has to return at once, even with a negative time-out;
    // otherwise the test would hang here.
    REQUIRE(!link.client.Poll(nullptr, nullptr, nullptr, -1));

    REQUIRE(link.peer.SendAll("q"));
    // Writability is left out on purpose: it already holds, so asking for it would end the wait
    // before the byte arrives.
    REQUIRE(link.client.Poll(&r, nullptr, &e, kPatienceMs));
    REQUIRE(r);
    REQUIRE(!e);
    REQUIRE(link.log.events.empty());
}

TEST_CASE("urgent data is exceptional") {
    TLink link;
    REQUIRE(link.Open());
    char mark = '!';
    // MSG_OOB sends the byte as urgent data, which is kept out of the normal stream. It therefore
    // shows as exceptional, while the wait for readable data below still finds nothing.
    REQUIRE_EQ(int(send(link.peer.Handle(), &mark, 1, MSG_OOB)), 1);
    bool e = false;
    REQUIRE(link.client.Poll(nullptr, nullptr, &e, kPatienceMs));
    REQUIRE(e);
    REQUIRE(!link.client.WaitReadable(0));
    REQUIRE(link.log.events.empty());
}

TEST_CASE("operations without socket") {
    TTcpClient client;
    TEventLog log;
    log.Attach(client);
    char buf[4] = "abc";
    REQUIRE_EQ(client.SendBuf(buf, 3), -1);
    REQUIRE_EQ(client.RecvBuf(buf, 3), -1);
    REQUIRE(!client.WaitReadable(0));
    const std::string bad = "error " + std::to_string(kErrBadSocket);
    // Three calls leave three events, but not one each: SendBuf notifies before it finds that
    // there is no socket, RecvBuf only reports the error, and WaitReadable returns false silently.
    REQUIRE_EQ(log.events, (TEvents{"send 3", bad, bad}));
    REQUIRE_EQ(client.BytesSent(), 0u);
}

TEST_CASE("invalid buffer sizes") {
    TLink link;
    REQUIRE(link.Open());
    char buf[4] = "abc";
    const std::string invalid = "error " + std::to_string(kErrInvalid);
    REQUIRE_EQ(link.client.SendBuf(buf, -1), -1);
    REQUIRE_EQ(link.client.RecvBuf(buf, -1), -1);
    REQUIRE_EQ(link.client.SendBuf(nullptr, 3), -1);
    // No "send" entry appears, so the arguments are checked before the notification and a handler
    // never sees a null buffer or a negative length. Bad arguments also leave the connection open.
    REQUIRE_EQ(link.log.events, (TEvents{invalid, invalid, invalid}));
    REQUIRE(link.client.Connected());
}
