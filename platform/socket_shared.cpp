// The calls that read the same over BSD sockets and Winsock, so both systems share these
// bodies.
#include "platform/socket_api.h"

#include <cstring>

namespace platform {

// The address is stored as it comes, already in network order; only the port is converted, so port
// 80 goes out as the bytes 00 50.
int SocketConnect(SocketHandle s, uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    return connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The return value tells whether the query worked, error how the connection fared. Reading
// SO_ERROR also clears it, so keep the value: a second call would not report the same failure
// again.
int SocketPendingError(SocketHandle s, int& error) {
    SockLen len = sizeof error;
    // Winsock takes the option's place as char*; BSD sockets take any pointer.
    return getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
}

int SocketPeek(SocketHandle s, char* buf, int len) {
    return SocketRecv(s, buf, len, MSG_PEEK);
}

bool SocketLookupHost(const std::string& name, uint32_t& address) {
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
            // Copying avoids reading the resolver's memory through a pointer of another type.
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
    // The entry belongs to the library and a later lookup may overwrite it, so the port is taken
    // out at once. A null protocol matches any.
    const servent* service = getservbyname(name.c_str(), nullptr);
    if (service == nullptr) return false;
    port = ntohs(static_cast<uint16_t>(service->s_port));
    return true;
}

} // namespace platform
