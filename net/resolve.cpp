#include "net/resolve.h"

#include "platform/sockets/socket_api.h"
#include "traffic/outside_text.h"

namespace zt_net {

namespace {

bool HasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Letters, digits, '-', '_' and '.': what a host name in the DNS or a hosts file holds.
bool HostNameText(const std::string& text) {
    if (text.empty() || text.size() > 253) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

// What a code point is when no host text may hold it, else null.
const char* UnfitInHost(uint32_t c) {
    if (c == ' ') return "a blank";
    if (c == '\t') return "a tab";
    if (c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029) return "a line break";
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return "a control character";
    if (c == 0xA0 || c == 0x202F || c == 0x2007) return "a no-break space";
    if (c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x205F || c == 0x3000) return "a space";
    // Zero-width and reordering marks: invisible, so the text is not the one the user sees.
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF)
        return "an invisible character";
    return nullptr;
}

} // namespace

std::string HostTextFault(const std::string& host) {
    size_t count = 0, at = 0;
    std::string fault;
    for (size_t i = 0; i < host.size();) {
        const TUtf8Step step = Utf8StepAt(host, i);
        ++count;
        if (fault.empty() && step.valid)
            if (const char* what = UnfitInHost(step.codePoint)) {
                at = count;
                fault = what;
                if (step.codePoint != ' ') fault += " " + CodePointEscape(step.codePoint);
            }
        i += step.length;
    }
    if (fault.empty()) return {};
    return fault + " (character " + std::to_string(at) + " of " + std::to_string(count) + ")";
}

bool LookupHostName(const std::string& name, uint32_t& address) {
    return platform::SocketLookupHost(name, address);
}

bool ResolveHost(const std::string& host, uint32_t& address, int& error,
                 const THostLookup& lookup) {
    error = platform::kErrAddrNotAvail;
    if (!HostTextFault(host).empty()) return false;
    if (host.empty()) {
        // INADDR_ANY, 0.0.0.0, which reads the same in either byte order.
        address = 0;
        return true;
    }
    if (host[0] >= '0' && host[0] <= '9') return platform::SocketParseDotted(host, address);
    return lookup(host, address);
}

bool ResolveEndpoint(const std::string& host, uint16_t port,
                     std::vector<platform::TSocketAddress>& addresses, std::string& why) {
    addresses.clear();
    const std::string fault = HostTextFault(host);
    if (!fault.empty()) {
        why = "the host '" + host + "' could not be resolved: it holds " + fault +
              ", which no host name or address has";
        return false;
    }
    std::string text = host;
    const bool bracketed = text.size() > 2 && text.front() == '[' && text.back() == ']';
    if (bracketed) text = text.substr(1, text.size() - 2);
    const bool numeric = bracketed || text.find(':') != std::string::npos ||
                         (!text.empty() && text[0] >= '0' && text[0] <= '9');
    if (!numeric && !HostNameText(text)) {
        why = "the host name '" + host + "' could not be resolved: it is not a host name";
        return false;
    }
    if (!platform::SocketResolveAll(text, port, numeric, addresses)) {
        why = numeric ? "the address '" + host + "' could not be resolved: it is not an IP address"
                      : "the host name '" + host + "' could not be resolved";
        return false;
    }
    return true;
}

bool ParsePortNumber(const std::string& text, uint16_t& port) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    // The sign is consumed here, so a lone "-" reaches the next line with no digits and is
    // refused.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    // "-0" passes as port 0 and "-5" is refused. Blanks are skipped only in front: " +80" gives
    // 80, but "80 " fails in the digit loop.
    if (negative && value != 0) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool ResolvePort(const std::string& text, uint16_t& port, int& error) {
    error = platform::kErrInvalid;
    if (text.empty()) {
        port = 0;
        return true;
    }
    if (HasNul(text)) return false;
    // A service name wins over the number parser, which sees only text the lookup did not accept.
    if (platform::SocketLookupService(text, port)) return true;
    return ParsePortNumber(text, port);
}

} // namespace zt_net
