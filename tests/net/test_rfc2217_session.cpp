// The RFC 2217 session against a device played on 127.0.0.1: a script of what a device sends
// back, each part once the session has sent what it answers, as a device can only answer what
// it was asked; what a device sends before it was asked is part of the script too.
// The real device (ser2net) is in the live suite; here are the devices ser2net cannot play:
// one that refuses, one that answers another value, one that says nothing, one that spoils
// its stream.
#include "net/rfc2217_session.h"
#include "support/loopback_peer.h"
#include "traffic/startup_settings.h"
#include "traffic/test_block.h"

#include <doctest/doctest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace zt_net;
using namespace zt_net::telnet;
using namespace zt_net::rfc2217;

namespace {

// Short enough for the cases that wait it out; a device on the loopback answers in far less.
constexpr int kAnswerMs = 300;

DCB Dcb8N1(uint32_t baud) {
    return LineSettings(baud, 8, 'N', 2, TFlowControl::None);
}

std::string Greeting() {
    return Negotiation(kWill, kOptBinary) + Negotiation(kDo, kOptBinary) +
           Negotiation(kDo, kOptComPort);
}

std::string Answer(uint8_t code, uint32_t value) {
    return Encode({static_cast<uint8_t>(code + kServerOffset), value});
}

// The answers a device that does what it is asked gives to the set-up of 8N1 at baud.
std::string AnswersFor8N1(uint32_t baud) {
    return Answer(kSetBaudRate, baud) + Answer(kSetDataSize, 8) + Answer(kSetParity, kParityNone) +
           Answer(kSetStopSize, kStopOne) + Answer(kSetControl, kFlowNone) +
           Answer(kSetLineStateMask, kLineErrors) + Answer(kSetModemStateMask, 0xFF);
}

// What the session sends last of each part of the set-up of 8N1 without flow control: the
// option asked for, the settings, the purge.
const std::string kAsked = Negotiation(kWill, kOptComPort);
const std::string kSettingsSent = Encode({kSetControl, kFlowNone});
const std::string kPurgeSent = Encode({kPurgeData, kPurgeBoth});

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

std::string Hex(const std::string& bytes) {
    return HexBytes(bytes);
}

// One part of a device's script: once the session's bytes since the last cue hold this cue
// (at once for an empty one), the device takes delayMs and then sends reply.
struct TStep {
    std::string cue;
    std::string reply;
    int delayMs = 0;
};

struct TRig {
    TLoopbackServer server;
    TTcpClient client;
    TPeer peer;
    TRfc2217Session session;
    std::thread device;
    std::string received; // what the device read, once Finish has returned

    explicit TRig(TRfc2217Config config = TRfc2217Config{kAnswerMs, false, kLineErrors, 0xFF, {}})
        : session{client, std::move(config)} {
        REQUIRE(server.Bound());
        client.SetRemoteHost("127.0.0.1");
        client.SetRemotePort(server.PortText());
        REQUIRE(client.Connect());
        peer = server.Accept();
        REQUIRE(peer.Valid());
    }
    ~TRig() {
        // A device still waiting for a cue sees the session's end and stops.
        client.Disconnect();
        if (device.joinable()) device.join();
    }

    // The device plays the steps on a thread of its own, then ends its side if asked.
    void Play(std::vector<TStep> steps, bool shutDown = false) {
        device = std::thread([this, steps = std::move(steps), shutDown] {
            size_t from = 0;
            for (const TStep& step : steps) {
                size_t at = 0;
                while (!step.cue.empty() &&
                       (at = received.find(step.cue, from)) == std::string::npos) {
                    const std::string b = peer.Read(1);
                    if (b.empty()) return;
                    received += b;
                }
                if (!step.cue.empty()) from = at + step.cue.size();
                if (step.delayMs)
                    std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
                if (!peer.SendAll(step.reply)) return;
            }
            if (shutDown) peer.ShutdownWrite();
        });
    }
    // Waits for the device to have played its script; the peer is the test's from here on.
    std::string Finish() {
        if (device.joinable()) device.join();
        return received;
    }
    // The payload the session passes on, until it holds size bytes or nothing more comes.
    std::string ReceiveAtLeast(size_t size) {
        std::string got;
        char buf[1000];
        while (got.size() < size && client.WaitReadable(kPatienceMs)) {
            const int n = session.Receive(buf, sizeof buf);
            REQUIRE(n >= 0);
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // A device that does as asked for the set-up of 8N1 at 115200.
    bool StartPlain() {
        Play({{kAsked, Greeting()},
              {kSettingsSent, AnswersFor8N1(115200)},
              {kPurgeSent, Answer(kPurgeData, kPurgeBoth)}});
        const bool started = session.Start(Dcb8N1(115200));
        Finish();
        return started;
    }
};

} // namespace

TEST_CASE("a device that does not answer as asked: one line naming the ask and the answer") {
    const TStep greeted{kAsked, Greeting()};
    auto settingsAnswered = [&](std::string answers) {
        return std::vector<TStep>{greeted, {kSettingsSent, std::move(answers)}};
    };
    const struct {
        const char* name;
        std::vector<TStep> script;
        bool shutDown; // the device ends its side after the script
        const char* error;
    } rows[] = {
        {"plain TCP, silent",
         {},
         false,
         "RFC 2217: asked WILL BINARY, no answer within 300 ms (nothing received)"},
        {"plain TCP with a banner",
         {{"", "hello\r\n"}},
         false,
         "RFC 2217: asked WILL BINARY, no answer within 300 ms (received \"hello\")"},
        {"a bridge that turns the client away",
         {{"", "Port already in use\r\n"}},
         true,
         "RFC 2217: asked WILL BINARY, the device closed the connection (received \"Port "
         "already in use\")"},
        {"plain TCP that hangs up",
         {},
         true,
         "RFC 2217: asked WILL BINARY, the device closed the connection (nothing received)"},
        {"binary refused",
         {{kAsked, Negotiation(kWont, kOptBinary) + Negotiation(kDo, kOptBinary) +
                       Negotiation(kDo, kOptComPort)}},
         false,
         "RFC 2217: asked DO BINARY, the device answered WONT BINARY"},
        {"option refused",
         {{kAsked, Negotiation(kWill, kOptBinary) + Negotiation(kDo, kOptBinary) +
                       Negotiation(kDont, kOptComPort)}},
         false,
         "RFC 2217: asked WILL COM-PORT-OPTION, the device answered DONT COM-PORT-OPTION"},
        {"option never agreed",
         {{kAsked, Negotiation(kWill, kOptBinary) + Negotiation(kDo, kOptBinary)}},
         false,
         "RFC 2217: asked WILL COM-PORT-OPTION, no answer within 300 ms (received 6 bytes: "
         "FF FB 00 FF FD 00)"},
        {"another rate", settingsAnswered(Answer(kSetBaudRate, 9600)), false,
         "RFC 2217: asked SET-BAUDRATE 115200, the device answered 9600"},
        {"another parity, answers out of order",
         settingsAnswered(Answer(kSetDataSize, 8) + Answer(kSetParity, kParityEven) +
                          Answer(kSetBaudRate, 115200)),
         false, "RFC 2217: asked SET-PARITY NONE, the device answered EVEN"},
        {"another flow control",
         settingsAnswered(Answer(kSetBaudRate, 115200) + Answer(kSetDataSize, 8) +
                          Answer(kSetParity, kParityNone) + Answer(kSetStopSize, kStopOne) +
                          Answer(kSetControl, kFlowHardware)),
         false,
         "RFC 2217: asked SET-CONTROL no flow control, the device answered hardware flow "
         "control"},
        {"a malformed answer",
         settingsAnswered(Subnegotiation(kOptComPort, std::string("\x65\x00\x01", 3))), false,
         "RFC 2217: asked SET-BAUDRATE 115200, the device answered a malformed SET-BAUDRATE "
         "(00 01)"},
        // Padding that is not zero leaves the rate in doubt.
        {"a padded answer that is not zero",
         settingsAnswered(
             Subnegotiation(kOptComPort, std::string("\x65\x00\x01\xC2\x00\x00\x01", 7))),
         false,
         "RFC 2217: asked SET-BAUDRATE 115200, the device answered a malformed SET-BAUDRATE "
         "(00 01 C2 00 00 01)"},
        {"answers 0, which asks rather than answers", settingsAnswered(Answer(kSetBaudRate, 0)),
         false, "RFC 2217: asked SET-BAUDRATE 115200, the device answered 0"},
        {"no answer to the stop bits",
         settingsAnswered(Answer(kSetBaudRate, 115200) + Answer(kSetDataSize, 8) +
                          Answer(kSetParity, kParityNone)),
         false, "RFC 2217: asked SET-STOPSIZE 1, no answer within 300 ms"},
        {"hangs up before the answers",
         {greeted},
         true,
         "RFC 2217: asked SET-BAUDRATE 115200, the device closed the connection"},
        {"no answer to the purge", settingsAnswered(AnswersFor8N1(115200)), false,
         "RFC 2217: asked PURGE-DATA both buffers, no answer within 300 ms"},
        {"purges the wrong buffer",
         {greeted,
          {kSettingsSent, AnswersFor8N1(115200)},
          {kPurgeSent, Answer(kPurgeData, kPurgeReceive)}},
         false,
         "RFC 2217: asked PURGE-DATA both buffers, the device answered receive buffer"},
        // Sent ahead of the agreement, so read before the question went out: no answer, and
        // the answer that follows decides.
        {"the asked rate before the question, then another",
         {{kAsked, Answer(kSetBaudRate, 115200) + Greeting()},
          {kSettingsSent, Answer(kSetBaudRate, 9600)}},
         false,
         "RFC 2217: asked SET-BAUDRATE 115200, the device answered 9600 (before it was asked, it "
         "had sent SET-BAUDRATE 115200)"},
        {"the asked rate before the question, then nothing",
         {{kAsked, Answer(kSetBaudRate, 115200) + Greeting()}},
         false,
         "RFC 2217: asked SET-BAUDRATE 115200, no answer within 300 ms (before it was asked, it "
         "had sent SET-BAUDRATE 115200)"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        TRig rig;
        rig.Play(row.script, row.shutDown);
        CHECK_FALSE(rig.session.Start(Dcb8N1(115200)));
        CHECK_EQ(rig.session.Error(), row.error);
    }
}

TEST_CASE("a device that does as asked: set-up, notices, payload both ways") {
    TRig rig;
    std::vector<TComPortMessage> notices;
    rig.session.OnNotice = [&](const TComPortMessage& m) { notices.push_back(m); };
    // What ser2net sends first, an option no one asked for among the answers, notices, and
    // payload from before the purge, which the purge drops.
    rig.Play({{"", Negotiation(kWill, kOptSuppressGoAhead) + Negotiation(kWill, kOptEcho)},
              {kAsked, Greeting() + Answer(kNotifyModemState, 0x30)},
              {kSettingsSent,
               Answer(kSetBaudRate, 115200) + "stale\xFF\xFF" + Answer(kSetDataSize, 8) +
                   Negotiation(kDo, 99) + Answer(kSetParity, kParityNone) +
                   Answer(kSetStopSize, kStopOne) + Answer(kSetControl, kFlowNone) +
                   Answer(kSetLineStateMask, kLineErrors) + Answer(kSetModemStateMask, 0xFF)},
              {kPurgeSent, Answer(kPurgeData, kPurgeBoth)}});
    REQUIRE_MESSAGE(rig.session.Start(Dcb8N1(115200)), rig.session.Error());
    const std::string sent = rig.Finish();

    // What the device was sent: the three asks, the refusals of what it offered unasked, and
    // every SET command in order.
    const std::string asks = Negotiation(kWill, kOptBinary) + Negotiation(kDo, kOptBinary) +
                             Negotiation(kWill, kOptComPort);
    const std::string sets = Encode({kSetLineStateMask, kLineErrors}) +
                             Encode({kSetModemStateMask, 0xFF}) + Encode({kSetBaudRate, 115200}) +
                             Encode({kSetDataSize, 8}) + Encode({kSetParity, kParityNone}) +
                             Encode({kSetStopSize, kStopOne}) + Encode({kSetControl, kFlowNone}) +
                             Encode({kPurgeData, kPurgeBoth});
    // Answers to the device's offers go out as they are read, between the session's own frames.
    std::string rest = sent;
    for (const std::string& part : {Negotiation(kDo, kOptSuppressGoAhead),
                                    Negotiation(kDont, kOptEcho), Negotiation(kWont, 99)}) {
        const size_t at = rest.find(part);
        CHECK_MESSAGE(at != std::string::npos, "missing answer");
        if (at != std::string::npos) rest.erase(at, part.size());
    }
    CHECK(rest == asks + sets);
    CHECK_EQ(notices.size(), 1u);
    CHECK_EQ(rig.session.LastModemState(), 0x30);
    CHECK(rig.session.Deviations().empty());

    // Payload with many 0xFF both ways, a line-state notice and flow control in the middle.
    std::string payload;
    for (int i = 0; i < 20000; ++i)
        payload.push_back(static_cast<char>(i % 3 ? 0xFF : i % 251));
    const std::string half1 = payload.substr(0, 7777), half2 = payload.substr(7777);
    REQUIRE(rig.peer.SendAll(Escaped(half1) + Answer(kNotifyLineState, kLineBreak) +
                             Answer(kFlowControlSuspend, 0) + Escaped(half2)));
    const std::string got = rig.ReceiveAtLeast(payload.size());
    CHECK(got == payload);
    CHECK_EQ(rig.session.LineStateNotices(), 1u);
    CHECK_EQ(rig.session.LastLineState(), kLineBreak);
    CHECK(rig.session.FlowSuspended());
    CHECK_EQ(notices.size(), 3u);
    CHECK_EQ(rig.session.SpoiltSequences(), 0u);

    REQUIRE_EQ(rig.session.Send(payload.data(), static_cast<int>(payload.size())),
               static_cast<int>(payload.size()));
    REQUIRE(rig.session.Flush(kPatienceMs));
    const std::string wire = Escaped(payload);
    CHECK(rig.peer.Read(wire.size()) == wire);
}

TEST_CASE("deviations that leave no setting in doubt are taken, and said once") {
    TRig rig;
    // The 64-bit sredird: SET-BAUDRATE answered with the 4-byte value and 4 zero bytes, twice;
    // and a device that tells its old rate as the option starts, before anything was asked.
    const std::string padded =
        Subnegotiation(kOptComPort, std::string("\x65\x00\x01\xC2\x00\x00\x00\x00\x00", 9));
    const std::string rest = Answer(kSetDataSize, 8) + Answer(kSetParity, kParityNone) +
                             Answer(kSetStopSize, kStopOne) + Answer(kSetControl, kFlowNone);
    rig.Play({{kAsked, Answer(kSetBaudRate, 9600) + Greeting()},
              {kSettingsSent, padded + rest},
              {kPurgeSent, Answer(kPurgeData, kPurgeBoth)},
              {kSettingsSent, padded + rest}});
    REQUIRE_MESSAGE(rig.session.Start(Dcb8N1(115200)), rig.session.Error());
    REQUIRE_MESSAGE(rig.session.Configure(Dcb8N1(115200)), rig.session.Error());
    CHECK(rig.session.Deviations() ==
          std::vector<std::string>{
              "the device answers SET-BAUDRATE with 8 bytes: the 4-byte value, then zero padding",
              "the device sent SET-BAUDRATE 9600 before it was asked; not taken as the answer"});
}

TEST_CASE("each command has its own answer time, and a stop ends any wait at once") {
    // A device that takes 400 ms over each answer: eight answers take far longer than one
    // answer time of a second, yet each comes within its own.
    {
        TRig rig{TRfc2217Config{1000, false, kLineErrors, 0xFF, {}}};
        rig.Play({{kAsked, Greeting(), 400},
                  {kSettingsSent, Answer(kSetBaudRate, 115200), 400},
                  {"", Answer(kSetDataSize, 8), 400},
                  {"", Answer(kSetParity, kParityNone), 400},
                  {"", Answer(kSetStopSize, kStopOne), 400},
                  {"", Answer(kSetControl, kFlowNone), 400},
                  {kPurgeSent, Answer(kPurgeData, kPurgeBoth), 400}});
        CHECK_MESSAGE(rig.session.Start(Dcb8N1(115200)), rig.session.Error());
    }
    // A silent device, and a stop asked for once the device has the asks: the wait ends on
    // the stop, not on the answer time, and says so.
    {
        std::atomic<bool> stop{false};
        TRfc2217Config config{600000, false, kLineErrors, 0xFF, {}};
        config.StopAsked = [&stop] { return stop.load(); };
        TRig rig{config};
        rig.device = std::thread([&] {
            rig.peer.Read(9); // the three asks
            stop = true;
        });
        CHECK_FALSE(rig.session.Start(Dcb8N1(115200)));
        rig.Finish();
        CHECK(rig.session.Failure() == TRfc2217Session::TFailure::Interrupted);
        CHECK_EQ(rig.session.Error(),
                 "RFC 2217: asked WILL BINARY, interrupted while waiting for the answer");
    }
}

TEST_CASE("mid-run: line errors counted by kind, suspension timed, BINARY off noticed") {
    TRig rig;
    REQUIRE_MESSAGE(rig.StartPlain(), rig.session.Error());
    CHECK(rig.session.BinaryLost().empty());
    // Data-ready and shift-register bits are no errors; each error bit counts on its own.
    REQUIRE(rig.peer.SendAll(
        Answer(kNotifyLineState, 0x60) + Answer(kNotifyLineState, kLineOverrun) +
        Answer(kNotifyLineState, kLineOverrun | kLineParity) +
        Answer(kNotifyLineState, kLineFraming) + Answer(kNotifyLineState, kLineBreak | 0x01) +
        Answer(kFlowControlSuspend, 0) + Answer(kFlowControlSuspend, 0) + "x" +
        Answer(kFlowControlResume, 0) + Answer(kFlowControlSuspend, 0) + "y" +
        Negotiation(kWont, kOptBinary) + "z"));
    const std::string got = rig.ReceiveAtLeast(3);
    CHECK(got == "xyz");
    const TLineErrorCounts e = rig.session.LineErrors();
    CHECK(e.Overrun == 2);
    CHECK(e.Parity == 1);
    CHECK(e.Framing == 1);
    CHECK(e.Break == 1);
    CHECK(rig.session.LineStateNotices() == 5);
    // Two suspensions: a repeated SUSPEND is the same one.
    CHECK(rig.session.Suspensions() == 2);
    CHECK(rig.session.FlowSuspended());
    CHECK(rig.session.SuspendedSeconds() > 0);
    CHECK_EQ(rig.session.BinaryLost(),
             "RFC 2217: the device turned BINARY off mid-run (WONT BINARY)");
}

TEST_CASE("mid-run: 0xFF the device did not double spoils its stream, not its set-up") {
    // The counting pattern as a bridge that does not double 0xFF passes it on: in time its
    // bytes read FF FB 00, FF FC 00 (WONT BINARY), FF FD 00 and FF FE 00.
    std::string pattern(size_t(TestBlockBytes) * 32, '\0');
    uint32_t next = 0;
    for (size_t at = 0; at < pattern.size(); at += TestBlockBytes)
        FillTestBlock(reinterpret_cast<uint8_t*>(&pattern[at]), next);
    const std::string noCommand = Bytes({kIac, 0x41});
    const struct {
        const char* name;
        std::string stream;
        const char* payload; // nullptr: not told here
        bool binaryLost;
        uint64_t spoilt;     // at least this many for the pattern
        std::string replies; // what the session answered the device
        uint64_t lineNotices = 0;
    } rows[] = {
        // A device's own words between its data bytes, as TCP may put them.
        {"WONT BINARY between data bytes", "y" + Negotiation(kWont, kOptBinary) + "z", "yz", true,
         0, Negotiation(kDont, kOptBinary)},
        {"an offer between data bytes", "a" + Negotiation(kWill, kOptEcho) + "b", "ab", false, 0,
         Negotiation(kDont, kOptEcho)},
        {"IAC and a byte no command has", "a" + Bytes({kIac, 0x00}) + "b", "ab", false, 1, ""},
        {"a stray SE", "a" + Bytes({kIac, kSe}) + "b", "ab", false, 1, ""},
        {"no command, then WONT BINARY", noCommand + "a" + Negotiation(kWont, kOptBinary) + "b",
         "ab", false, 2, ""},
        {"no command, then an offer and a NOP",
         noCommand + Negotiation(kWill, kOptEcho) + Bytes({kIac, kNop}) + "c", "c", false, 3, ""},
        // The bridge's own notices are still worth more than the doubt.
        {"no command, then a notice", noCommand + Answer(kNotifyLineState, kLineOverrun) + "d", "d",
         false, 1, "", 1},
        {"the counting pattern, 0xFF undoubled", pattern, nullptr, false, 250, ""},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        TRig rig;
        REQUIRE_MESSAGE(rig.StartPlain(), rig.session.Error());
        // The end of the stream shows as payload, the end of the answers as the session's own.
        REQUIRE(rig.peer.SendAll(row.stream + "."));
        std::string got;
        char buf[4096];
        while ((got.empty() || got.back() != '.') && rig.client.WaitReadable(kPatienceMs)) {
            const int n = rig.session.Receive(buf, sizeof buf);
            REQUIRE(n >= 0);
            got.append(buf, static_cast<size_t>(n));
        }
        REQUIRE(!got.empty());
        REQUIRE(got.back() == '.');
        got.pop_back();
        REQUIRE_EQ(rig.session.Send("#", 1), 1);
        REQUIRE(rig.session.Flush(kPatienceMs));
        std::string replies;
        while (replies.empty() || replies.back() != '#') {
            const std::string b = rig.peer.Read(1);
            REQUIRE(!b.empty());
            replies += b;
        }
        replies.pop_back();

        if (row.payload) CHECK_EQ(Hex(got), Hex(row.payload));
        CHECK(got.size() <= row.stream.size());
        CHECK_EQ(Hex(replies), Hex(row.replies));
        CHECK_EQ(rig.session.BinaryLost().empty(), !row.binaryLost);
        CHECK_EQ(rig.session.LineStateNotices(), row.lineNotices);
        if (row.payload) {
            CHECK_EQ(rig.session.SpoiltSequences(), row.spoilt);
        } else {
            CHECK(rig.session.SpoiltSequences() >= row.spoilt);
        }
        if (row.spoilt == 0) CHECK(rig.session.StreamSpoilt().empty());
    }
    // What the pair's report says of it.
    {
        TRig rig;
        REQUIRE_MESSAGE(rig.StartPlain(), rig.session.Error());
        REQUIRE(rig.peer.SendAll(Bytes({'a', kIac, 0x00, 'b', kIac, 0x41, 'c'})));
        const std::string got = rig.ReceiveAtLeast(3);
        CHECK(got == "abc");
        CHECK_EQ(rig.session.StreamSpoilt(),
                 "the bridge does not double 0xFF in its data: 2 Telnet "
                 "sequences in it read as corrupt data (the first FF "
                 "00)");
    }
}
