// The timed null-modem the runner's tests stand on: a receiver's view of a sender's bits from a
// table of frames, then the line itself between two ports set as a user sets them: intact at
// one rate, never faster than that rate, garbage at another rate, and an overrun that drops
// exactly what a late reader had no room for (and none with RTS/CTS on both ports).
#include <doctest/doctest.h>

#include "support/timed_line.h"
#include "traffic/stream_check.h"
#include "traffic/test_block.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

using zt::test::TimedLine;
using zt::test::TimedLineOptions;
using zt::test::UartFrame;
using zt::test::UartReceive;

namespace {

std::vector<uint8_t> Pattern(size_t bytes) {
    std::vector<uint8_t> out((bytes + TestBlockBytes - 1) / TestBlockBytes * TestBlockBytes);
    uint32_t pattern = 0;
    for (size_t at = 0; at < out.size(); at += TestBlockBytes)
        FillTestBlock(out.data() + at, pattern);
    out.resize(bytes);
    return out;
}

// A port as a program opens and sets it; -1 when it did not open.
int OpenAt(const std::string& path, speed_t speed, bool rtsCts = false) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (rtsCts) t.c_cflag |= CRTSCTS;
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads until want bytes came or nothing came for a few seconds.
std::vector<uint8_t> ReadSome(int fd, size_t want) {
    std::vector<uint8_t> got;
    uint8_t buf[4096];
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0) return;
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
    }
}

} // namespace

TEST_CASE("a receiver samples a sender's bits with its own frame") {
    const std::vector<uint8_t> bytes = Pattern(64);
    struct Case {
        const char* name;
        UartFrame tx, rx;
        bool intact;
    };
    const Case cases[] = {
        {"same rate and frame", {115200, 8, 'N', 1}, {115200, 8, 'N', 1}, true},
        {"1.5 % apart, within a UART's tolerance", {115200, 8, 'N', 1}, {116928, 8, 'N', 1}, true},
        {"two stop bits sent, one expected", {9600, 8, 'N', 2}, {9600, 8, 'N', 1}, true},
        // Sampled in the middle of each bit, 8N1 is read until the clocks are about 5 % apart.
        {"a sender 5 % fast", {120960, 8, 'N', 1}, {115200, 8, 'N', 1}, true},
        {"a receiver 5 % fast", {115200, 8, 'N', 1}, {120960, 8, 'N', 1}, true},
        {"a sender 6 % fast: the stop bit is read in the next start bit",
         {122112, 8, 'N', 1},
         {115200, 8, 'N', 1},
         false},
        {"9600 into 115200", {9600, 8, 'N', 1}, {115200, 8, 'N', 1}, false},
        {"115200 into 9600", {115200, 8, 'N', 1}, {9600, 8, 'N', 1}, false},
        {"even parity into none", {9600, 8, 'E', 1}, {9600, 8, 'N', 1}, false},
        {"seven data bits expected", {9600, 8, 'N', 1}, {9600, 7, 'N', 1}, false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const std::vector<uint8_t> got = UartReceive(bytes.data(), bytes.size(), c.tx, c.rx);
        CHECK((got == bytes) == c.intact);
        if (!c.intact) {
            TStreamCheck check;
            check.Feed(got.data(), got.size());
            CHECK(check.Counts().inOrder == 0);
        }
    }
}

TEST_CASE("the timed line carries a stream intact and never faster than the line") {
    // A sending end whose clock runs 5 % fast is read as intact, at its own pace.
    for (const double clock : {1.0, 1.05}) {
        CAPTURE(clock);
        TimedLineOptions o;
        o.clock[0] = clock;
        TimedLine line(o);
        REQUIRE_MESSAGE(line.ok(), line.error());
        Fd a{OpenAt(line.pathA(), B115200)}, b{OpenAt(line.pathB(), B115200)};
        REQUIRE(a.fd >= 0);
        REQUIRE(b.fd >= 0);
        // 115200 8N1: ten bits a character.
        const double ceiling = 11520 * clock;
        const std::vector<uint8_t> sent = Pattern(6000);
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([&] { WriteAll(a.fd, sent); });
        std::vector<uint8_t> got;
        uint8_t buf[4096];
        bool tooFast = false;
        while (got.size() < sent.size()) {
            pollfd p{b.fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = ::read(b.fd, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
            // Bytes arrive in the line's steps of a millisecond: two steps' worth of slack.
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (double(got.size()) > ceiling * (seconds + 0.002) + 1) tooFast = true;
        }
        writer.join();
        CHECK(got == sent);
        CHECK_FALSE(tooFast);
        CHECK(line.carried(1) == sent.size());
        CHECK(line.overrun(1) == 0);
        CHECK(line.garbled(1) == 0);
    }
}

TEST_CASE("a port at another rate receives garbage") {
    TimedLine line;
    REQUIRE_MESSAGE(line.ok(), line.error());
    Fd a{OpenAt(line.pathA(), B115200)}, b{OpenAt(line.pathB(), B9600)};
    REQUIRE(a.fd >= 0);
    REQUIRE(b.fd >= 0);
    const std::vector<uint8_t> sent = Pattern(2048);
    WriteAll(a.fd, sent);
    // A 9600 receiver frames far fewer characters than a 115200 sender sent.
    const std::vector<uint8_t> got = ReadSome(b.fd, 100);
    REQUIRE(got.size() >= 100);
    TStreamCheck check;
    check.Feed(got.data(), got.size());
    CHECK(check.Counts().inOrder == 0);
    CHECK(line.garbled(1) > 0);
}

TEST_CASE("a late reader loses exactly what its FIFO had no room for") {
    for (const bool flow : {false, true}) {
        CAPTURE(flow);
        TimedLineOptions o;
        o.fifoBytes = 256;
        TimedLine line(o);
        REQUIRE_MESSAGE(line.ok(), line.error());
        Fd a{OpenAt(line.pathA(), B115200, flow)}, b{OpenAt(line.pathB(), B115200, flow)};
        REQUIRE(a.fd >= 0);
        REQUIRE(b.fd >= 0);
        const std::vector<uint8_t> sent = Pattern(8192);
        std::thread writer([&] { WriteAll(a.fd, sent); });
        // The reader is late until the line overruns, or with flow control until the receiving
        // end is full and the sender is held; then it reads everything.
        for (int i = 0; i < 4000; ++i) {
            if (flow ? line.carried(1) >= o.fifoBytes + 2048 : line.overrun(1) > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::vector<uint8_t> got = ReadSome(b.fd, sent.size() - line.overrun(1));
        writer.join();
        CHECK(line.carried(1) + line.overrun(1) == sent.size());
        CHECK(got.size() == line.carried(1));
        TStreamCheck check;
        check.Feed(got.data(), got.size());
        const TStreamCounts c = check.Counts();
        CHECK(c.inOrder == got.size());
        CHECK(c.lost == line.overrun(1));
        if (flow)
            CHECK(got == sent);
        else
            CHECK(line.overrun(1) > 0);
    }
}
