// The calls that read the same over BSD sockets and Winsock, so both systems share these
// bodies.
#include "platform/sockets/socket_api.h"

#include <cstring>

namespace platform {

// The return value says only whether the query worked; the outcome of the connection is in error.
// Reading SO_ERROR also clears it, so a second call no longer sees the same failure.
int SocketPendingError(SocketHandle s, int& error) {
    SockLen len = sizeof error;
    // Winsock takes the option's place as char*; BSD sockets take any pointer.
    return getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
}

int SocketPeek(SocketHandle s, char* buf, int len) {
    return SocketRecv(s, buf, len, MSG_PEEK);
}

bool SocketLookupHost(const std::string& name, uint32_t& address) {
    // Name lookups belong to Winsock as well, so the layer must be started even if no socket has
    // been opened yet.
    SocketLayerStart();
    // getaddrinfo limited to IPv4 answers as gethostbyname would, and is safe from any thread.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver may list the same address once for each type.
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
    freeaddrinfo(result);
    return found;
}

bool SocketLookupService(const std::string& name, uint16_t& port) {
    SocketLayerStart();
    // A null protocol matches any. The entry belongs to the library and is not freed here; its
    // port is in network byte order, hence the ntohs.
    const servent* service = getservbyname(name.c_str(), nullptr);
    if (service == nullptr) return false;
    port = ntohs(static_cast<uint16_t>(service->s_port));
    return true;
}

// The list is emptied first, so a failed lookup never leaves old addresses in it. True means that
// at least one IPv4 or IPv6 address was found.
bool SocketResolveAll(const std::string& host, uint16_t port, bool numericOnly,
                      std::vector<TSocketAddress>& addresses) {
    SocketLayerStart();
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port goes in as digits, and AI_NUMERICSERV keeps it from being looked up as a service
    // name.
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0) return false;
    for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addr == nullptr ||
            ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        TSocketAddress a;
        // The length check above keeps this copy within the storage.
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = static_cast<SockLen>(ai->ai_addrlen);
        bool known = false;
        // Keeps the first of equal addresses, so that the resolver's order survives and no address
        // is listed twice.
        for (const TSocketAddress& b : addresses)
            known = known || SameSocketAddress(a, b);
        if (!known) addresses.push_back(a);
    }
    freeaddrinfo(result);
    return !addresses.empty();
}

// Compares the fields that identify an endpoint instead of the raw storage, so padding and IPv6
// flow information do not count. A family other than AF_INET is read as IPv6, so pass only these
// two.
bool SameSocketAddress(const TSocketAddress& a, const TSocketAddress& b) {
    if (a.storage.ss_family != b.storage.ss_family) return false;
    if (a.storage.ss_family == AF_INET) {
        sockaddr_in x, y;
        std::memcpy(&x, &a.storage, sizeof x);
        std::memcpy(&y, &b.storage, sizeof y);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    sockaddr_in6 x, y;
    std::memcpy(&x, &a.storage, sizeof x);
    std::memcpy(&y, &b.storage, sizeof y);
    // The scope belongs to the address: the same link-local address on two interfaces is two
    // different peers.
    return x.sin6_port == y.sin6_port && x.sin6_scope_id == y.sin6_scope_id &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
}

// The address is already in network byte order and is stored as it is; only the port is converted.
// The length is that of sockaddr_in, not of the larger storage, because SocketConnectTo passes it
// on to connect().
TSocketAddress SocketIpv4Address(uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    TSocketAddress a;
    std::memcpy(&a.storage, &to, sizeof to);
    a.length = sizeof to;
    return a;
}

int SocketConnectTo(SocketHandle s, const TSocketAddress& address) {
    return connect(s, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
}

} // namespace platform
