// The Telnet and COM-PORT-OPTION layer without a socket: the bytes of every frame, the parser
// under every split and under hostile input, the option answers, and the DCB mapping.
#include "net/rfc2217.h"
#include "net/telnet_codec.h"
#include "net/telnet_options.h"

#include <doctest/doctest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace zt_net;
using namespace zt_net::telnet;
using namespace zt_net::rfc2217;

namespace {

// Takes int so that a value such as 255 can stand in a braced list without a narrowing error; the
// cast then keeps its low eight bits. The string carries its own length, so zero bytes inside a
// frame survive, where a plain literal converted to std::string would stop at the first one.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

// The tests compare frames as text: upper-case pairs with one space between them, such as FF FB
// 00, so a failed check prints readable bytes.
std::string Hex(const std::string& bytes) {
    return zt_net::telnet::HexBytes(bytes);
}

// What one parser run produced. Payload and events are collected apart, so their order relative to
// each other is not recorded: an answer between 'x' and 'y' shows as payload "xy" plus one event.
struct TParsed {
    std::string Payload;
    std::vector<TTelnetEvent> Events;
};

// Starts from a fresh parser and feeds everything in one call, which gives the reference result
// that split input has to match.
TParsed ParseWhole(const std::string& in) {
    TTelnetParser p;
    TParsed r;
    p.Feed(in.data(), in.size(), r.Payload, r.Events);
    return r;
}

// Feeds one parser piece by piece, so its state has to carry over from call to call. Cuts are
// offsets from the start of the input, in ascending order and no larger than its size; a
// descending pair would make the unsigned cut - at wrap to a huge length. For 7 bytes, cuts {2, 5}
// feed pieces of 2, 3 and 2 bytes. A cut at 0, or one equal to the cut before it, feeds an empty
// piece.
TParsed ParseInPieces(const std::string& in, const std::vector<size_t>& cuts) {
    TTelnetParser p;
    TParsed r;
    size_t at = 0;
    for (size_t cut : cuts) {
        p.Feed(in.data() + at, cut - at, r.Payload, r.Events);
        at = cut;
    }
    p.Feed(in.data() + at, in.size() - at, r.Payload, r.Events);
    return r;
}

using K = TTelnetEvent::TKind;

// Builds the event that a three-byte WILL, WONT, DO or DONT parses to, with no body and not
// truncated, so the option tests can drive TTelnetOptions without going through the parser.
TTelnetEvent Neg(K kind, uint8_t option) {
    return {kind, option, {}, false};
}

// 8 data bits, no parity, one stop bit, no flow control, DTR and RTS on: the usual start.
DCB LineDcb(uint32_t baud, int bits, int parity, int stop) {
    // Zeroing the struct first leaves the flow control flags off, so a test that wants flow
    // control has to set its flag itself.
    DCB d{};
    d.DCBlength = sizeof d;
    d.BaudRate = baud;
    d.fBinary = 1;
    d.ByteSize = static_cast<BYTE>(bits);
    d.Parity = static_cast<BYTE>(parity);
    d.StopBits = static_cast<BYTE>(stop);
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    // DC1 and DC3 are the one pair SettingsFromDcb accepts once XON/XOFF is switched on. With
    // XON/XOFF off the characters do not matter: the session tests leave them at zero and still
    // get through set-up.
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

} // namespace

TEST_CASE("every frame's bytes") {
    const struct {
        const char* name;
        std::string frame;
        const char* hex;
    } rows[] = {
        {"WILL BINARY", Negotiation(kWill, kOptBinary), "FF FB 00"},
        {"DO BINARY", Negotiation(kDo, kOptBinary), "FF FD 00"},
        {"WONT BINARY", Negotiation(kWont, kOptBinary), "FF FC 00"},
        {"DONT BINARY", Negotiation(kDont, kOptBinary), "FF FE 00"},
        {"WILL COM-PORT-OPTION", Negotiation(kWill, kOptComPort), "FF FB 2C"},
        {"SET-BAUDRATE 115200", Encode({kSetBaudRate, 115200}), "FF FA 2C 01 00 01 C2 00 FF F0"},
        {"SET-BAUDRATE 9600", Encode({kSetBaudRate, 9600}), "FF FA 2C 01 00 00 25 80 FF F0"},
        {"SET-BAUDRATE 3000000", Encode({kSetBaudRate, 3000000}), "FF FA 2C 01 00 2D C6 C0 FF F0"},
        {"SET-BAUDRATE with 0xFF bytes doubled", Encode({kSetBaudRate, 0x00FFFFFF}),
         "FF FA 2C 01 00 FF FF FF FF FF FF FF F0"},
        {"SET-BAUDRATE all ones", Encode({kSetBaudRate, 0xFFFFFFFF}),
         "FF FA 2C 01 FF FF FF FF FF FF FF FF FF F0"},
        {"SET-BAUDRATE query", Encode({kSetBaudRate, 0}), "FF FA 2C 01 00 00 00 00 FF F0"},
        {"SET-DATASIZE 8", Encode({kSetDataSize, 8}), "FF FA 2C 02 08 FF F0"},
        {"SET-DATASIZE 5", Encode({kSetDataSize, 5}), "FF FA 2C 02 05 FF F0"},
        {"SET-PARITY NONE", Encode({kSetParity, kParityNone}), "FF FA 2C 03 01 FF F0"},
        {"SET-PARITY ODD", Encode({kSetParity, kParityOdd}), "FF FA 2C 03 02 FF F0"},
        {"SET-PARITY EVEN", Encode({kSetParity, kParityEven}), "FF FA 2C 03 03 FF F0"},
        {"SET-PARITY MARK", Encode({kSetParity, kParityMark}), "FF FA 2C 03 04 FF F0"},
        {"SET-PARITY SPACE", Encode({kSetParity, kParitySpace}), "FF FA 2C 03 05 FF F0"},
        {"SET-STOPSIZE 1", Encode({kSetStopSize, kStopOne}), "FF FA 2C 04 01 FF F0"},
        {"SET-STOPSIZE 2", Encode({kSetStopSize, kStopTwo}), "FF FA 2C 04 02 FF F0"},
        {"SET-STOPSIZE 1.5", Encode({kSetStopSize, kStopOneAndHalf}), "FF FA 2C 04 03 FF F0"},
        {"SET-CONTROL no flow", Encode({kSetControl, kFlowNone}), "FF FA 2C 05 01 FF F0"},
        {"SET-CONTROL XON/XOFF", Encode({kSetControl, kFlowXonXoff}), "FF FA 2C 05 02 FF F0"},
        {"SET-CONTROL hardware", Encode({kSetControl, kFlowHardware}), "FF FA 2C 05 03 FF F0"},
        {"SET-CONTROL DTR on", Encode({kSetControl, kDtrOn}), "FF FA 2C 05 08 FF F0"},
        {"SET-CONTROL DTR off", Encode({kSetControl, kDtrOff}), "FF FA 2C 05 09 FF F0"},
        {"SET-CONTROL RTS on", Encode({kSetControl, kRtsOn}), "FF FA 2C 05 0B FF F0"},
        {"SET-CONTROL RTS off", Encode({kSetControl, kRtsOff}), "FF FA 2C 05 0C FF F0"},
        {"SET-CONTROL inbound hardware", Encode({kSetControl, kInboundHardware}),
         "FF FA 2C 05 10 FF F0"},
        {"PURGE-DATA receive", Encode({kPurgeData, kPurgeReceive}), "FF FA 2C 0C 01 FF F0"},
        {"PURGE-DATA transmit", Encode({kPurgeData, kPurgeTransmit}), "FF FA 2C 0C 02 FF F0"},
        {"PURGE-DATA both", Encode({kPurgeData, kPurgeBoth}), "FF FA 2C 0C 03 FF F0"},
        {"SET-LINESTATE-MASK errors", Encode({kSetLineStateMask, kLineErrors}),
         "FF FA 2C 0A 1E FF F0"},
        {"SET-LINESTATE-MASK all, doubled", Encode({kSetLineStateMask, 0xFF}),
         "FF FA 2C 0A FF FF FF F0"},
        {"SET-MODEMSTATE-MASK all, doubled", Encode({kSetModemStateMask, 0xFF}),
         "FF FA 2C 0B FF FF FF F0"},
        {"SET-MODEMSTATE-MASK none", Encode({kSetModemStateMask, 0}), "FF FA 2C 0B 00 FF F0"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        CHECK_EQ(Hex(row.frame), row.hex);
    }
}

// The DCB codes are not the wire codes. Parity is one higher on the wire, so ODDPARITY (1) is sent
// as 02. Stop bits change order as well: ONESTOPBIT (0) becomes 01, ONE5STOPBITS (1) becomes 03
// and TWOSTOPBITS (2) becomes 02. The expected text also fixes the sending order: rate, data size,
// parity, stop bits, flow control.
TEST_CASE("frames as DCB settings become SET commands") {
    const struct {
        const char* name;
        DCB dcb;
        const char* hex; // every SET command, in the order sent
    } rows[] = {
        {"115200 8N1", LineDcb(115200, 8, NOPARITY, ONESTOPBIT),
         "FF FA 2C 01 00 01 C2 00 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 01 FF F0 "
         "FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0"},
        {"9600 8N2", LineDcb(9600, 8, NOPARITY, TWOSTOPBITS),
         "FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 01 FF F0 "
         "FF FA 2C 04 02 FF F0 FF FA 2C 05 01 FF F0"},
        {"19200 7E1", LineDcb(19200, 7, EVENPARITY, ONESTOPBIT),
         "FF FA 2C 01 00 00 4B 00 FF F0 FF FA 2C 02 07 FF F0 FF FA 2C 03 03 FF F0 "
         "FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0"},
        {"300 5O1.5", LineDcb(300, 5, ODDPARITY, ONE5STOPBITS),
         "FF FA 2C 01 00 00 01 2C FF F0 FF FA 2C 02 05 FF F0 FF FA 2C 03 02 FF F0 "
         "FF FA 2C 04 03 FF F0 FF FA 2C 05 01 FF F0"},
        {"1200 6S2", LineDcb(1200, 6, SPACEPARITY, TWOSTOPBITS),
         "FF FA 2C 01 00 00 04 B0 FF F0 FF FA 2C 02 06 FF F0 FF FA 2C 03 05 FF F0 "
         "FF FA 2C 04 02 FF F0 FF FA 2C 05 01 FF F0"},
        {"57600 7M1", LineDcb(57600, 7, MARKPARITY, ONESTOPBIT),
         "FF FA 2C 01 00 00 E1 00 FF F0 FF FA 2C 02 07 FF F0 FF FA 2C 03 04 FF F0 "
         "FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0"},
        {"a rate with a 0xFF byte, 8O2", LineDcb(0x0001FF00, 8, ODDPARITY, TWOSTOPBITS),
         "FF FA 2C 01 00 01 FF FF 00 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 02 FF F0 "
         "FF FA 2C 04 02 FF F0 FF FA 2C 05 01 FF F0"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        TComPortSettings s;
        // An empty string means the DCB was accepted; otherwise the text is the reason for
        // refusing it. The test case stops here on a refusal, since the settings would then hold
        // nothing to encode.
        REQUIRE_EQ(SettingsFromDcb(row.dcb, s), "");
        std::string frames;
        // With false the DTR and RTS commands are left out. That is why each expected text ends
        // with the flow control frame, although LineDcb turns both lines on.
        for (const auto& c : SetupCommands(s, false))
            frames += Encode(c);
        CHECK_EQ(Hex(frames), row.hex);
    }
}

TEST_CASE("DCB to RFC 2217 values") {
    // Applies a change to a fresh 115200 8N1 DCB and returns the copy, so a row states just the
    // fields in which it differs and no row affects another.
    auto with = [](auto change) {
        DCB d = LineDcb(115200, 8, NOPARITY, ONESTOPBIT);
        change(d);
        return d;
    };
    // The settings that the unchanged DCB maps to, and the base for the expected values below.
    const TComPortSettings plain{115200,       8,      kParityNone, kStopOne, kFlowNone,
                                 kInboundNone, kDtrOn, kRtsOn};
    // The counterpart of the helper above for expected settings: it copies the plain ones and
    // applies the row's change.
    auto settings = [&](auto change) {
        TComPortSettings s = plain;
        change(s);
        return s;
    };
    const struct {
        const char* name;
        DCB dcb;
        TComPortSettings want;
        // Expected order is outbound flow, inbound flow, DTR, RTS. The inbound command is left out
        // when both directions use the same method, because the first command covers them:
        // hardware both ways sends one value. When they differ both are sent, so CTS on output
        // alone gives hardware flow control followed by no inbound flow control.
        std::vector<TComPortCommand> control; // SET-CONTROL values sent, with modem lines
    } rows[] = {
        {"plain", with([](DCB&) {}), plain, {{5, kFlowNone}, {5, kDtrOn}, {5, kRtsOn}}},
        {"DTR and RTS off",
         with([](DCB& d) {
             d.fDtrControl = DTR_CONTROL_DISABLE;
             d.fRtsControl = RTS_CONTROL_DISABLE;
         }),
         settings([](TComPortSettings& s) {
             s.Dtr = kDtrOff;
             s.Rts = kRtsOff;
         }),
         {{5, kFlowNone}, {5, kDtrOff}, {5, kRtsOff}}},
        {"hardware both ways",
         with([](DCB& d) {
             d.fOutxCtsFlow = 1;
             d.fRtsControl = RTS_CONTROL_HANDSHAKE;
         }),
         settings([](TComPortSettings& s) {
             s.OutboundFlow = kFlowHardware;
             s.InboundFlow = kInboundHardware;
             // Zero means that no RTS command is sent. With RTS_CONTROL_HANDSHAKE the line belongs
             // to flow control, and setting it on or off by hand would work against that.
             s.Rts = 0;
         }),
         {{5, kFlowHardware}, {5, kDtrOn}}},
        {"CTS output flow, RTS held on",
         with([](DCB& d) { d.fOutxCtsFlow = 1; }),
         settings([](TComPortSettings& s) { s.OutboundFlow = kFlowHardware; }),
         {{5, kFlowHardware}, {5, kInboundNone}, {5, kDtrOn}, {5, kRtsOn}}},
        {"XON/XOFF both ways",
         with([](DCB& d) { d.fOutX = d.fInX = 1; }),
         settings([](TComPortSettings& s) {
             s.OutboundFlow = kFlowXonXoff;
             s.InboundFlow = kInboundXonXoff;
         }),
         {{5, kFlowXonXoff}, {5, kDtrOn}, {5, kRtsOn}}},
        {"XON/XOFF on input only",
         with([](DCB& d) { d.fInX = 1; }),
         settings([](TComPortSettings& s) { s.InboundFlow = kInboundXonXoff; }),
         {{5, kFlowNone}, {5, kInboundXonXoff}, {5, kDtrOn}, {5, kRtsOn}}},
        {"DSR output flow",
         with([](DCB& d) { d.fOutxDsrFlow = 1; }),
         settings([](TComPortSettings& s) { s.OutboundFlow = kFlowDsr; }),
         {{5, kFlowDsr}, {5, kInboundNone}, {5, kDtrOn}, {5, kRtsOn}}},
        {"DTR input flow",
         with([](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }),
         settings([](TComPortSettings& s) {
             s.InboundFlow = kInboundDtr;
             // The same rule for DTR: while it paces the input it has no fixed level to ask for,
             // so the expected commands go straight from inbound flow to RTS.
             s.Dtr = 0;
         }),
         {{5, kFlowNone}, {5, kInboundDtr}, {5, kRtsOn}}},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        TComPortSettings s;
        REQUIRE_EQ(SettingsFromDcb(row.dcb, s), "");
        CHECK(s == row.want);
        // Only the SET-CONTROL commands are kept, since the rate, data size, parity and stop bits
        // are covered by the test case before this one.
        std::vector<TComPortCommand> control;
        for (const auto& c : SetupCommands(s, true))
            if (c.Code == kSetControl) control.push_back(c);
        CHECK(control == row.control);
        // Without modem lines only flow control is set.
        for (const auto& c : SetupCommands(s, false))
            if (c.Code == kSetControl) CHECK((c.Value != kDtrOn && c.Value != kRtsOn));
    }

    // Settings that have to be turned down with a reason instead of being rounded to something
    // near. The text is compared in full, so rewording a message means changing it here too.
    const struct {
        const char* name;
        DCB dcb;
        const char* why;
    } refused[] = {
        {"rate 0", with([](DCB& d) { d.BaudRate = 0; }), "a rate of 0 baud"},
        {"4 data bits", with([](DCB& d) { d.ByteSize = 4; }), "4 data bits"},
        {"9 data bits", with([](DCB& d) { d.ByteSize = 9; }), "9 data bits"},
        {"parity code 5", with([](DCB& d) { d.Parity = 5; }), "parity 5"},
        {"stop bits code 3", with([](DCB& d) { d.StopBits = 3; }), "stop bits code 3"},
        {"CTS and XON/XOFF on output", with([](DCB& d) { d.fOutxCtsFlow = d.fOutX = 1; }),
         "more than one output flow control"},
        {"RTS and XON/XOFF on input", with([](DCB& d) {
             // Both flags ask for input flow control, one through RTS and one through characters,
             // while TComPortSettings has a single InboundFlow value to hold them.
             d.fRtsControl = RTS_CONTROL_HANDSHAKE;
             d.fInX = 1;
         }),
         "more than one input flow control"},
        {"XON/XOFF with other characters", with([](DCB& d) {
             // XON/XOFF has to be on for this row to be refused, because the characters are of no
             // interest otherwise. Changing one of the two is enough.
             d.fOutX = d.fInX = 1;
             d.XonChar = 'Q';
         }),
         "XON/XOFF characters other than DC1 and DC3"},
        {"RTS toggle", with([](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }),
         "RTS on while sending"},
    };
    for (const auto& row : refused) {
        CAPTURE(row.name);
        TComPortSettings s;
        // A marker that matches no rate in the rows, which use 115200 or 0. If the function wrote
        // the rate before finding the fault in a later field, the marker would be gone.
        s.BaudRate = 1;
        CHECK_EQ(SettingsFromDcb(row.dcb, s), row.why);
        CHECK_EQ(s.BaudRate, 1u); // untouched
    }
}

// An answer reads like its request: code 101 is SET-BAUDRATE plus the server offset of 100 and
// gets the same name. A rate of 0 reads as a query. A value without a name is printed as a number,
// and an unknown command shows its code and its value in hex.
TEST_CASE("commands and values as a person reads them") {
    const struct {
        TComPortCommand c;
        const char* text;
    } rows[] = {
        {{kSetBaudRate, 115200}, "SET-BAUDRATE 115200"},
        {{kSetBaudRate + kServerOffset, 9600}, "SET-BAUDRATE 9600"},
        {{kSetDataSize, 7}, "SET-DATASIZE 7"},
        {{kSetParity, kParityEven}, "SET-PARITY EVEN"},
        {{kSetParity, 9}, "SET-PARITY value 9"},
        {{kSetStopSize, kStopOneAndHalf}, "SET-STOPSIZE 1.5"},
        {{kSetControl, kFlowHardware}, "SET-CONTROL hardware flow control"},
        {{kSetControl, kInboundNone}, "SET-CONTROL no inbound flow control"},
        {{kPurgeData, kPurgeBoth}, "PURGE-DATA both buffers"},
        {{kSetLineStateMask, 0x1E}, "SET-LINESTATE-MASK 0x1E"},
        {{kFlowControlSuspend + kServerOffset, 0}, "FLOWCONTROL-SUSPEND"},
        {{kSetBaudRate, 0}, "SET-BAUDRATE query"},
        {{77, 1}, "command 77 0x01"},
    };
    for (const auto& row : rows)
        CHECK_EQ(CommandText(row.c), row.text);
}

TEST_CASE("COM-PORT-OPTION answers and notifications taken apart") {
    const struct {
        const char* name;
        std::string body;
        // False for the empty body alone, which has no code byte. A body of the wrong length still
        // decodes, so the session can name the command in an error such as "a malformed
        // SET-BAUDRATE".
        bool decoded;
        uint8_t code;
        // The bytes after the code, highest first, four at most. A rate answer cut to 00 01 C2
        // therefore reads as 0x0001C2, or 450, while one with a fifth byte still reads as 115200
        // because the extra byte is dropped.
        uint32_t value;
        // Whether the length fits the code: four value bytes for the rate, none for flow suspend
        // and resume, one for the others in these rows. Value alone cannot tell, since a parity
        // answer without its byte also gives 0.
        bool wellFormed;
    } rows[] = {
        {"baud rate answer", Bytes({101, 0, 1, 0xC2, 0}), true, 101, 115200, true},
        {"baud rate answer one byte short", Bytes({101, 0, 1, 0xC2}), true, 101, 0x0001C2, false},
        {"baud rate answer too long", Bytes({101, 0, 1, 0xC2, 0, 7}), true, 101, 115200, false},
        {"data size answer", Bytes({102, 8}), true, 102, 8, true},
        {"parity answer without a value", Bytes({103}), true, 103, 0, false},
        {"line state", Bytes({106, 0x10}), true, 106, 0x10, true},
        {"modem state", Bytes({107, 0xB0}), true, 107, 0xB0, true},
        {"flow suspended", Bytes({108}), true, 108, 0, true},
        {"flow resumed with a stray value", Bytes({109, 1}), true, 109, 1, false},
        {"purge answer", Bytes({112, 3}), true, 112, 3, true},
        {"empty body", std::string(), false, 0, 0, false},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        // A new message for each row, so the empty body is checked against untouched defaults and
        // not against the previous row's values.
        TComPortMessage m;
        REQUIRE_EQ(Decode(row.body, m), row.decoded);
        CHECK_EQ(m.Code, row.code);
        CHECK_EQ(m.Value, row.value);
        CHECK_EQ(m.WellFormed, row.wellFormed);
    }
    // Code 100 is the server offset plus 0, the signature command. What follows it is text and not
    // a number, so it is read from Text.
    TComPortMessage m;
    REQUIRE(Decode(Bytes({100, 's', 'e', 'r'}), m));
    CHECK_EQ(m.Text, "ser");
}

TEST_CASE("parser: what a device sends back") {
    const struct {
        const char* name;
        std::string in;
        std::string payload;
        // Fields are kind, option, body and truncation flag. For a Command the second field holds
        // the command byte itself, such as 241. A subnegotiation body comes without the option
        // byte and with doubled FF bytes already reduced to one.
        std::vector<TTelnetEvent> events;
    } rows[] = {
        {"plain payload", "abc", "abc", {}},
        {"doubled 0xFF is one payload byte",
         Bytes({'A', 255, 255, 'B'}),
         Bytes({'A', 255, 'B'}),
         {}},
        {"ser2net's greeting",
         Bytes({255, 251, 3,   255, 253, 3,   255, 251, 1,   255, 254,
                1,   255, 253, 0,   255, 251, 0,   255, 253, 44}),
         "",
         {{K::Will, 3, {}, false},
          {K::Do, 3, {}, false},
          {K::Will, 1, {}, false},
          {K::Dont, 1, {}, false},
          {K::Do, 0, {}, false},
          {K::Will, 0, {}, false},
          {K::Do, 44, {}, false}}},
        {"baud rate answer between payload",
         Bytes({'x', 255, 250, 44, 101, 0, 1, 194, 0, 255, 240, 'y'}),
         "xy",
         {{K::Subnegotiation, 44, Bytes({101, 0, 1, 194, 0}), false}}},
        {"doubled 0xFF inside a subnegotiation",
         Bytes({255, 250, 44, 101, 0, 255, 255, 255, 255, 0, 255, 240}),
         "",
         {{K::Subnegotiation, 44, Bytes({101, 0, 255, 255, 0}), false}}},
        {"commands without options",
         Bytes({255, 241, 'a', 255, 249, 255, 242}),
         "a",
         {{K::Command, 241, {}, false},
          {K::Command, 249, {}, false},
          {K::Command, 242, {}, false}}},
        {"stray SE", Bytes({'a', 255, 240, 'b'}), "ab", {{K::Command, 240, {}, false}}},
        {"empty subnegotiation",
         Bytes({255, 250, 44, 255, 240}),
         "",
         {{K::Subnegotiation, 44, {}, false}}},
        {"a command inside a subnegotiation abandons it",
         Bytes({255, 250, 44, 101, 0, 255, 251, 0, 'z'}),
         "z",
         {{K::Will, 0, {}, false}}},
        {"payload bytes that look like commands",
         Bytes({251, 253, 250, 240}),
         Bytes({251, 253, 250, 240}),
         {}},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        const TParsed whole = ParseWhole(row.in);
        CHECK_EQ(Hex(whole.Payload), Hex(row.payload));
        CHECK(whole.Events == row.events);
        // Every cut into two and byte by byte give the same.
        for (size_t cut = 0; cut <= row.in.size(); ++cut) {
            // A cut may fall between FF and the byte that gives it meaning. With 'A' FF FF 'B' cut
            // at 2, the first call ends on a lone FF, which must be held back and not delivered as
            // payload. The cuts at 0 and at the full size add an empty piece, which must change
            // nothing.
            const TParsed two = ParseInPieces(row.in, {cut});
            CHECK_EQ(Hex(two.Payload), Hex(row.payload));
            CHECK(two.Events == row.events);
        }
        std::vector<size_t> every;
        // Starting at 1 gives one cut before every byte except the first, so each call carries a
        // single byte.
        for (size_t i = 1; i < row.in.size(); ++i)
            every.push_back(i);
        const TParsed bytes = ParseInPieces(row.in, every);
        CHECK_EQ(Hex(bytes.Payload), Hex(row.payload));
        CHECK(bytes.Events == row.events);
    }
}

TEST_CASE("parser: hostile input") {
    SUBCASE("a subnegotiation without end stays bounded, and the next one is whole") {
        // The body runs far past the parser's limit, and the doubled FF comes after that point.
        // The parser has to keep pairing FF bytes even while it discards the body; otherwise it
        // would lose its place before the real FF F0, and the 'p' and the second subnegotiation
        // would not come out whole.
        std::string in = Bytes({255, 250, 44});
        in += std::string(100000, 'x');
        in += Bytes({255, 255});
        in += Bytes({255, 240, 'p', 255, 250, 44, 102, 8, 255, 240});
        for (const size_t piece : {size_t(1), size_t(7), size_t(4096), in.size()}) {
            CAPTURE(piece);
            std::vector<size_t> cuts;
            // Cuts fall at the multiples of the piece size. For the last size, the whole input,
            // the loop adds none and everything goes in as one call.
            for (size_t at = piece; at < in.size(); at += piece)
                cuts.push_back(at);
            const TParsed r = ParseInPieces(in, cuts);
            CHECK_EQ(r.Payload, "p");
            // The test stops here on another count, because the checks below index both events.
            REQUIRE_EQ(r.Events.size(), 2u);
            CHECK_EQ(r.Events[0].Kind, K::Subnegotiation);
            CHECK(r.Events[0].Truncated);
            // What is kept is the start of the body, exactly up to the limit; the rest is dropped
            // and the truncation flag says so.
            CHECK_EQ(r.Events[0].Body, std::string(TTelnetParser::kMaxBody, 'x'));
            // The flag and the full buffer must not leak into the next subnegotiation, which has
            // to arrive complete and unmarked.
            CHECK(r.Events[1] == TTelnetEvent{K::Subnegotiation, 44, Bytes({102, 8}), false});
        }
    }
    SUBCASE("random bytes: every event bounded, payload never longer than the input") {
        // The fixed seed makes each run use the same inputs, so a failure can be repeated.
        std::mt19937 rng(2217);
        // Bytes near the command range come often, as they would from a confused peer.
        std::discrete_distribution<int> kind({4, 4, 2});
        // By the weights 4, 4 and 2, about 40 percent of the bytes are arbitrary, 40 percent lie
        // in 240 to 255 and 20 percent are 44, the COM-PORT-OPTION number. Uniform bytes alone
        // would seldom open a subnegotiation for it.
        std::uniform_int_distribution<int> any(0, 255), high(240, 255);
        for (int round = 0; round < 200; ++round) {
            std::string in(1 + rng() % 3000, '\0');
            for (auto& c : in) {
                const int k = kind(rng);
                c = static_cast<char>(k == 0 ? any(rng) : k == 1 ? high(rng) : 44);
            }
            TTelnetParser p;
            TParsed r;
            size_t at = 0;
            while (at < in.size()) {
                // Pieces are 1 to 17 bytes long and cut to what is left, so every pass advances
                // and the loop ends exactly at the end of the input.
                const size_t n = std::min(in.size() - at, size_t(1 + rng() % 17));
                p.Feed(in.data() + at, n, r.Payload, r.Events);
                at += n;
            }
            CHECK(r.Payload.size() <= in.size());
            for (const auto& e : r.Events)
                CHECK(e.Body.size() <= TTelnetParser::kMaxBody);
            // Random input has no expected value written down, so a second parse in one call
            // serves as the reference: how the bytes were split must not show in the result.
            const TParsed whole = ParseWhole(in);
            CHECK_EQ(whole.Payload, r.Payload);
            CHECK(whole.Events == r.Events);
        }
    }
}

TEST_CASE("escaping round trip") {
    std::mt19937 rng(856);
    // The edges: nothing to escape, a single FF, and a long run of FF that doubles from 65536 to
    // 131072 bytes.
    std::vector<std::string> payloads = {std::string(), std::string(1, '\xFF'),
                                         std::string(65536, '\xFF')};
    for (int i = 0; i < 50; ++i) {
        std::string p(rng() % 10000, '\0');
        // Half the bytes 0xFF, in runs and alone.
        for (auto& c : p)
            c = static_cast<char>(rng() % 2 ? 0xFF : rng() % 256);
        payloads.push_back(p);
    }
    // Every byte value once. The size check below then allows 257 bytes on the wire, so no value
    // but FF may be escaped.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    payloads.push_back(all);
    for (const auto& p : payloads) {
        CAPTURE(p.size());
        const std::string wire = Escaped(p);
        size_t ff = 0;
        // The cast is needed where char is signed: there the byte FF is -1 and would not compare
        // equal to 0xFF.
        for (char c : p)
            ff += static_cast<uint8_t>(c) == 0xFF;
        CHECK_EQ(wire.size(), p.size() + ff);
        // Both cuts stay in ascending order for any size and are 0 for the empty payload. For the
        // single FF the wire is 2 bytes and the cuts are 0 and 1, so the second one splits the
        // doubled pair.
        const TParsed back = ParseInPieces(wire, {wire.size() / 3, wire.size() / 2});
        CHECK(back.Payload == p);
        // An event here would mean that a payload FF had been taken for a command.
        CHECK(back.Events.empty());
    }
}

TEST_CASE("option negotiation answers") {
    using S = TTelnetOptions::TState;
    auto make = [] {
        TTelnetOptions o;
        // The second argument allows the option on the peer's side, the third on ours. Binary may
        // run both ways. COM-PORT-OPTION is allowed on our side alone, which is why a WILL for it
        // from the peer is refused below.
        o.Support(kOptBinary, true, true);
        o.Support(kOptComPort, false, true);
        return o;
    };
    SUBCASE("offers of supported options are taken once") {
        TTelnetOptions o = make();
        CHECK_EQ(Hex(o.Receive(Neg(K::Will, kOptBinary))), "FF FD 00");
        CHECK_EQ(o.Peer(kOptBinary), S::Yes);
        // A repeated offer changes no state and gets no reply. If it did, two ends could keep
        // acknowledging each other without end.
        CHECK_EQ(o.Receive(Neg(K::Will, kOptBinary)), "");
        // Our side has its own state, so DO is answered afresh although the peer's side of the
        // same option is already on.
        CHECK_EQ(Hex(o.Receive(Neg(K::Do, kOptBinary))), "FF FB 00");
        CHECK_EQ(o.Receive(Neg(K::Do, kOptBinary)), "");
        // Switching off an option that is on does get an acknowledgement; the repeat two lines
        // further on does not, as it is off by then.
        CHECK_EQ(Hex(o.Receive(Neg(K::Wont, kOptBinary))), "FF FE 00");
        CHECK_EQ(o.Peer(kOptBinary), S::No);
        CHECK_EQ(o.Receive(Neg(K::Wont, kOptBinary)), "");
        CHECK_EQ(Hex(o.Receive(Neg(K::Dont, kOptBinary))), "FF FC 00");
        CHECK_EQ(o.Local(kOptBinary), S::No);
    }
    SUBCASE("unknown options are refused") {
        TTelnetOptions o = make();
        CHECK_EQ(Hex(o.Receive(Neg(K::Will, kOptEcho))), "FF FE 01");
        // Option 99 is 63 in hex. DO is refused with WONT and WILL with DONT, each naming the same
        // option.
        CHECK_EQ(Hex(o.Receive(Neg(K::Do, 99))), "FF FC 63");
        CHECK_EQ(Hex(o.Receive(Neg(K::Will, kOptComPort))), "FF FE 2C");
        CHECK_EQ(o.Peer(kOptEcho), S::No);
        // Refusals of what is off need no answer.
        CHECK_EQ(o.Receive(Neg(K::Dont, 99)), "");
        CHECK_EQ(o.Receive(Neg(K::Wont, kOptEcho)), "");
    }
    SUBCASE("own requests: agreed, refused, asked once") {
        TTelnetOptions o = make();
        CHECK_EQ(Hex(o.RequestLocal(kOptComPort)), "FF FB 2C");
        // The first request is still open, so asking again sends nothing.
        CHECK_EQ(o.RequestLocal(kOptComPort), "");
        CHECK_EQ(o.Local(kOptComPort), S::WantYes);
        // In the WantYes state this DO is the reply to our WILL and not a new offer. It completes
        // the exchange, and answering it would send WILL a second time.
        CHECK_EQ(o.Receive(Neg(K::Do, kOptComPort)), "");
        CHECK_EQ(o.Local(kOptComPort), S::Yes);
        CHECK_EQ(o.RequestLocal(kOptComPort), "");

        CHECK_EQ(Hex(o.RequestPeer(kOptBinary)), "FF FD 00");
        // The same WONT that was acknowledged when the option was on is silent here: it refuses
        // our DO, so the state goes from WantYes to No and nothing is left to confirm.
        CHECK_EQ(o.Receive(Neg(K::Wont, kOptBinary)), "");
        CHECK_EQ(o.Peer(kOptBinary), S::No);
    }
}

TEST_CASE("answers matched to the commands asked, in order, each answer taken once, none early") {
    const std::vector<TComPortCommand> asked = {
        {kSetBaudRate, 115200}, {kSetDataSize, 8}, {kSetControl, kFlowNone}, {kSetControl, kDtrOn}};
    // Read once every command had gone out, unless said otherwise.
    const auto answer = [](uint8_t code, const std::string& value, size_t askedBefore = 4) {
        TReadAnswer a;
        REQUIRE(Decode(std::string(1, static_cast<char>(code + kServerOffset)) + value, a.Message));
        a.AskedBefore = askedBefore;
        return a;
    };
    const auto early = [&](uint8_t code, const std::string& value) {
        return answer(code, value, 0);
    };
    const std::string baud("\x00\x01\xC2\x00", 4), baud9600("\x00\x00\x25\x80", 4);
    const std::string one = "\x01", eight = "\x08", dtr = "\x08";
    using M = TAnswerMatch;
    const struct {
        const char* name;
        std::vector<TReadAnswer> answers;
        M::TKind kind;
        size_t command;
        size_t deviations;
        size_t unasked;
        uint32_t answered = 0; // the value told, for OtherValue
    } rows[] = {
        {"nothing yet", {}, M::Waiting, 0, 0, 0},
        {"all, in order",
         {answer(kSetBaudRate, baud), answer(kSetDataSize, eight), answer(kSetControl, one),
          answer(kSetControl, dtr)},
         M::Agreed,
         4,
         0,
         0},
        {"out of order, the second SET-CONTROL missing",
         {answer(kSetControl, one), answer(kSetDataSize, eight), answer(kSetBaudRate, baud)},
         M::Waiting,
         3,
         0,
         0},
        {"the first wrong one is told, whatever follows",
         {answer(kSetBaudRate, baud), answer(kSetDataSize, "\x07"), answer(kSetControl, "\x03")},
         M::OtherValue,
         1,
         0,
         0,
         7},
        {"a value padded with zero bytes is taken, with a deviation",
         {answer(kSetBaudRate, baud + std::string(4, '\0')), answer(kSetDataSize, eight + '\0')},
         M::Waiting,
         2,
         2,
         0},
        {"padding that is not zero leaves it in doubt",
         {answer(kSetBaudRate, baud + "\x01")},
         M::Malformed,
         0,
         0,
         0},
        {"too short is in doubt",
         {answer(kSetBaudRate, std::string("\x01\xC2\x00", 3))},
         M::Malformed,
         0,
         0,
         0},
        // The same value with its bytes padded in front reads as another value.
        {"padded in front",
         {answer(kSetBaudRate, std::string(4, '\0') + baud)},
         M::Malformed,
         0,
         0,
         0},
        // Read before the question went out, a message answers nothing, whatever its value.
        {"the asked rate read early is no answer",
         {early(kSetBaudRate, baud)},
         M::Waiting,
         0,
         0,
         1},
        {"an old rate read early, then the asked one",
         {early(kSetBaudRate, baud9600), answer(kSetBaudRate, baud), answer(kSetDataSize, eight),
          answer(kSetControl, one), answer(kSetControl, dtr)},
         M::Agreed,
         4,
         0,
         1},
        {"the asked rate read early, then another",
         {early(kSetBaudRate, baud), answer(kSetBaudRate, baud9600), answer(kSetDataSize, eight)},
         M::OtherValue,
         0,
         0,
         1,
         9600},
        {"an early SET-CONTROL stands for neither",
         {early(kSetControl, one), answer(kSetBaudRate, baud), answer(kSetDataSize, eight),
          answer(kSetControl, one)},
         M::Waiting,
         3,
         0,
         1},
        // Commands sent one by one: an answer read after the first went out, before the second.
        {"read between two commands, it answers the first only",
         {answer(kSetBaudRate, baud, 1), answer(kSetDataSize, eight, 1)},
         M::Waiting,
         1,
         0,
         1},
        // A mask's answer has the code of no command asked here: neither taken nor told.
        {"an early answer to something else",
         {early(kSetLineStateMask, "\x1E"), answer(kSetBaudRate, baud)},
         M::Waiting,
         1,
         0,
         0},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        const TAnswerMatch m = MatchAnswers(asked, row.answers);
        CHECK(m.Kind == row.kind);
        CHECK(m.Command == row.command);
        CHECK(m.Deviations.size() == row.deviations);
        CHECK(m.Unasked.size() == row.unasked);
        if (row.kind == M::OtherValue) CHECK(m.Answer.Value == row.answered);
    }
}
