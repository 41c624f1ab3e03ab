// The readiness loop on Windows' calls under Wine: one completion port and one thread for
// Wine's COM5 (its far end COM6) and loopback sockets, as the runner's pairs use it.
#include <doctest/doctest.h>

#include "platform/ready_loop.h"
#include "serial/ComPort.h"
#include "support/com_pair_win.h"
#include "support/loopback_peer.h"
#include "traffic/startup_settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Generous: only a hang ends a wait this long; every wait ends on its event.
constexpr auto kHangGuard = std::chrono::seconds(30);
constexpr DWORD kReaderBytes = 32769;

// What one source's reader took, and on which thread, for the test's thread to wait on.
struct Taken {
    std::mutex m;
    std::condition_variable cv;
    std::string bytes;
    std::vector<DWORD> threads; // of every call
    bool ended = false;         // the reader said the source is done
    int received = 0;           // the last receive's answer, for a socket
    DWORD error = 0;
    std::atomic<bool> unwatched{false};
    std::atomic<int> callsAfterUnwatch{0};

    // Every call goes through here first.
    void Called() {
        if (unwatched) ++callsAfterUnwatch;
        std::lock_guard<std::mutex> lock(m);
        threads.push_back(GetCurrentThreadId());
    }
    void Add(const char* p, size_t n) {
        std::lock_guard<std::mutex> lock(m);
        bytes.append(p, n);
        cv.notify_all();
    }
    void End(int got, DWORD e) {
        std::lock_guard<std::mutex> lock(m);
        ended = true;
        received = got;
        error = e;
        cv.notify_all();
    }
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kHangGuard, [&] { return bytes.size() >= n || ended; }) &&
               bytes.size() >= n;
    }
    bool WaitEnded() {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kHangGuard, [&] { return ended; });
    }
};

// A port opened as the runner opens a pair's port, and a reader such as the runner's.
struct RunnerPort {
    TComPort port;
    std::vector<char> buf = std::vector<char>(kReaderBytes);
    explicit RunnerPort(const std::string& name) {
        REQUIRE(port.Open("\\\\?\\" + name, 65536, 65536, platform::PortShape::Direct));
        DCB dcb = LineSettings(1000000, 8, 'N', 2, TFlowControl::None);
        REQUIRE(port.SetState(dcb));
        // The runner's own: what has come at once, or the first byte within 50 ms.
        REQUIRE(port.SetTimeouts({MAXDWORD, MAXDWORD, 50, 0, 0}));
    }
    platform::ReadyLoop::Reader Reader(Taken& t) {
        return [this, &t](DWORD waitMs) {
            t.Called();
            DWORD n = 0;
            if (!port.Read(buf.data(), kReaderBytes, n, waitMs)) {
                t.End(0, GetLastError());
                return false;
            }
            t.Add(buf.data(), n);
            return true;
        };
    }
};

// COM5 with COM6 as its far end.
struct WatchedPort : RunnerPort {
    TFarEnd remote;
    WatchedPort() : RunnerPort(kPortUnderTest) { REQUIRE(remote.Valid()); }
};

// A connected loopback pair: the side the loop watches, as the runner's client is (blocking),
// and the peer that plays the bridge.
struct SocketPair {
    TLoopbackServer server;
    platform::SocketHandle own = platform::kNoSocket;
    TPeer peer;
    SocketPair() {
        REQUIRE(server.Bound());
        own = platform::SocketOpenStream();
        REQUIRE(own != platform::kNoSocket);
        const auto at = platform::SocketIpv4Address(htonl(INADDR_LOOPBACK), server.Port());
        REQUIRE(platform::SocketConnectTo(own, at) == 0);
        peer = server.Accept();
        REQUIRE(peer.Valid());
    }
    ~SocketPair() {
        if (own != platform::kNoSocket) platform::SocketClose(own);
    }
    platform::ReadyLoop::Reader Reader(Taken& t) {
        return [this, &t](DWORD) {
            t.Called();
            char b[4096];
            // Called only once the socket is readable, so the blocking receive does not wait.
            const int n = platform::SocketRecv(own, b, sizeof b, 0);
            if (n <= 0) {
                t.End(n, n < 0 ? DWORD(platform::SocketLastError()) : 0);
                return false;
            }
            t.Add(b, size_t(n));
            return true;
        };
    }
};

std::string Chunk(size_t n, unsigned seed) {
    return Pattern(n, seed);
}

} // namespace

TEST_CASE("one loop thread reads a port and several sockets as their bytes come") {
    WatchedPort com;
    SocketPair a, b;
    Taken onPort, onA, onB;
    platform::ReadyLoop loop;
    const int portId = loop.WatchPort(com.port.Handle(), com.Reader(onPort));
    const int aId = loop.WatchSocket(intptr_t(a.own), a.Reader(onA));
    const int bId = loop.WatchSocket(intptr_t(b.own), b.Reader(onB));
    REQUIRE(portId != 0);
    REQUIRE(aId != 0);
    REQUIRE(bId != 0);

    // Rounds, so that each source is read again after its reader has taken everything: each
    // round's bytes must come in by the loop's own wake-up, not by a first read.
    std::string toPort, toA, toB;
    for (unsigned round = 0; round < 3; ++round) {
        const std::string p = Chunk(3000 + round * 5000, round), s = Chunk(20000, round + 7);
        const std::string t = Chunk(100, round + 11);
        REQUIRE(com.remote.Write(p));
        REQUIRE(a.peer.SendAll(s));
        REQUIRE(b.peer.SendAll(t));
        toPort += p;
        toA += s;
        toB += t;
        REQUIRE(onPort.WaitFor(toPort.size()));
        REQUIRE(onA.WaitFor(toA.size()));
        REQUIRE(onB.WaitFor(toB.size()));
    }
    CHECK(onPort.bytes == toPort);
    CHECK(onA.bytes == toA);
    CHECK(onB.bytes == toB);

    loop.Unwatch(portId);
    loop.Unwatch(aId);
    loop.Unwatch(bId);
    // Every reader ran on one thread, and it is the loop's, not the test's.
    std::vector<DWORD> all = onPort.threads;
    all.insert(all.end(), onA.threads.begin(), onA.threads.end());
    all.insert(all.end(), onB.threads.begin(), onB.threads.end());
    REQUIRE_FALSE(all.empty());
    CHECK(all.front() != GetCurrentThreadId());
    for (const DWORD t : all)
        CHECK(t == all.front());
}

TEST_CASE("a socket that goes away reaches its reader, whose receive reports it") {
    struct Case {
        const char* name;
        bool reset; // a reset instead of an orderly close
    };
    const Case cases[] = {{"the peer closes", false}, {"the peer resets", true}};
    for (const Case& c : cases) {
        SUBCASE(c.name) {
            SocketPair gone, stays;
            Taken onGone, onStays;
            platform::ReadyLoop loop;
            const int goneId = loop.WatchSocket(intptr_t(gone.own), gone.Reader(onGone));
            const int staysId = loop.WatchSocket(intptr_t(stays.own), stays.Reader(onStays));
            REQUIRE(goneId != 0);
            REQUIRE(staysId != 0);
            // Bytes before the end still arrive first.
            REQUIRE(gone.peer.SendAll("last words"));
            REQUIRE(onGone.WaitFor(10));
            if (c.reset)
                gone.peer.Reset();
            else
                gone.peer.Close();
            REQUIRE(onGone.WaitEnded());
            // Windows reports a reset as WSAECONNRESET; Wine 8 as an orderly close (0).
            CHECK(onGone.received <= 0);
            if (!c.reset) CHECK(onGone.received == 0);
            if (onGone.received < 0) CHECK(onGone.error == WSAECONNRESET);
            CHECK(onGone.bytes == "last words");
            // The other source is still served, and the one that ended is not called again.
            const size_t callsOfGone = onGone.threads.size();
            REQUIRE(stays.peer.SendAll("still here"));
            REQUIRE(onStays.WaitFor(10));
            CHECK(onGone.threads.size() == callsOfGone);
            // An ended source may still be unwatched.
            loop.Unwatch(goneId);
            loop.Unwatch(staysId);
        }
    }
}

TEST_CASE("unwatched while bytes flow, a source's reader never runs again and no byte is lost") {
    WatchedPort com;
    SocketPair s;
    Taken onSocket;
    platform::ReadyLoop loop;
    const int socketId = loop.WatchSocket(intptr_t(s.own), s.Reader(onSocket));
    REQUIRE(socketId != 0);

    // Both far ends keep sending while the test lets go of their sources.
    const std::string toPort = Chunk(60000, 3), toSocket = Chunk(400000, 5);
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        bool ok = true;
        for (size_t at = 0; at < toPort.size(); at += 2000)
            ok = com.remote.Write(toPort.substr(at, 2000)) && ok;
        sent = ok;
    });
    std::thread socketSender([&] { s.peer.SendAll(toSocket); });
    REQUIRE(onSocket.WaitFor(40000));
    loop.Unwatch(socketId);
    onSocket.unwatched = true;

    // The port is let go and watched again on the same loop, over and over, while its far
    // end keeps sending: what was read ahead each time it was let go is neither lost nor
    // given twice, and a reader let go is never called again.
    std::vector<std::unique_ptr<Taken>> watches;
    std::string portGot;
    while (portGot.size() < toPort.size()) {
        watches.push_back(std::make_unique<Taken>());
        Taken& t = *watches.back();
        const int id = loop.WatchPort(com.port.Handle(), com.Reader(t));
        REQUIRE(id != 0);
        REQUIRE(t.WaitFor(std::min<size_t>(1500, toPort.size() - portGot.size())));
        loop.Unwatch(id);
        t.unwatched = true;
        portGot += t.bytes;
    }
    sender.join();
    CHECK(sent);
    CHECK(portGot == toPort);
    CHECK(watches.size() > 1);

    // The socket's rest waits in the socket, for a receive of the test's own.
    std::string socketRest;
    char b[65536];
    while (onSocket.bytes.size() + socketRest.size() < toSocket.size()) {
        const int n = platform::SocketRecv(s.own, b, sizeof b, 0);
        REQUIRE(n > 0);
        socketRest.append(b, size_t(n));
    }
    socketSender.join();
    CHECK(onSocket.bytes + socketRest == toSocket);
    CHECK(onSocket.callsAfterUnwatch == 0);
    for (const auto& t : watches)
        CHECK(t->callsAfterUnwatch == 0);
}

// COM11's socat serves the pty to one connection and ends with it (tests/win/wine_fixture.sh),
// so closing that connection takes the device away under the open port.
TEST_CASE("a port whose device goes away reaches its reader, whose read reports it") {
    std::ifstream portFile(ZT_HANGUP_PORT_FILE);
    int tcpPort = 0;
    portFile >> tcpPort;
    REQUIRE(tcpPort > 0);
    platform::SocketLayerStart();
    const platform::SocketHandle link = platform::SocketOpenStream();
    REQUIRE(link != platform::kNoSocket);
    const auto at = platform::SocketIpv4Address(htonl(INADDR_LOOPBACK), uint16_t(tcpPort));
    REQUIRE(platform::SocketConnectTo(link, at) == 0);

    RunnerPort com("COM11");
    Taken onPort;
    platform::ReadyLoop loop;
    const int id = loop.WatchPort(com.port.Handle(), com.Reader(onPort));
    REQUIRE(id != 0);

    // Bytes before the end still arrive first.
    const std::string last = "before the line goes";
    REQUIRE(platform::SocketSend(link, last.data(), int(last.size()), 0) == int(last.size()));
    REQUIRE(onPort.WaitFor(last.size()));
    CHECK(onPort.bytes == last);
    platform::SocketClose(link);
    REQUIRE(onPort.WaitEnded());
    CHECK(onPort.error != ERROR_SUCCESS);
    loop.Unwatch(id);
}
