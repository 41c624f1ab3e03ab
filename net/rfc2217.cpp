#include "net/rfc2217.h"

#include "net/telnet_codec.h"

namespace zt_net::rfc2217 {

// An answer has the length of its command: 101 becomes 1 and gives 4 bytes. -1 marks text of free
// length, so callers must test for it before using the result as a size. Codes without a case
// count as carrying one byte.
int ValueBytes(uint8_t code) {
    const uint8_t c = code >= kServerOffset ? static_cast<uint8_t>(code - kServerOffset) : code;
    switch (c) {
    case kSetBaudRate:
        return 4;
    case kFlowControlSuspend:
    case kFlowControlResume:
        return 0;
    case kSignature:
        return -1;
    default:
        return 1;
    }
}

// The body is the code followed by the value's low bytes, highest first: 115200 is 0x0001C200 and
// goes out as 00 01 C2 00. For a one-byte command the higher bytes of Value are dropped. The
// signature's -1 skips the loop, so its frame holds the code alone. Subnegotiation gets the plain
// body, so nothing may be escaped here.
std::string Encode(const TComPortCommand& c) {
    std::string body(1, static_cast<char>(c.Code));
    const int n = ValueBytes(c.Code);
    // Network byte order, as the value of SET-BAUDRATE is defined.
    for (int i = n - 1; i >= 0; --i)
        body.push_back(static_cast<char>(c.Value >> (8 * i)));
    return telnet::Subnegotiation(telnet::kOptComPort, body);
}

bool Decode(std::string_view body, TComPortMessage& out) {
    out = {};
    if (body.empty()) return false;
    out.Code = static_cast<uint8_t>(body[0]);
    const std::string_view value = body.substr(1);
    const int n = ValueBytes(out.Code);
    if (n < 0) {
        out.Text = std::string(value);
        out.WellFormed = true;
        return true;
    }
    out.Raw = std::string(value);
    out.WellFormed = value.size() == static_cast<size_t>(n);
    for (size_t i = 0; i < value.size() && i < 4; ++i)
        out.Value = out.Value << 8 | static_cast<uint8_t>(value[i]);
    return true;
}

std::string CommandName(uint8_t code) {
    const uint8_t c = code >= kServerOffset ? static_cast<uint8_t>(code - kServerOffset) : code;
    switch (c) {
    case kSignature:
        return "SIGNATURE";
    case kSetBaudRate:
        return "SET-BAUDRATE";
    case kSetDataSize:
        return "SET-DATASIZE";
    case kSetParity:
        return "SET-PARITY";
    case kSetStopSize:
        return "SET-STOPSIZE";
    case kSetControl:
        return "SET-CONTROL";
    case kNotifyLineState:
        return "NOTIFY-LINESTATE";
    case kNotifyModemState:
        return "NOTIFY-MODEMSTATE";
    case kFlowControlSuspend:
        return "FLOWCONTROL-SUSPEND";
    case kFlowControlResume:
        return "FLOWCONTROL-RESUME";
    case kSetLineStateMask:
        return "SET-LINESTATE-MASK";
    case kSetModemStateMask:
        return "SET-MODEMSTATE-MASK";
    case kPurgeData:
        return "PURGE-DATA";
    default:
        // The code is shown as received, offset included, so 113 reads "command 113" and not
        // "command 13".
        return "command " + std::to_string(code);
    }
}

namespace {

// The unnamed numbers 0, 4, 7, 10 and 13 each ask for the current state of the group of values
// that follows them, so they are worded as queries.
std::string ControlText(uint32_t v) {
    switch (v) {
    case 0:
        return "query of flow control";
    case kFlowNone:
        return "no flow control";
    case kFlowXonXoff:
        return "XON/XOFF flow control";
    case kFlowHardware:
        return "hardware flow control";
    case 4:
        return "query of BREAK";
    case kBreakOn:
        return "BREAK on";
    case kBreakOff:
        return "BREAK off";
    case 7:
        return "query of DTR";
    case kDtrOn:
        return "DTR on";
    case kDtrOff:
        return "DTR off";
    case 10:
        return "query of RTS";
    case kRtsOn:
        return "RTS on";
    case kRtsOff:
        return "RTS off";
    case 13:
        return "query of inbound flow control";
    case kInboundNone:
        return "no inbound flow control";
    case kInboundXonXoff:
        return "inbound XON/XOFF flow control";
    case kInboundHardware:
        return "inbound hardware flow control";
    case kFlowDcd:
        return "DCD flow control";
    case kInboundDtr:
        return "DTR flow control";
    case kFlowDsr:
        return "DSR flow control";
    default:
        return "value " + std::to_string(v);
    }
}

} // namespace

// The wording depends on the code as well as the value: 2 is "2" for a data size, "ODD" for parity
// and "transmit buffer" for a purge. SET-CONTROL is outside the early query test because
// ControlText tells its several queries apart.
std::string ValueText(uint8_t code, uint32_t value) {
    const uint8_t c = code >= kServerOffset ? static_cast<uint8_t>(code - kServerOffset) : code;
    // 0 asks a device for its current value in every SET command that has a value.
    if (value == 0 && c >= kSetBaudRate && c <= kSetStopSize) return "query";
    switch (c) {
    case kSetBaudRate:
    case kSetDataSize:
        return std::to_string(value);
    case kSetParity: {
        static const char* const names[] = {"query", "NONE", "ODD", "EVEN", "MARK", "SPACE"};
        return value < 6 ? names[value] : "value " + std::to_string(value);
    }
    case kSetStopSize: {
        static const char* const names[] = {"query", "1", "2", "1.5"};
        return value < 4 ? names[value] : "value " + std::to_string(value);
    }
    case kSetControl:
        return ControlText(value);
    case kPurgeData: {
        static const char* const names[] = {"nothing", "receive buffer", "transmit buffer",
                                            "both buffers"};
        return value < 4 ? names[value] : "value " + std::to_string(value);
    }
    // Masks and line or modem states are bit sets, shown as the two hex digits of the low byte: 30
    // gives "0x1E".
    default: {
        static const char hex[] = "0123456789ABCDEF";
        return std::string("0x") + hex[value >> 4 & 15] + hex[value & 15];
    }
    }
}

std::string CommandText(const TComPortCommand& c) {
    if (ValueBytes(c.Code) == 0) return CommandName(c.Code);
    return CommandName(c.Code) + " " + ValueText(c.Code, c.Value);
}

namespace {

// An answer whose value is longer than its command carries, holding the asked value and then
// zero bytes alone: the 64-bit build of a widely packaged daemon answers SET-BAUDRATE with
// its 4-byte value and 4 zero bytes. Nothing else reads two ways.
bool ZeroPadded(const TComPortMessage& answer, uint32_t asked) {
    const int n = ValueBytes(answer.Code);
    if (n <= 0 || answer.Raw.size() <= static_cast<size_t>(n)) return false;
    uint32_t value = 0;
    for (int i = 0; i < n; ++i)
        value = value << 8 | static_cast<uint8_t>(answer.Raw[static_cast<size_t>(i)]);
    for (size_t i = static_cast<size_t>(n); i < answer.Raw.size(); ++i)
        if (answer.Raw[i] != 0) return false;
    return value == asked;
}

} // namespace

TAnswerMatch MatchAnswers(const std::vector<TComPortCommand>& asked,
                          const std::vector<TReadAnswer>& answers) {
    TAnswerMatch m;
    for (const TReadAnswer& a : answers) {
        size_t first = 0;
        while (first < asked.size() && asked[first].Code + kServerOffset != a.Message.Code)
            ++first;
        if (first < asked.size() && a.AskedBefore <= first) m.Unasked.push_back(a.Message);
    }
    std::vector<bool> used(answers.size(), false);
    for (m.Command = 0; m.Command < asked.size(); ++m.Command) {
        const TComPortCommand& c = asked[m.Command];
        size_t k = 0;
        while (k < answers.size() && (used[k] || answers[k].AskedBefore <= m.Command ||
                                      answers[k].Message.Code != c.Code + kServerOffset))
            ++k;
        if (k == answers.size()) {
            m.Kind = TAnswerMatch::Waiting;
            return m;
        }
        const TComPortMessage& a = answers[k].Message;
        if (!a.WellFormed && ZeroPadded(a, c.Value)) {
            m.Deviations.push_back("the device answers " + CommandName(c.Code) + " with " +
                                   std::to_string(a.Raw.size()) + " bytes: the " +
                                   std::to_string(ValueBytes(c.Code)) +
                                   "-byte value, then zero padding");
        } else if (!a.WellFormed || a.Value != c.Value) {
            m.Kind = a.WellFormed ? TAnswerMatch::OtherValue : TAnswerMatch::Malformed;
            m.Answer = a;
            return m;
        }
        used[k] = true;
    }
    m.Kind = TAnswerMatch::Agreed;
    return m;
}

// The settings are gathered in s and copied to out only at the end, so a refused DCB leaves out as
// it was. An empty result means success.
std::string SettingsFromDcb(const DCB& dcb, TComPortSettings& out) {
    TComPortSettings s;
    // 0 would be read as a question for the device's rate, not as a rate.
    if (dcb.BaudRate == 0) return "a rate of 0 baud";
    s.BaudRate = dcb.BaudRate;
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return std::to_string(dcb.ByteSize) + " data bits";
    s.DataSize = dcb.ByteSize;
    // The option's parity values are one above Win32's, since 0 is taken by the query.
    switch (dcb.Parity) {
    case NOPARITY:
        s.Parity = kParityNone;
        break;
    case ODDPARITY:
        s.Parity = kParityOdd;
        break;
    case EVENPARITY:
        s.Parity = kParityEven;
        break;
    case MARKPARITY:
        s.Parity = kParityMark;
        break;
    case SPACEPARITY:
        s.Parity = kParitySpace;
        break;
    default:
        return "parity " + std::to_string(dcb.Parity);
    }
    // Stop bits need a real mapping, not an offset: Win32 counts 1, 1.5, 2 as 0, 1, 2, while the
    // option has 1, 3, 2 for them.
    switch (dcb.StopBits) {
    case ONESTOPBIT:
        s.StopSize = kStopOne;
        break;
    case ONE5STOPBITS:
        s.StopSize = kStopOneAndHalf;
        break;
    case TWOSTOPBITS:
        s.StopSize = kStopTwo;
        break;
    default:
        return "stop bits code " + std::to_string(dcb.StopBits);
    }

    // RFC 2217 has one flow control per direction; Win32 can combine several.
    const int outbound = int(dcb.fOutxCtsFlow) + int(dcb.fOutX) + int(dcb.fOutxDsrFlow);
    if (outbound > 1) return "more than one output flow control";
    s.OutboundFlow = dcb.fOutxCtsFlow   ? kFlowHardware
                     : dcb.fOutX        ? kFlowXonXoff
                     : dcb.fOutxDsrFlow ? kFlowDsr
                                        : kFlowNone;
    // The option has no command for the flow-control characters: a device uses DC1 and DC3.
    if ((dcb.fOutX || dcb.fInX) && (dcb.XonChar != 0x11 || dcb.XoffChar != 0x13))
        return "XON/XOFF characters other than DC1 and DC3";
    if (dcb.fRtsControl == RTS_CONTROL_TOGGLE) return "RTS on while sending";
    // Toggled RTS was refused above, so from here RTS is either a handshake or a fixed level, and
    // the on/off choice below covers what is left.
    const int inbound = int(dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) + int(dcb.fInX) +
                        int(dcb.fDtrControl == DTR_CONTROL_HANDSHAKE);
    if (inbound > 1) return "more than one input flow control";
    s.InboundFlow = dcb.fRtsControl == RTS_CONTROL_HANDSHAKE   ? kInboundHardware
                    : dcb.fInX                                 ? kInboundXonXoff
                    : dcb.fDtrControl == DTR_CONTROL_HANDSHAKE ? kInboundDtr
                                                               : kInboundNone;
    // A line that serves as handshake keeps 0 here, which makes SetupCommands leave it out;
    // setting a level would interfere with the flow control.
    if (dcb.fDtrControl != DTR_CONTROL_HANDSHAKE)
        s.Dtr = dcb.fDtrControl == DTR_CONTROL_ENABLE ? kDtrOn : kDtrOff;
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
        s.Rts = dcb.fRtsControl == RTS_CONTROL_ENABLE ? kRtsOn : kRtsOff;
    out = s;
    return {};
}

// Outbound flow must go before inbound: values 1 to 3 change both directions and would undo an
// inbound value sent earlier. With outbound 2 and inbound 15, 2 + 13 is 15, so one command is
// enough. With outbound 3 and inbound 14 both are sent, 3 first.
std::vector<TComPortCommand> SetupCommands(const TComPortSettings& s, bool modemLines) {
    std::vector<TComPortCommand> c{{kSetBaudRate, s.BaudRate},
                                   {kSetDataSize, s.DataSize},
                                   {kSetParity, s.Parity},
                                   {kSetStopSize, s.StopSize},
                                   {kSetControl, s.OutboundFlow}};
    // Values 1 to 3 set both directions alike.
    const bool covered = s.OutboundFlow >= kFlowNone && s.OutboundFlow <= kFlowHardware &&
                         s.InboundFlow == s.OutboundFlow + (kInboundNone - kFlowNone);
    if (!covered) c.push_back({kSetControl, s.InboundFlow});
    if (modemLines) {
        // 0 is skipped because as a SET-CONTROL value it would be sent as a query of flow control.
        if (s.Dtr) c.push_back({kSetControl, s.Dtr});
        if (s.Rts) c.push_back({kSetControl, s.Rts});
    }
    return c;
}

} // namespace zt_net::rfc2217
