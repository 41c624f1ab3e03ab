// The Telnet layer of a byte stream: payload with every 0xFF doubled, option negotiation and
// subnegotiations, and a parser that takes apart whatever a peer sends back in any split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zt_net::telnet {

inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kNop = 241;
inline constexpr uint8_t kDataMark = 242;
inline constexpr uint8_t kGoAhead = 249;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kIac = 255;

inline constexpr uint8_t kOptBinary = 0;
inline constexpr uint8_t kOptEcho = 1;
inline constexpr uint8_t kOptSuppressGoAhead = 3;
inline constexpr uint8_t kOptComPort = 44;

// "WILL", "DO", ...; a number for any other command byte.
std::string VerbName(uint8_t verb);
// "BINARY", "COM-PORT-OPTION", ...; a number for the rest.
std::string OptionName(uint8_t option);

// "FF FB 00": bytes as the device's answers are told to the user and compared in tests.
std::string HexBytes(std::string_view bytes);

// Appends payload with each 0xFF doubled; nothing else is special in binary mode.
void AppendEscaped(std::string& out, const void* data, size_t size);
std::string Escaped(std::string_view payload);
// IAC verb option.
std::string Negotiation(uint8_t verb, uint8_t option);
// IAC SB option body IAC SE, the body escaped like payload.
std::string Subnegotiation(uint8_t option, std::string_view body);

struct TTelnetEvent {
    enum class TKind { Will, Wont, Do, Dont, Subnegotiation, Command };
    TKind Kind;
    uint8_t Code; // the option, or the command byte of Command
    // The un-escaped body of a subnegotiation, at most the parser's bound.
    std::string Body;
    // The peer sent more than the bound; Body holds only its beginning.
    bool Truncated = false;

    bool operator==(const TTelnetEvent&) const = default;
};

// Takes any split of a peer's stream: state survives between calls. A subnegotiation is kept
// to a bounded length, so a hostile peer cannot make it grow; an IAC inside one that is neither
// a doubled 0xFF nor its end abandons it and is read as a command, which is how a peer that lost
// track recovers.
class TTelnetParser {
public:
    static constexpr size_t kMaxBody = 256;

    // Appends payload bytes to payload and everything else to events.
    void Feed(const void* data, size_t size, std::string& payload,
              std::vector<TTelnetEvent>& events);
    // Subnegotiations abandoned so far (an IAC that was neither IAC nor SE inside one).
    uint64_t Abandoned() const { return abandoned_; }

private:
    enum class TState { Data, Iac, Verb, SbOption, SbBody, SbIac };
    void Command(uint8_t byte, std::string& payload, std::vector<TTelnetEvent>& events);

    TState state_ = TState::Data;
    uint8_t verb_ = 0;
    uint8_t sbOption_ = 0;
    std::string body_;
    bool truncated_ = false;
    uint64_t abandoned_ = 0;
};

} // namespace zt_net::telnet
