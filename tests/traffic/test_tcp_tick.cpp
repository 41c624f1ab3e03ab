// The TCP tick against a real loopback peer: one send per tick with the credit handed back
// by the send notification, and a peer that reads slowly, so that sends come back short.
#include <doctest/doctest.h>

#include "net/TcpClient.h"
#include "platform/sockets/socket_api.h"
#include "support/loopback_peer.h"
#include "traffic/tcp_tick.h"
#include "traffic_checks.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

uint8_t TxBlock[TestBlockBytes];
uint8_t RxBuffer[RxBufferBytes];

uint16_t PortOf(int fd, bool peerSide) {
    sockaddr_in at{};
    platform::SockLen len = sizeof at;
    // Windows' socket handles are small numbers too, so the same scan finds them.
    const auto s = static_cast<platform::SocketHandle>(fd);
    const int r = peerSide ? getpeername(s, reinterpret_cast<sockaddr*>(&at), &len)
                           : getsockname(s, reinterpret_cast<sockaddr*>(&at), &len);
    return r == 0 && at.sin_family == AF_INET ? ntohs(at.sin_port) : 0;
}

// Sets a buffer size on the socket bound to localPort (skipping skip). The client keeps its
// socket to itself, so the test finds the descriptor by its port.
bool SetBuffer(uint16_t localPort, int option, int skip = -1) {
    for (int fd = 0; fd < 4096 && localPort != 0; ++fd) {
        if (fd == skip || PortOf(fd, false) != localPort) continue;
        const int size = 2048;
        return setsockopt(static_cast<platform::SocketHandle>(fd), SOL_SOCKET, option,
                          reinterpret_cast<const char*>(&size), sizeof size) == 0;
    }
    return false;
}

// A client connected to a loopback peer, wired to a side the way the window wires it.
struct Link {
    TLoopbackServer server;
    TTcpClient client;
    TPeer peer;
    TTcpSide side;
    TRecordingObserver seen;
    std::vector<TTickNote> notes;
    int sendsThisTick = 0;

    explicit Link(bool smallBuffers = false) {
        REQUIRE(server.Bound());
        client.SetRemoteHost("127.0.0.1");
        client.SetRemotePort(server.PortText());
        client.OnSend = [this](TTcpClient*, char*, int&) {
            ++side.TcpSendCredits;
            ++sendsThisTick;
        };
        side.TxBlock = TxBlock;
        side.RxBuffer = RxBuffer;
        side.Observer = &seen;
        side.Notify = [this](TTickNote n) { notes.push_back(n); };
        // Small buffers at both ends, set before the connection is made so that the window
        // the peer offers is small too: a send then finds room for only part of a block.
        if (smallBuffers) REQUIRE(SetBuffer(server.Port(), SO_RCVBUF));
        REQUIRE(client.Connect());
        peer = server.Accept();
        REQUIRE(peer.Valid());
        if (smallBuffers)
            REQUIRE(SetBuffer(PortOf(int(peer.Handle()), true), SO_SNDBUF, int(peer.Handle())));
        side.TcpConnected = true;
    }
    void StartTest() { TcpTestStart(side); }
};

// Reads the peer on a thread of its own, a little at a time when told to be slow.
class TReader {
public:
    TReader(TPeer& peer, bool slow) : peer_(peer), slow_(slow) {
        thread_ = std::thread([this] {
            char buf[65536];
            while (!quit_) {
                platform::TReadiness wanted{true, false, false}, ready;
                if (platform::SocketWait(peer_.Handle(), wanted, ready, 5) <= 0) continue;
                const int want = slow_ ? 512 : int(sizeof buf);
                const int n = platform::SocketRecv(peer_.Handle(), buf, want, 0);
                if (n <= 0) break;
                {
                    std::lock_guard<std::mutex> lock(m_);
                    got_.append(buf, size_t(n));
                }
                if (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~TReader() {
        quit_ = true;
        thread_.join();
    }
    void Fast() { slow_ = false; }
    size_t Size() {
        std::lock_guard<std::mutex> lock(m_);
        return got_.size();
    }
    std::string Take() {
        std::lock_guard<std::mutex> lock(m_);
        return got_;
    }

private:
    TPeer& peer_;
    std::atomic<bool> slow_;
    std::atomic<bool> quit_{false};
    std::mutex m_;
    std::string got_;
    std::thread thread_;
};

bool WaitFor(TReader& reader, size_t count) {
    for (int i = 0; i < 5000 && reader.Size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return reader.Size() == count;
}

} // namespace

TEST_CASE("one block per tick, the credit back after each, words counting from 0") {
    Link link;
    TReader reader(link.peer, false);
    link.StartTest();
    for (int i = 0; i < 20; ++i) {
        link.sendsThisTick = 0;
        CHECK(TcpTick(link.side, link.client));
        CHECK(link.sendsThisTick <= 1);
        CHECK(link.side.TcpSendCredits == 1);
    }
    CHECK(link.client.BytesSent() > 0);
    CHECK(link.client.BytesSent() <= 20u * TestBlockBytes);
    REQUIRE(WaitFor(reader, link.client.BytesSent()));
    CHECK(CountingFault(reader.Take(), 0) == "");
    CHECK(link.seen.TakenFault() == "");

    // A stopped test sends nothing but still reads what the peer sends.
    link.side.TcpTestOn = false;
    const uint32_t sent = link.client.BytesSent();
    REQUIRE(link.peer.SendAll("reply"));
    for (int i = 0; i < 2000 && link.client.BytesReceived() < 5; ++i) {
        TcpTick(link.side, link.client);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CHECK(link.client.BytesSent() == sent);
    CHECK(link.seen.received == "reply");

    link.side.TcpConnected = false;
    CHECK_FALSE(TcpTick(link.side, link.client));
}

TEST_CASE("a send cut short is finished before a new block; the peer reads every byte sent") {
    Link link(true);
    TReader reader(link.peer, true);
    link.StartTest();
    int ticks = 0;
    // With both buffers small and the reader slow, a send takes only part of its block
    // within the client's send time-out.
    for (; ticks < 2000; ++ticks) {
        link.sendsThisTick = 0;
        TcpTick(link.side, link.client);
        REQUIRE(link.sendsThisTick <= 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (link.notes.size() >= 3 && ticks >= 50) break;
    }
    MESSAGE(ticks << " ticks, " << link.notes.size() << " short sends, " << link.client.BytesSent()
                  << " bytes sent");
    REQUIRE(link.notes.size() >= 3);
    for (TTickNote n : link.notes)
        CHECK(n == TTickNote::SendBufError);
    CHECK(link.side.TcpConnected);

    link.side.TcpTestOn = false;
    reader.Fast();
    REQUIRE(WaitFor(reader, link.client.BytesSent()));
    const std::string stream = reader.Take();
    CHECK(stream.size() == link.client.BytesSent());
    CHECK(CountingFault(stream, 0) == "");
    CHECK(link.seen.TakenFault() == "");
}

TEST_CASE("the send step asks the caller's writability test only while it could send") {
    struct Case {
        const char* name;
        bool testOn;
        int32_t credits;
        bool writable;
        bool asked;
        bool sends;
    };
    const Case cases[] = {
        {"test stopped", false, 1, true, false, false},
        {"no credit", true, 0, true, false, false},
        {"not writable", true, 1, false, true, false},
        {"writable", true, 1, true, true, true},
    };
    for (const Case& c : cases) {
        INFO(c.name);
        Link link;
        link.side.TcpTestOn = c.testOn;
        link.side.TcpSendCredits = c.credits;
        int asked = 0;
        link.side.Writable = [&] {
            ++asked;
            return c.writable;
        };
        TcpSendStep(link.side, link.client);
        CHECK(asked == (c.asked ? 1 : 0));
        CHECK((link.client.BytesSent() > 0) == c.sends);
    }
}

TEST_CASE("a send hook carries the block in the client's place; what it refuses stays owed") {
    // As a framing session does: nothing while its queue still holds the last block, then
    // the whole block.
    Link link;
    link.StartTest();
    std::string carried;
    std::vector<int> answers = {0, -1, static_cast<int>(TestBlockBytes)};
    size_t call = 0;
    link.side.Writable = [] { return true; };
    link.side.Send = [&](const uint8_t* bytes, int size) {
        const int n = call < answers.size() ? answers[call++] : size;
        if (n > 0) carried.append(reinterpret_cast<const char*>(bytes), size_t(n));
        return n;
    };
    for (size_t i = 0; i < answers.size() + 1; ++i) {
        // The credit is the client's notification's to give back, and no client byte moves.
        link.side.TcpSendCredits = 1;
        TcpSendStep(link.side, link.client);
    }
    CHECK(call == answers.size());
    CHECK(link.client.BytesSent() == 0);
    CHECK(link.notes == std::vector<TTickNote>{TTickNote::SendBufError, TTickNote::SendBufError});
    REQUIRE(carried.size() == 2u * TestBlockBytes);
    CHECK(CountingFault(carried, 0) == "");
    CHECK(link.seen.TakenFault() == "");
    CHECK(link.seen.taken.size() == 2);
}
