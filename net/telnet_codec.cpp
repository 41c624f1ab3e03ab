/*
 * Builds the byte sequences sent to a Telnet peer and takes apart those that come back. The
 * encoders are stateless and share AppendEscaped, so payload and subnegotiation bodies double 0xFF
 * in the same way. Feed is a state machine stepped by input bytes, and its state lives in members,
 * so a sequence cut at the end of one call goes on in the next. Command picks the next state after
 * an IAC, whether that IAC came in plain data or inside a subnegotiation.
 */
#include "net/telnet_codec.h"

namespace zt_net::telnet {

std::string VerbName(uint8_t verb) {
    switch (verb) {
    case kWill:
        return "WILL";
    case kWont:
        return "WONT";
    case kDo:
        return "DO";
    case kDont:
        return "DONT";
    case kSb:
        return "SB";
    case kSe:
        return "SE";
    default:
        return "command " + std::to_string(verb);
    }
}

std::string HexBytes(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (const char c : bytes) {
        // Plain char may be signed; without the cast a byte such as 0xFB could be negative and
        // index outside the table.
        const auto b = static_cast<uint8_t>(c);
        if (!s.empty()) s.push_back(' ');
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

std::string OptionName(uint8_t option) {
    switch (option) {
    case kOptBinary:
        return "BINARY";
    case kOptEcho:
        return "ECHO";
    case kOptSuppressGoAhead:
        return "SUPPRESS-GO-AHEAD";
    case kOptComPort:
        return "COM-PORT-OPTION";
    default:
        return "option " + std::to_string(option);
    }
}

void AppendEscaped(std::string& out, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    const auto* end = p + size;
    // Runs without 0xFF are copied whole; most payload has few.
    while (p < end) {
        const auto* run = p;
        while (p < end && *p != kIac)
            ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        // Reaching here before the end means p is on a 0xFF: 41 FF 42 becomes 41, then FF FF, then
        // 42.
        if (p < end) {
            out.push_back(static_cast<char>(kIac));
            out.push_back(static_cast<char>(kIac));
            ++p;
        }
    }
}

std::string Escaped(std::string_view payload) {
    std::string out;
    out.reserve(payload.size());
    AppendEscaped(out, payload.data(), payload.size());
    return out;
}

std::string Negotiation(uint8_t verb, uint8_t option) {
    return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string Subnegotiation(uint8_t option, std::string_view body) {
    std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
    // Only the body is escaped: option 44 with body FF 01 gives FF FA 2C FF FF 01 FF F0.
    AppendEscaped(out, body.data(), body.size());
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(kSe));
    return out;
}

void TTelnetParser::Command(uint8_t byte, std::string& payload, std::vector<TTelnetEvent>& events) {
    switch (byte) {
    case kIac:
        // Reached only from plain data, since Feed handles a doubled IAC inside a subnegotiation
        // itself.
        payload.push_back(static_cast<char>(kIac));
        state_ = TState::Data;
        break;
    case kWill:
    case kWont:
    case kDo:
    case kDont:
        // The option byte may not arrive until the next Feed, so the verb is kept in a member.
        verb_ = byte;
        state_ = TState::Verb;
        break;
    case kSb:
        state_ = TState::SbOption;
        break;
    default:
        // A stray SE ends nothing; it is reported like any other command.
        events.push_back({TTelnetEvent::TKind::Command, byte, {}, false});
        state_ = TState::Data;
        break;
    }
}

void TTelnetParser::Feed(const void* data, size_t size, std::string& payload,
                         std::vector<TTelnetEvent>& events) {
    const auto* p = static_cast<const uint8_t*>(data);
    const auto* end = p + size;
    while (p < end) {
        switch (state_) {
        case TState::Data: {
            const auto* run = p;
            while (p < end && *p != kIac)
                ++p;
            payload.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
            if (p < end) {
                state_ = TState::Iac;
                ++p;
            }
            // The loop above has already moved p past what it used; falling through to the shared
            // increment would skip a byte.
            continue;
        }
        case TState::Iac:
            Command(*p, payload, events);
            break;
        case TState::Verb: {
            using K = TTelnetEvent::TKind;
            // Command stores only the four negotiation verbs, so the last branch can only be DONT.
            const K kind = verb_ == kWill   ? K::Will
                           : verb_ == kWont ? K::Wont
                           : verb_ == kDo   ? K::Do
                                            : K::Dont;
            events.push_back({kind, *p, {}, false});
            state_ = TState::Data;
            break;
        }
        case TState::SbOption:
            sbOption_ = *p;
            body_.clear();
            // This is the only reset, so without it one over-long subnegotiation would mark the
            // later ones as truncated too.
            truncated_ = false;
            state_ = TState::SbBody;
            break;
        case TState::SbBody:
            if (*p == kIac) {
                state_ = TState::SbIac;
            } else if (body_.size() < kMaxBody) {
                body_.push_back(static_cast<char>(*p));
            } else {
                // The excess is dropped but scanning goes on to the closing SE: a 300-byte body is
                // reported as its first 256 bytes with Truncated set, while exactly 256 is not
                // truncated.
                truncated_ = true;
            }
            break;
        case TState::SbIac:
            if (*p == kIac) {
                if (body_.size() < kMaxBody)
                    body_.push_back(static_cast<char>(kIac));
                else
                    truncated_ = true;
                state_ = TState::SbBody;
            } else if (*p == kSe) {
                events.push_back(
                    {TTelnetEvent::TKind::Subnegotiation, sbOption_, body_, truncated_});
                body_.clear();
                state_ = TState::Data;
            } else {
                ++abandoned_;
                body_.clear();
                // Command sets the next state on every path, so the parser leaves the
                // subnegotiation here. FF FA 2C 01 FF FB 00 drops the body 01, reports no
                // subnegotiation and ends as WILL for option 0.
                Command(*p, payload, events);
            }
            break;
        }
        ++p;
    }
}

} // namespace zt_net::telnet
