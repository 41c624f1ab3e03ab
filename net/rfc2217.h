// The COM-PORT-OPTION of Telnet (RFC 2217): the commands that set a remote UART, the answers
// and notifications a device sends back, and the one mapping from a Win32 DCB to its values.
#pragma once

#include "platform/win32_api.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zt_net::rfc2217 {

// Commands from the client; the device answers each with the code plus kServerOffset.
inline constexpr uint8_t kSignature = 0;
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kNotifyLineState = 6;
inline constexpr uint8_t kNotifyModemState = 7;
inline constexpr uint8_t kFlowControlSuspend = 8;
inline constexpr uint8_t kFlowControlResume = 9;
inline constexpr uint8_t kSetLineStateMask = 10;
inline constexpr uint8_t kSetModemStateMask = 11;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServerOffset = 100;

inline constexpr uint8_t kParityNone = 1;
inline constexpr uint8_t kParityOdd = 2;
inline constexpr uint8_t kParityEven = 3;
inline constexpr uint8_t kParityMark = 4;
inline constexpr uint8_t kParitySpace = 5;

inline constexpr uint8_t kStopOne = 1;
inline constexpr uint8_t kStopTwo = 2;
inline constexpr uint8_t kStopOneAndHalf = 3;

// SET-CONTROL values. 1-3, 17 and 19 set outbound flow control (and inbound too, for 1-3);
// 14-16 and 18 set inbound flow control alone.
inline constexpr uint8_t kFlowNone = 1;
inline constexpr uint8_t kFlowXonXoff = 2;
inline constexpr uint8_t kFlowHardware = 3;
inline constexpr uint8_t kBreakOn = 5;
inline constexpr uint8_t kBreakOff = 6;
inline constexpr uint8_t kDtrOn = 8;
inline constexpr uint8_t kDtrOff = 9;
inline constexpr uint8_t kRtsOn = 11;
inline constexpr uint8_t kRtsOff = 12;
inline constexpr uint8_t kInboundNone = 14;
inline constexpr uint8_t kInboundXonXoff = 15;
inline constexpr uint8_t kInboundHardware = 16;
inline constexpr uint8_t kFlowDcd = 17;
inline constexpr uint8_t kInboundDtr = 18;
inline constexpr uint8_t kFlowDsr = 19;

inline constexpr uint8_t kPurgeReceive = 1;
inline constexpr uint8_t kPurgeTransmit = 2;
inline constexpr uint8_t kPurgeBoth = 3;

// NOTIFY-LINESTATE bits worth a report: a data-ready or shift-register bit changes with
// every byte.
inline constexpr uint8_t kLineBreak = 16;
inline constexpr uint8_t kLineFraming = 8;
inline constexpr uint8_t kLineParity = 4;
inline constexpr uint8_t kLineOverrun = 2;
inline constexpr uint8_t kLineErrors = kLineBreak | kLineFraming | kLineParity | kLineOverrun;

// One client command: its code and value, the value as wide as the command carries.
struct TComPortCommand {
    uint8_t Code;
    uint32_t Value;
    bool operator==(const TComPortCommand&) const = default;
};

// The whole Telnet frame of a command, 0xFF in the value doubled.
std::string Encode(const TComPortCommand& c);
// Bytes of the value a command carries: 4 for SET-BAUDRATE, none for the flow-control
// notices, 1 for the rest; the signature's text is free.
int ValueBytes(uint8_t code);

// A COM-PORT-OPTION subnegotiation from the device, taken apart.
struct TComPortMessage {
    uint8_t Code = 0;
    uint32_t Value = 0;
    std::string Text; // the signature's text
    std::string Raw;  // the value's bytes as they came
    // The value has the length its command carries.
    bool WellFormed = false;
};
// False for an empty body, which carries no command at all.
bool Decode(std::string_view body, TComPortMessage& out);

// "SET-BAUDRATE", "NOTIFY-LINESTATE", ... for a client code or its answer.
std::string CommandName(uint8_t code);
// A value as a person reads it: "115200", "EVEN", "1.5", "hardware flow control", ...
std::string ValueText(uint8_t code, uint32_t value);
// "SET-PARITY EVEN".
std::string CommandText(const TComPortCommand& c);

// A message from the device as the session read it, and how many of the commands asked had
// gone out by then. Whatever was read before a command went out was sent before the device
// had that question, however well its code and value fit.
struct TReadAnswer {
    TComPortMessage Message;
    size_t AskedBefore = 0;
};

// How the device's answers so far stand against the commands asked. Each command takes the
// first answer with its code, read after the command went out and not yet taken (a device
// answers in order, and SET-CONTROL comes more than once); commands are judged in the order
// asked, as pyserial checks each of its own, so the first that is not agreed is the one a
// person is told about. An answer read before its command went out is no answer to it: a
// device that tells its old rate at the start and then takes the new one has agreed, and
// one that happens to tell the asked rate at the start and then answers another has not.
struct TAnswerMatch {
    enum TKind { Agreed, Waiting, OtherValue, Malformed } Kind = Agreed;
    size_t Command = 0;     // the first command not agreed (the count agreed before it)
    TComPortMessage Answer; // that command's answer, for OtherValue and Malformed
    // Answers deviating from the option without leaving the setting in doubt, and taken: one
    // line each, such as a value padded with zero bytes.
    std::vector<std::string> Deviations;
    // Messages with the code of a command asked, read before any command with that code went
    // out: taken by none, in the order read.
    std::vector<TComPortMessage> Unasked;
};
TAnswerMatch MatchAnswers(const std::vector<TComPortCommand>& asked,
                          const std::vector<TReadAnswer>& answers);

struct TComPortSettings {
    uint32_t BaudRate = 0;
    uint8_t DataSize = 0;
    uint8_t Parity = 0;
    uint8_t StopSize = 0;
    uint8_t OutboundFlow = kFlowNone;
    uint8_t InboundFlow = kInboundNone;
    // kDtrOn/kDtrOff, kRtsOn/kRtsOff, or 0 when flow control drives the line.
    uint8_t Dtr = 0;
    uint8_t Rts = 0;
    bool operator==(const TComPortSettings&) const = default;
};

// The DCB's line settings as RFC 2217 values; empty, or why the DCB has no such form.
std::string SettingsFromDcb(const DCB& dcb, TComPortSettings& out);
// The SET commands that bring a device to these settings, in the order sent. Inbound flow
// control is asked only where the outbound value does not already cover it. DTR and RTS are
// asked only when modemLines is set: a device without modem lines (ser2net on a pty) answers
// nothing to them.
std::vector<TComPortCommand> SetupCommands(const TComPortSettings& s, bool modemLines);

} // namespace zt_net::rfc2217
