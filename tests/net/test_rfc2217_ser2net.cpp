// The RFC 2217 session against ser2net's telnet(rfc2217) accepter driving one end of a socat
// pty pair: the rate the session asks for is the rate the pty reads back, payload full of
// 0xFF crosses both ways unchanged, and a bridge that speaks plain TCP gives the set-up error.
// A pty here refuses parity and 5 to 7 data bits, so only 8N1 and 8N2 frames can be carried.
#include "net/rfc2217_session.h"
#include "platform/serial/termios2_posix.h"
#include "support/loopback_peer.h"
#include "support/pty_pair.h"
#include "support/ser2net_process.h"
#include "traffic/startup_settings.h"

#include <doctest/doctest.h>

#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

using namespace zt_net;
using namespace zt_net::rfc2217;

namespace {

// 8 data bits, no parity, no flow control; stop bits as the DCB codes them.
DCB Dcb8(uint32_t baud, int stop) {
    return LineSettings(baud, 8, 'N', stop == TWOSTOPBITS ? 4 : 2, TFlowControl::None);
}

class TFd {
public:
    explicit TFd(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {}
    ~TFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// ser2net starts the device at 9600 baud, so every rate below is a change it has to make.
struct TRig {
    zt::test::PtyPair pair;
    zt::test::Ser2NetProcess bridge;
    TTcpClient client;
    TRfc2217Session session{client};

    explicit TRig(const std::string& accepter = "telnet(rfc2217),tcp")
        : bridge(pair.pathA(), accepter, "9600n81") {
        REQUIRE_MESSAGE(pair.ok(), pair.error());
        REQUIRE_MESSAGE(bridge.ok(), bridge.error());
        client.SetRemoteHost("127.0.0.1");
        client.SetRemotePort(std::to_string(bridge.port()));
        REQUIRE(client.Connect());
    }
};

std::string Payload(size_t size) {
    std::string p(size, '\0');
    // Two bytes in three are 0xFF, alone and in runs, the rest counting.
    for (size_t i = 0; i < size; ++i)
        p[i] = static_cast<char>(i % 3 ? 0xFF : i / 3 % 256);
    return p;
}

} // namespace

TEST_CASE("the pty ser2net drives takes the rate and stop bits the session asks for") {
    TRig rig;
    REQUIRE_MESSAGE(rig.session.Negotiate(), rig.session.Error());
    const struct {
        uint32_t baud;
        int stop;
    } rows[] = {{115200, ONESTOPBIT},
                {57600, TWOSTOPBITS},
                {1000000, ONESTOPBIT},
                {230400, TWOSTOPBITS},
                {9600, ONESTOPBIT}};
    for (const auto& row : rows) {
        CAPTURE(row.baud);
        CAPTURE(row.stop);
        REQUIRE_MESSAGE(rig.session.Configure(Dcb8(row.baud, row.stop)), rig.session.Error());
        REQUIRE_MESSAGE(rig.session.Purge(), rig.session.Error());
        TFd device(rig.pair.pathA());
        REQUIRE(device.get() >= 0);
        platform::LineTermios t;
        REQUIRE_EQ(platform::GetLineTermios(device.get(), t), 0);
        CHECK_EQ(platform::LineBaud(t), row.baud);
        CHECK_EQ(t.ispeed, row.baud);
        CHECK_EQ(t.ospeed, row.baud);
        CHECK_EQ(t.cflag & CSIZE, uint32_t(CS8));
        CHECK_EQ(t.cflag & PARENB, 0u);
        CHECK_EQ((t.cflag & CSTOPB) != 0, row.stop == TWOSTOPBITS);
    }
}

TEST_CASE("payload full of 0xFF crosses ser2net both ways unchanged") {
    TRig rig;
    TFd far(rig.pair.pathB());
    REQUIRE(far.get() >= 0);
    REQUIRE_MESSAGE(rig.session.Start(Dcb8(115200, ONESTOPBIT)), rig.session.Error());

    const std::string payload = Payload(256 * 1024);
    constexpr size_t kChunk = 4096;
    std::string buf(kChunk, '\0');
    for (size_t at = 0; at < payload.size(); at += kChunk) {
        CAPTURE(at);
        REQUIRE_EQ(rig.session.Send(payload.data() + at, kChunk), static_cast<int>(kChunk));
        REQUIRE(rig.session.Flush(kPatienceMs));
        REQUIRE_EQ(zt::test::ReadAll(far.get(), buf.data(), kChunk), kChunk);
        REQUIRE(buf == payload.substr(at, kChunk));
    }

    std::string got;
    for (size_t at = 0; at < payload.size(); at += kChunk) {
        CAPTURE(at);
        REQUIRE_EQ(zt::test::WriteAll(far.get(), payload.data() + at, kChunk), kChunk);
        while (got.size() < at + kChunk && rig.client.WaitReadable(kPatienceMs)) {
            const int n = rig.session.Receive(buf.data(), static_cast<int>(buf.size()));
            REQUIRE(n >= 0);
            got.append(buf.data(), static_cast<size_t>(n));
        }
        REQUIRE(got.size() == at + kChunk);
    }
    CHECK(got == payload);
    CHECK_FALSE(rig.session.Closed());
}

TEST_CASE("ser2net set-up errors name what was asked and what came back") {
    SUBCASE("a plain TCP accepter ignores Telnet") {
        TRig rig("tcp");
        CHECK_FALSE(rig.session.Start(Dcb8(115200, ONESTOPBIT)));
        CHECK_EQ(rig.session.Error(),
                 "RFC 2217: asked WILL BINARY, no answer within 3000 ms (nothing received)");
    }
    SUBCASE("inbound flow control alone is answered with none") {
        // ser2net keeps inbound flow control with the outbound one and says so.
        TRig rig;
        DCB dcb = Dcb8(115200, ONESTOPBIT);
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        CHECK_FALSE(rig.session.Start(dcb));
        CHECK_EQ(rig.session.Error(), "RFC 2217: asked SET-CONTROL inbound hardware flow control, "
                                      "the device answered no inbound flow control");
    }
}
