// The readiness loop on Windows' calls under Wine: one completion port and one thread for
// Wine's COM5 (its far end COM6) and loopback sockets, as the runner's pairs use it.
#include <doctest/doctest.h>

#include "platform/loop/ready_loop.h"
#include "serial/ComPort.h"
#include "support/com_pair_win.h"
#include "support/loopback_peer.h"
#include "traffic/startup_settings.h"
#include "traffic/tick_observer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Generous: only a hang ends a wait this long; every wait ends on its event.
constexpr auto kHangGuard = std::chrono::seconds(30);
constexpr DWORD kReaderBytes = 32769;
// How early the loop may end a rest (ReadyLoop::Rest).
constexpr int64_t kRestEarlyNanos = 1'000'000;
constexpr int64_t kMs = 1'000'000;

// One call of a reader that may rest: when it began, what it read, and the end of the rest
// it asked for (0 for none).
struct Call {
    int64_t at = 0;
    DWORD got = 0;
    bool filled = false; // the read took all the reader's buffer holds
    int64_t restUntil = 0;
};

// What one source's reader took, and on which thread, for the test's thread to wait on.
struct Taken {
    std::mutex m;
    std::condition_variable cv;
    std::string bytes;
    std::vector<DWORD> threads; // of every call
    std::vector<Call> calls;    // of a reader that may rest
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
    void Add(const char* p, const Call& c) {
        std::lock_guard<std::mutex> lock(m);
        bytes.append(p, c.got);
        calls.push_back(c);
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
    // Until a call for which done(calls, i) holds.
    bool WaitForCall(const std::function<bool(const std::vector<Call>&, size_t)>& done) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kHangGuard, [&] {
            for (size_t i = 0; i < calls.size(); ++i)
                if (done(calls, i)) return true;
            return false;
        });
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m);
        return calls;
    }
};

// The call that ended a rest: one after a call that asked for a rest and did not fill its
// buffer.
bool EndsRest(const std::vector<Call>& calls, size_t i) {
    return i > 0 && calls[i - 1].restUntil != 0 && !calls[i - 1].filled;
}

// No call came while the reader rested: each came after the rest the call before asked for,
// less the millisecond the loop may end it early, unless that call's read filled its buffer.
// A loop that serves a resting port's bytes as they come fails here; a slow one cannot.
void CheckRestsKept(const std::vector<Call>& calls) {
    size_t early = 0;
    int64_t firstEarlyNanos = 0; // how long before its rest's end the first early call came
    for (size_t i = 1; i < calls.size(); ++i) {
        const int64_t before = calls[i - 1].restUntil - calls[i].at;
        if (EndsRest(calls, i) && before > kRestEarlyNanos && early++ == 0)
            firstEarlyNanos = before;
    }
    INFO(early << " of " << calls.size() << " calls came during a rest, the first "
               << firstEarlyNanos / 1000 << " us before its end");
    CHECK(early == 0);
}

// When a reader that may rest wants its rest to end after a read of got bytes, which filled
// its buffer or not, at now; 0 for no rest.
using RestRule = std::function<int64_t(DWORD got, bool filled, int64_t now)>;

RestRule RestEvery(int64_t nanos) {
    return [nanos](DWORD, bool, int64_t now) { return now + nanos; };
}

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
    // The same, reading at most bytes at a time, and asking the loop for the rest the rule
    // gives. The source's id is the test's to set once WatchPort has returned; bytes already
    // queued may bring the first call sooner, which then waits for it.
    platform::ReadyLoop::Reader Resting(Taken& t, platform::ReadyLoop& loop,
                                        const std::atomic<int>& id, DWORD bytes, RestRule rule) {
        return [this, &t, &loop, &id, bytes, rule](DWORD waitMs) {
            t.Called();
            int self = 0;
            while ((self = id.load()) == 0)
                std::this_thread::yield();
            Call c;
            c.at = MonoNanos();
            if (!port.Read(buf.data(), bytes, c.got, waitMs)) {
                t.End(0, GetLastError());
                return false;
            }
            c.filled = c.got == bytes;
            c.restUntil = rule(c.got, c.filled, MonoNanos());
            if (c.restUntil != 0) loop.Rest(self, c.restUntil);
            t.Add(buf.data(), c);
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

// COM11's and COM12's socat each serves its pty to one connection and ends with it
// (tests/win/wine_fixture.sh), so closing that connection takes the device away under the open
// port. Each goes away once, so each case has its own.
TEST_CASE("a port whose device goes away reaches its reader, whose read reports it") {
    struct Case {
        const char* name;
        const char* port;
        const char* portFile; // in the fixture's state folder
        int64_t restNanos;    // after every read; 0 for none
    };
    const Case cases[] = {
        {"as its bytes come", "COM11", "/hangup.port", 0},
        // Nothing of the port is in flight then: the read at a rest's end must find it gone.
        {"while its reader rests after every read", "COM12", "/hangup-rest.port", 20 * kMs},
    };
    for (const Case& c : cases) {
        SUBCASE(c.name) {
            std::ifstream portFile(std::string(ZT_WINE_STATE_DIR) + c.portFile);
            int tcpPort = 0;
            portFile >> tcpPort;
            REQUIRE(tcpPort > 0);
            platform::SocketLayerStart();
            const platform::SocketHandle link = platform::SocketOpenStream();
            REQUIRE(link != platform::kNoSocket);
            const auto at = platform::SocketIpv4Address(htonl(INADDR_LOOPBACK), uint16_t(tcpPort));
            REQUIRE(platform::SocketConnectTo(link, at) == 0);

            RunnerPort com(c.port);
            Taken onPort;
            platform::ReadyLoop loop;
            std::atomic<int> id{0};
            id = c.restNanos == 0
                     ? loop.WatchPort(com.port.Handle(), com.Reader(onPort))
                     : loop.WatchPort(com.port.Handle(), com.Resting(onPort, loop, id, kReaderBytes,
                                                                     RestEvery(c.restNanos)));
            REQUIRE(id != 0);

            // Bytes before the end still arrive first.
            const std::string last = "before the line goes";
            REQUIRE(platform::SocketSend(link, last.data(), int(last.size()), 0) ==
                    int(last.size()));
            REQUIRE(onPort.WaitFor(last.size()));
            CHECK(onPort.bytes == last);
            platform::SocketClose(link);
            REQUIRE(onPort.WaitEnded());
            CHECK(onPort.error != ERROR_SUCCESS);
            CheckRestsKept(onPort.Calls());
            loop.Unwatch(id);
        }
    }
}

// A reader such as the runner's asks for a rest after a read while nothing it waits for can
// come sooner: the port is then not waited on, and its reader is called at the rest's end.
TEST_CASE("a port whose reader rests") {
    WatchedPort com;
    platform::ReadyLoop loop;

    SUBCASE("gets every byte in order, none lost or repeated, and none while it rests") {
        struct Case {
            const char* name;
            DWORD bytes; // the reader's buffer
            int64_t restNanos;
            // Each chunk is sent once the reader has all before it, so that it comes while
            // the reader rests; otherwise the far end sends on regardless.
            bool stepwise;
        };
        const Case cases[] = {
            {"short rests", kReaderBytes, 2 * kMs, false},
            {"the runner's longest rests", kReaderBytes, 20 * kMs, false},
            // What waits overfills it: a read that fills it ends the rest.
            {"a buffer smaller than what waits", 256, 5 * kMs, false},
            {"short rests, each chunk sent during one", kReaderBytes, 2 * kMs, true},
            {"a buffer smaller than a chunk sent during a rest", 256, 5 * kMs, true},
        };
        for (const Case& c : cases) {
            SUBCASE(c.name) {
                Taken t;
                std::atomic<int> id{0};
                id = loop.WatchPort(com.port.Handle(),
                                    com.Resting(t, loop, id, c.bytes, RestEvery(c.restNanos)));
                REQUIRE(id != 0);
                // The far end keeps sending while the reader rests and reads.
                const std::string sent = Chunk(60000, 17);
                std::atomic<bool> wrote{false};
                std::thread sender([&] {
                    bool ok = true;
                    for (size_t at = 0; at < sent.size() && ok; at += 1000) {
                        if (c.stepwise) ok = t.WaitFor(at);
                        ok = ok && com.remote.Write(sent.substr(at, 1000));
                    }
                    wrote = ok;
                });
                const bool all = t.WaitFor(sent.size());
                sender.join();
                loop.Unwatch(id);
                REQUIRE(all);
                CHECK(wrote);
                CHECK(t.bytes == sent);
                const std::vector<Call> calls = t.Calls();
                CheckRestsKept(calls);
                // A chunk sent during a rest is read at its end: the case is void where no rest
                // ended with a call. Bytes sent regardless may keep filling the buffer.
                bool ended = false;
                for (size_t i = 0; i < calls.size(); ++i)
                    ended = ended || EndsRest(calls, i);
                if (c.stepwise) CHECK(ended);
            }
        }
    }

    SUBCASE("is called at the rest's end with nothing to read, and then as bytes come") {
        Taken t;
        std::atomic<int> id{0};
        // A rest after each read that brought bytes, none after an empty one.
        const RestRule rule = [](DWORD got, bool, int64_t now) {
            return got > 0 ? now + 10 * kMs : 0;
        };
        id = loop.WatchPort(com.port.Handle(), com.Resting(t, loop, id, kReaderBytes, rule));
        REQUIRE(id != 0);
        REQUIRE(com.remote.Write("first"));
        REQUIRE(t.WaitForCall([](const std::vector<Call>& calls, size_t i) {
            return EndsRest(calls, i) && calls[i].got == 0;
        }));
        // Bytes that come once the rest is over reach the reader without another rest.
        REQUIRE(com.remote.Write("second"));
        REQUIRE(t.WaitFor(11));
        loop.Unwatch(id);
        CHECK(t.bytes == "firstsecond");
        CheckRestsKept(t.Calls());
    }

    SUBCASE("is not held back by a rest asked after a read that filled its buffer") {
        Taken t;
        std::atomic<int> id{0};
        // Rests that would outlast the test, asked only where a read filled the buffer; so
        // the bytes come only if such a read ends its rest.
        const RestRule rule = [](DWORD, bool filled, int64_t now) {
            return filled ? now + 3'600'000 * kMs : 0;
        };
        id = loop.WatchPort(com.port.Handle(), com.Resting(t, loop, id, 512, rule));
        REQUIRE(id != 0);
        const std::string sent = Chunk(20000, 23);
        REQUIRE(com.remote.Write(sent));
        const bool all = t.WaitFor(sent.size());
        loop.Unwatch(id);
        REQUIRE(all);
        CHECK(t.bytes == sent);
        bool filled = false;
        for (const Call& c : t.Calls())
            filled = filled || c.filled;
        CHECK(filled);
    }

    SUBCASE("unwatched while it rests, is never called again; what came waits for the next") {
        Taken first, next;
        std::atomic<int> firstId{0}, nextId{0};
        firstId = loop.WatchPort(com.port.Handle(), com.Resting(first, loop, firstId, kReaderBytes,
                                                                RestEvery(20 * kMs)));
        REQUIRE(firstId != 0);
        // The reader rests after every call, so whenever it does not run, it rests.
        REQUIRE(com.remote.Write("before"));
        REQUIRE(first.WaitFor(6));
        const std::string during = Chunk(3000, 29);
        REQUIRE(com.remote.Write(during));
        loop.Unwatch(firstId);
        first.unwatched = true;
        int64_t lastRest = 0;
        for (const Call& c : first.Calls())
            lastRest = std::max(lastRest, c.restUntil);

        // The next watch rests once, until after the first one's last rest would have ended:
        // the loop's call at its end comes after the first reader's would have.
        bool rested = false;
        const RestRule once = [&rested, lastRest](DWORD got, bool, int64_t now) -> int64_t {
            if (rested || got == 0) return 0;
            rested = true;
            return std::max(now, lastRest) + 2 * kMs;
        };
        nextId =
            loop.WatchPort(com.port.Handle(), com.Resting(next, loop, nextId, kReaderBytes, once));
        REQUIRE(nextId != 0);
        REQUIRE(next.WaitForCall(EndsRest));
        REQUIRE(next.WaitFor(6 + during.size() - first.bytes.size()));
        loop.Unwatch(nextId);
        CHECK(first.callsAfterUnwatch == 0);
        CHECK(first.bytes + next.bytes == "before" + during);
        CheckRestsKept(first.Calls());
        CheckRestsKept(next.Calls());
    }
}
