// A Direct port (no I/O thread: its callers move the bytes) and the readiness loop that waits
// on such ports and on sockets, against an in-process pty and a socket pair.
#include <doctest/doctest.h>

#include "platform/loop/ready_loop.h"
#include "platform/serial/device_root_posix.h"
#include "platform/serial/port_io.h"
#include "serial/ComPort.h"
#include "support/pty_pair.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Generous: only a hang ends a wait this long; every wait ends on its event.
constexpr auto kHangGuard = std::chrono::seconds(20);
constexpr DWORD kReadBoundMs = 1000;

std::vector<char> Pattern(size_t n, unsigned start = 0) {
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = char((start + i) * 7 + (start + i) / 251);
    return v;
}

struct DirectPty {
    zt::test::OpenPty pty;
    TComPort port;
    DirectPty() {
        REQUIRE(pty.ok());
        REQUIRE(pty.linkAs("ttyD"));
        platform::SetDeviceRoot(pty.root());
        REQUIRE(port.Open("\\\\?\\ttyD", 65536, 65536, platform::PortShape::Direct));
    }
    ~DirectPty() {
        port.Close();
        platform::SetDeviceRoot("/");
    }
};

// A write the port takes whole, and the far end of the pty reads exactly it.
void WriteReachesFarEnd(DirectPty& d, const std::vector<char>& out) {
    DWORD written = 0;
    REQUIRE(d.port.Write(out.data(), DWORD(out.size()), written));
    CHECK(written == out.size());
    std::vector<char> far(out.size());
    REQUIRE(zt::test::ReadAll(d.pty.master(), far.data(), far.size()) == far.size());
    CHECK(far == out);
}

// What a reader on the loop took, for the test's thread to wait on.
struct Taken {
    std::mutex m;
    std::condition_variable cv;
    std::vector<char> bytes;
    bool failed = false;
    DWORD error = 0;

    void Add(const char* p, size_t n) {
        std::lock_guard<std::mutex> lock(m);
        bytes.insert(bytes.end(), p, p + n);
        cv.notify_all();
    }
    void Fail(DWORD e) {
        std::lock_guard<std::mutex> lock(m);
        failed = true;
        error = e;
        cv.notify_all();
    }
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kHangGuard, [&] { return bytes.size() >= n || failed; }) &&
               bytes.size() >= n;
    }
    bool WaitFailed() {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kHangGuard, [&] { return failed; });
    }
};

} // namespace

TEST_CASE("a Direct port reads the tty into the caller's buffer and writes straight to it") {
    DirectPty d;
    const std::vector<char> in = Pattern(5000);
    REQUIRE(zt::test::WriteAll(d.pty.master(), in.data(), in.size()) == in.size());
    std::vector<char> got;
    std::vector<char> buf(32769);
    while (got.size() < in.size()) {
        DWORD n = 0;
        REQUIRE(d.port.Read(buf.data(), DWORD(buf.size()), n, kReadBoundMs));
        // A read bounded by a second that brings nothing means the bytes are lost.
        REQUIRE(n > 0);
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    CHECK(got == in);

    WriteReachesFarEnd(d, Pattern(10000, 3));
}

TEST_CASE("the synchronous ReadFile and WriteFile refuse a Direct port") {
    DirectPty d;
    char b[4] = {};
    DWORD n = 7;
    CHECK_FALSE(ReadFile(d.port.Handle(), b, sizeof b, &n, nullptr));
    CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    CHECK(n == 0);
    CHECK_FALSE(WriteFile(d.port.Handle(), b, sizeof b, &n, nullptr));
    CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
}

TEST_CASE("a Direct port whose device is gone fails its read as removed") {
    DirectPty d;
    d.pty.closeMaster();
    DWORD n = 0;
    char b[16];
    CHECK_FALSE(d.port.Read(b, sizeof b, n, kReadBoundMs));
    CHECK(GetLastError() == ERROR_DEVICE_REMOVED);
    // Every later call says the same, once.
    COMSTAT st{};
    DWORD err = 0;
    CHECK_FALSE(d.port.Status(st, err));
    CHECK(err == ERROR_DEVICE_REMOVED);
}

TEST_CASE("on the readiness loop a port is read as bytes come and its queue drains as the tty "
          "takes it") {
    // The loop is woken by new bytes only. A reader whose buffer holds more than the tty's line
    // buffer empties it at each wake; one with a small buffer leaves bytes behind, which must
    // still come although nothing more is written after them.
    size_t readerBuffer = 0;
    SUBCASE("a reader's buffer larger than the tty's") {
        readerBuffer = 32769;
    }
    SUBCASE("a reader's buffer of a few bytes") {
        readerBuffer = 100;
    }
    DirectPty d;
    Taken taken;
    platform::ReadyLoop loop;
    std::vector<char> buf(readerBuffer);
    const int id = loop.WatchPort(d.port.Handle(), [&](DWORD waitMs) {
        DWORD n = 0;
        if (!d.port.Read(buf.data(), DWORD(buf.size()), n, waitMs)) {
            taken.Fail(GetLastError());
            return false;
        }
        taken.Add(buf.data(), n);
        return true;
    });
    REQUIRE(id != 0);

    const std::vector<char> in = Pattern(40000, 5);
    REQUIRE(zt::test::WriteAll(d.pty.master(), in.data(), in.size()) == in.size());
    REQUIRE(taken.WaitFor(in.size()));
    CHECK(std::vector<char>(taken.bytes.begin(), taken.bytes.begin() + in.size()) == in);

    // More than a pty takes before its reader reads: the rest waits in the port's queue and
    // goes as the far end reads, with no writer coming back for it.
    WriteReachesFarEnd(d, Pattern(60000, 9));

    // A hang-up reaches the reader, whose read names it.
    d.pty.closeMaster();
    REQUIRE(taken.WaitFailed());
    CHECK(taken.error == ERROR_DEVICE_REMOVED);
    loop.Unwatch(id);
}

TEST_CASE("the readiness loop refuses a port it cannot wait on, and says why") {
    // A Queued port's bytes wait in the layer's queue, which no descriptor shows; a handle that
    // is no open port has nothing to wait on at all. Neither may be taken as watched.
    zt::test::OpenPty pty;
    REQUIRE(pty.ok());
    REQUIRE(pty.linkAs("ttyQ"));
    platform::SetDeviceRoot(pty.root());
    TComPort queued;
    REQUIRE(queued.Open("\\\\?\\ttyQ", 65536, 65536, platform::PortShape::Queued));
    const HANDLE open = queued.Handle();
    platform::ReadyLoop loop;
    auto never = [](DWORD) { return false; };
    SetLastError(0);
    CHECK(loop.WatchPort(open, never) == 0);
    CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    queued.Close();
    platform::SetDeviceRoot("/");
    for (const HANDLE gone : {open, INVALID_HANDLE_VALUE}) {
        SetLastError(0);
        CHECK(loop.WatchPort(gone, never) == 0);
        CHECK(GetLastError() == ERROR_INVALID_HANDLE);
    }
}

namespace {

int64_t NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TEST_CASE("on the readiness loop a port that rests is read when its rest ends") {
    // A reader asks for a rest after its reads; the loop then leaves the port out of its wait
    // and calls the reader when the rest is over. What the tty holds meanwhile must all come,
    // in order, and output queued for the tty must still drain while the port rests.
    struct Case {
        const char* name;
        size_t buffer;
        int64_t restNanos;
        bool onlyWhenFilled; // asks only after a read that filled its buffer
    };
    const Case cases[] = {
        {"a few milliseconds after every read", 32769, 3'000'000, false},
        {"a minute after every read that filled a small buffer, which the loop does not take", 100,
         60'000'000'000, true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        DirectPty d;
        Taken taken;
        platform::ReadyLoop loop;
        std::vector<char> buf(c.buffer);
        std::atomic<int64_t> restNanos{c.restNanos};
        // Set once WatchPort has returned, and the reader may already run by then.
        std::atomic<int> id{0};
        id = loop.WatchPort(d.port.Handle(), [&](DWORD waitMs) {
            DWORD n = 0;
            if (!d.port.Read(buf.data(), DWORD(buf.size()), n, waitMs)) {
                taken.Fail(GetLastError());
                return false;
            }
            taken.Add(buf.data(), n);
            if (!c.onlyWhenFilled || n == buf.size()) loop.Rest(id, NowNanos() + restNanos);
            return true;
        });
        REQUIRE(id != 0);
        const std::vector<char> in = Pattern(40000, 11);
        REQUIRE(zt::test::WriteAll(d.pty.master(), in.data(), in.size()) == in.size());
        REQUIRE(taken.WaitFor(in.size()));
        CHECK(std::vector<char>(taken.bytes.begin(), taken.bytes.begin() + in.size()) == in);
        if (!c.onlyWhenFilled) {
            // Rests longer than the test from now on: the output queue and the hang-up have
            // to get through while the port rests.
            restNanos = 3'600'000'000'000;
            WriteReachesFarEnd(d, Pattern(60000, 13));
            d.pty.closeMaster();
            REQUIRE(taken.WaitFailed());
            CHECK(taken.error == ERROR_DEVICE_REMOVED);
        }
        loop.Unwatch(id);
    }
}

TEST_CASE("a rest's end calls the reader with nothing come, and Unwatch ends a long rest") {
    DirectPty d;
    std::mutex m;
    std::condition_variable cv;
    int emptyCalls = 0;
    bool unwatched = false, calledAfter = false;
    std::optional<platform::ReadyLoop> loop;
    loop.emplace();
    std::atomic<int> id{0}; // as above
    int64_t rest = 2'000'000;
    id = loop->WatchPort(d.port.Handle(), [&](DWORD waitMs) {
        char b[256];
        DWORD n = 0;
        const bool ok = d.port.Read(b, sizeof b, n, waitMs);
        std::lock_guard<std::mutex> lock(m);
        if (unwatched) calledAfter = true;
        if (ok && n == 0) ++emptyCalls;
        if (rest > 0) loop->Rest(id, NowNanos() + rest);
        rest = 0;
        cv.notify_all();
        return ok;
    });
    REQUIRE(id != 0);
    // The first byte wakes the reader, which rests; the rest's end calls it with the tty empty.
    REQUIRE(zt::test::WriteAll(d.pty.master(), "x", 1) == 1);
    {
        std::unique_lock<std::mutex> lock(m);
        REQUIRE(cv.wait_for(lock, kHangGuard, [&] { return emptyCalls >= 1; }));
        // Now a rest far longer than the test, which Unwatch must not wait out.
        rest = 3'600'000'000'000;
    }
    REQUIRE(zt::test::WriteAll(d.pty.master(), "y", 1) == 1);
    {
        std::unique_lock<std::mutex> lock(m);
        REQUIRE(cv.wait_for(lock, kHangGuard, [&] { return rest == 0; }));
    }
    loop->Unwatch(id);
    {
        std::lock_guard<std::mutex> lock(m);
        unwatched = true;
    }
    // Bytes for a port no longer watched call nobody, and the loop stops cleanly.
    REQUIRE(zt::test::WriteAll(d.pty.master(), "z", 1) == 1);
    loop.reset();
    CHECK_FALSE(calledAfter);
}

TEST_CASE("on the readiness loop a socket's reader runs as bytes come, until it is unwatched") {
    int sv[2];
    REQUIRE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
    Taken taken;
    platform::ReadyLoop loop;
    const int id = loop.WatchSocket(sv[0], [&](DWORD) {
        char b[256];
        const ssize_t n = ::recv(sv[0], b, sizeof b, 0);
        if (n <= 0) {
            taken.Fail(0);
            return false;
        }
        taken.Add(b, size_t(n));
        return true;
    });
    REQUIRE(id != 0);
    const std::string hello = "hello, loop";
    REQUIRE(::send(sv[1], hello.data(), hello.size(), 0) == ssize_t(hello.size()));
    REQUIRE(taken.WaitFor(hello.size()));
    CHECK(std::string(taken.bytes.begin(), taken.bytes.end()) == hello);
    loop.Unwatch(id);
    // Unwatched: the socket may close under the loop.
    ::close(sv[0]);
    ::close(sv[1]);
}
