#include "platform/sockets/socket_api.h"

namespace platform {

void SocketLayerStart() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

int SocketLastError() {
    return WSAGetLastError();
}

SocketHandle SocketOpenStream() {
    return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

SocketHandle SocketOpenStreamFor(const TSocketAddress& address) {
    return socket(address.storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
}

int SocketSetBlocking(SocketHandle s, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking);
}

bool SocketErrorIsInProgress(int error) {
    return error == WSAEWOULDBLOCK;
}

int SocketClose(SocketHandle s) {
    return closesocket(s);
}

int SocketShutdownBoth(SocketHandle s) {
    return shutdown(s, SD_BOTH);
}

int SocketUnsentBytes(SocketHandle) {
    return -1;
}

int SocketCloseAbortively(SocketHandle s) {
    const linger hard{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    return closesocket(s);
}

int SocketSend(SocketHandle s, const char* buf, int len, int flags) {
    return send(s, buf, len, flags);
}

// Winsock has no per-call non-blocking flag, so the socket is non-blocking for this one call.
// (A blocking send cut off by SO_SNDTIMEO is no substitute: Winsock then leaves the socket in
// an undefined state and does not say how much of the buffer it had already queued.)
int SocketSendNow(SocketHandle s, const char* buf, int len, int flags) {
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return -1;
    const int sent = send(s, buf, len, flags);
    const int error = WSAGetLastError();
    // Receives and peeks rely on a blocking socket. Should the switch back fail, the bytes
    // taken are still answered: they are on their way to the peer.
    u_long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    WSASetLastError(error);
    return sent;
}

bool SocketErrorIsWouldBlock(int error) {
    return error == WSAEWOULDBLOCK;
}

int SocketRecv(SocketHandle s, char* buf, int len, int flags) {
    return recv(s, buf, len, flags);
}

int SocketWait(SocketHandle s, const TReadiness& wanted, TReadiness& got, int timeout) {
    got = TReadiness{};
    // WSAPoll refuses POLLPRI, so Winsock keeps select(), which has no descriptor limit there.
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    if (wanted.read) FD_SET(s, &readSet);
    if (wanted.write) FD_SET(s, &writeSet);
    if (wanted.except) FD_SET(s, &exceptSet);
    timeval limit{timeout / 1000, (timeout % 1000) * 1000};
    const int n = select(0, &readSet, &writeSet, &exceptSet, timeout < 0 ? nullptr : &limit);
    if (n == SOCKET_ERROR) return -1;
    got.read = FD_ISSET(s, &readSet) != 0;
    got.write = FD_ISSET(s, &writeSet) != 0;
    got.except = FD_ISSET(s, &exceptSet) != 0;
    return n;
}

bool SocketParseDotted(const std::string& text, uint32_t& address) {
    // inet_addr cannot tell 255.255.255.255 from a refusal; a TCP connection to the broadcast
    // address cannot be made anyway, so both are no address.
    const unsigned long value = inet_addr(text.c_str());
    if (value == INADDR_NONE) return false;
    address = static_cast<uint32_t>(value);
    return true;
}

} // namespace platform
