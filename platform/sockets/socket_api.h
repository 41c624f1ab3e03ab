// TCP stream sockets (IPv4; IPv6 where an address says so): BSD sockets or Winsock behind one set
// of calls, each with a body per system (socket_posix.cpp, socket_win.cpp) or one for both
// (socket_shared.cpp). A call that fails answers -1 (or false, or kNoSocket) and leaves the socket
// layer's own error number in SocketLastError().
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
inline constexpr int kErrAddrNotAvail = WSAEADDRNOTAVAIL;
inline constexpr int kErrInvalid = WSAEINVAL;
inline constexpr int kErrBadSocket = WSAENOTSOCK;
inline constexpr int kErrInterrupted = WSAEINTR;
using SockLen = int;
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
inline constexpr int kErrAddrNotAvail = EADDRNOTAVAIL;
inline constexpr int kErrInvalid = EINVAL;
inline constexpr int kErrBadSocket = EBADF;
inline constexpr int kErrInterrupted = EINTR;
using SockLen = socklen_t;
#endif

// Winsock needs a start before its first call; one for the whole process is enough, and the
// matching cleanup is left to process exit. Elsewhere it does nothing.
void SocketLayerStart();
int SocketLastError();

// A blocking IPv4 TCP socket. A send to a peer that has gone reports an error and never
// raises SIGPIPE.
SocketHandle SocketOpenStream();
int SocketClose(SocketHandle s);
// The outcome of a connection attempt that went on in the background: 0 or its error number.
int SocketPendingError(SocketHandle s, int& error);
int SocketShutdownBoth(SocketHandle s);
// Bytes the socket layer still holds for the peer, not yet acknowledged; -1 where the
// system does not say (Windows).
int SocketUnsentBytes(SocketHandle s);
// Closes with a reset (SO_LINGER of 0): whatever is still queued is dropped at once and the
// peer is freed, instead of the connection lingering while the queue waits for a reader.
int SocketCloseAbortively(SocketHandle s);

// Both answer the bytes taken or received, or -1. SocketSend blocks until the socket layer has
// taken everything; SocketSendNow takes what fits at once and fails with an error for which
// SocketErrorIsWouldBlock is true when nothing fits.
int SocketSend(SocketHandle s, const char* buf, int len, int flags);
int SocketSendNow(SocketHandle s, const char* buf, int len, int flags);
bool SocketErrorIsWouldBlock(int error);
int SocketRecv(SocketHandle s, char* buf, int len, int flags);
// Like SocketRecv, but the bytes stay waiting and are received again by the next call.
int SocketPeek(SocketHandle s, char* buf, int len);

struct TReadiness {
    bool read = false;
    bool write = false;
    bool except = false;
};

// Waits until one wanted condition holds or the time-out (ms; negative: no limit) has passed.
// Answers 0 or more on a finished wait, -1 on failure. The conditions are those of select(): a
// pending error or a hang-up counts as readable (and the error as writable), so the next call
// reports it; the exceptional condition is urgent data.
int SocketWait(SocketHandle s, const TReadiness& wanted, TReadiness& got, int timeout);

// A dotted IPv4 address as the socket layer's own parser reads it (short forms such as 127.1
// included), in network byte order.
bool SocketParseDotted(const std::string& text, uint32_t& address);
// The first IPv4 address the system's resolver gives for a host name, in network byte order.
bool SocketLookupHost(const std::string& name, uint32_t& address);
// The port of a service name in the system's service database, any protocol, host byte order.
bool SocketLookupService(const std::string& name, uint16_t& port);

// An address of either family, as the resolver hands it over.
struct TSocketAddress {
    sockaddr_storage storage{};
    SockLen length = 0;
};

// Every address of a host for a TCP connection, IPv4 and IPv6, in the resolver's order.
// numericOnly: the text must be an address and is never handed to a name server.
bool SocketResolveAll(const std::string& host, uint16_t port, bool numericOnly,
                      std::vector<TSocketAddress>& addresses);
bool SameSocketAddress(const TSocketAddress& a, const TSocketAddress& b);
// An IPv4 address in network byte order and a port in host byte order, as one address.
TSocketAddress SocketIpv4Address(uint32_t address, uint16_t port);
// A blocking stream socket of the address's family; like SocketOpenStream otherwise.
SocketHandle SocketOpenStreamFor(const TSocketAddress& address);
int SocketSetBlocking(SocketHandle s, bool blocking);
// Starts a connection; on a non-blocking socket an attempt still under way fails with an
// error for which SocketErrorIsInProgress is true.
int SocketConnectTo(SocketHandle s, const TSocketAddress& address);
bool SocketErrorIsInProgress(int error);

} // namespace platform
