/*
 * Turns the text of a host and of a port into the numbers a TCP connect takes, answering false
 * when the text cannot be used. A host beginning with a digit is parsed as a dotted address and
 * any other goes to the lookup passed in, while a port is tried as a service name before it is
 * read as digits. Addresses come out in network byte order, ports in host order.
 */
#include "net/Resolve.h"

#include "net/socket_api.h"

#include <cstring>

namespace zt_net {

namespace {

bool HasNul(const std::string& text) {
    // The C calls below stop at the first NUL, so "host\0x" would otherwise be resolved as "host".
    return text.find('\0') != std::string::npos;
}

bool ParseDotted(const std::string& text, uint32_t& address) {
#ifdef _WIN32
    // inet_addr cannot tell 255.255.255.255 from a refusal; a TCP connection to the broadcast
    // address cannot be made anyway, so both are no address.
    unsigned long value = inet_addr(text.c_str());
    if (value == INADDR_NONE) return false;
    address = static_cast<uint32_t>(value);
    return true;
#else
    // inet_aton is glibc's parser behind inet_addr, without the INADDR_NONE ambiguity.
    in_addr value{};
    if (inet_aton(text.c_str(), &value) == 0) return false;
    address = value.s_addr;
    return true;
#endif
}

} // namespace

bool LookupHostName(const std::string& name, uint32_t& address) {
    SocketLayerStart();
    // getaddrinfo limited to IPv4 answers as gethostbyname would, and is safe from any thread.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the same address may be listed once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
    bool found = false;
    for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr != nullptr) {
            sockaddr_in sin;
            std::memcpy(&sin, ai->ai_addr, sizeof sin);
            address = sin.sin_addr.s_addr;
            found = true;
            break;
        }
    }
    // The list is freed only after the loop because ai points into it; the address has been copied
    // out by then.
    freeaddrinfo(result);
    return found;
}

bool ResolveHost(const std::string& host, uint32_t& address, int& error,
                 const THostLookup& lookup) {
    // Set before any outcome is known and left set on success, so only the return value tells
    // whether it counts.
    error = kErrAddrNotAvail;
    if (HasNul(host)) return false;
    if (host.empty()) {
        address = htonl(INADDR_ANY);
        return true;
    }
    if (host[0] >= '0' && host[0] <= '9') return ParseDotted(host, address);
    return lookup(host, address);
}

bool ParsePortNumber(const std::string& text, uint16_t& port) {
    if (text.empty()) return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checking at each digit keeps value at 655359 or less, so a long run of digits cannot
        // wrap into range.
        if (value > 65535) return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

bool ResolvePort(const std::string& text, uint16_t& port, int& error) {
    error = kErrInvalid;
    if (text.empty()) {
        port = 0;
        return true;
    }
    if (HasNul(text)) return false;
    SocketLayerStart();
    if (const servent* service = getservbyname(text.c_str(), nullptr)) {
        // The service entry holds its port in network byte order.
        port = ntohs(static_cast<uint16_t>(service->s_port));
        return true;
    }
    return ParsePortNumber(text, port);
}

} // namespace zt_net
