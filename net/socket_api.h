// The one place where BSD sockets and Winsock differ; everything else in net/ is written once.
#pragma once

#include <chrono>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace zt_net {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
inline constexpr int kShutdownBoth = SD_BOTH;
inline constexpr int kErrAddrNotAvail = WSAEADDRNOTAVAIL;
inline constexpr int kErrInvalid = WSAEINVAL;
inline constexpr int kErrBadSocket = WSAENOTSOCK;
inline constexpr int kErrInterrupted = WSAEINTR;
using SockLen = int;
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
inline constexpr int kShutdownBoth = SHUT_RDWR;
inline constexpr int kErrAddrNotAvail = EADDRNOTAVAIL;
inline constexpr int kErrInvalid = EINVAL;
inline constexpr int kErrBadSocket = EBADF;
inline constexpr int kErrInterrupted = EINTR;
using SockLen = socklen_t;
#endif

// Winsock needs WSAStartup before the first call; one start for the whole process is enough,
// and the matching cleanup is left to process exit.
inline void SocketLayerStart() {
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

inline int SocketLastError() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

inline int SocketClose(SocketHandle s) {
#ifdef _WIN32
    return closesocket(s);
#else
    return close(s);
#endif
}

// A send that ran into the send time-out, as opposed to one that failed.
inline bool SocketErrorIsTimeout(int error) {
#ifdef _WIN32
    return error == WSAETIMEDOUT || error == WSAEWOULDBLOCK;
#else
    return error == EAGAIN || error == EWOULDBLOCK;
#endif
}

// Sending to a peer that has reset the connection must report an error, not kill the process
// with SIGPIPE: Linux takes a per-call flag, Apple systems a socket option, Winsock has no signal.
#if defined(MSG_NOSIGNAL)
inline constexpr int kSendFlags = MSG_NOSIGNAL;
#else
inline constexpr int kSendFlags = 0;
#endif

inline int SocketSetNoSigPipe([[maybe_unused]] SocketHandle s) {
#if defined(SO_NOSIGPIPE)
    int on = 1;
    return setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#else
    return 0;
#endif
}

inline int SocketSetSendTimeout(SocketHandle s, int milliseconds) {
#ifdef _WIN32
    DWORD value = static_cast<DWORD>(milliseconds);
    return setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value),
                      sizeof value);
#else
    timeval value{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
#endif
}

inline int SocketSend(SocketHandle s, const char* buf, int len, int flags) {
    return static_cast<int>(send(s, buf, len, flags | kSendFlags));
}

inline int SocketRecv(SocketHandle s, char* buf, int len, int flags) {
    return static_cast<int>(recv(s, buf, len, flags));
}

struct TReadiness {
    bool read = false;
    bool write = false;
    bool except = false;
};

// Waits until one wanted condition holds or the time-out (ms; negative: no limit) has passed.
// Answers 0 or more on a finished wait, -1 on failure with the error in SocketLastError().
// The conditions are those of select(): a pending error or a hang-up counts as readable (and the
// error as writable), so the next call reports it; the exceptional condition is urgent data.
inline int SocketWait(SocketHandle s, const TReadiness& wanted, TReadiness& got, int timeout) {
    got = TReadiness{};
#ifdef _WIN32
    // WSAPoll refuses POLLPRI, so Winsock keeps select(), which has no descriptor limit there.
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    if (wanted.read) FD_SET(s, &readSet);
    if (wanted.write) FD_SET(s, &writeSet);
    if (wanted.except) FD_SET(s, &exceptSet);
    timeval limit{timeout / 1000, (timeout % 1000) * 1000};
    int n = select(0, &readSet, &writeSet, &exceptSet, timeout < 0 ? nullptr : &limit);
    if (n == SOCKET_ERROR) return -1;
    got.read = FD_ISSET(s, &readSet) != 0;
    got.write = FD_ISSET(s, &writeSet) != 0;
    got.except = FD_ISSET(s, &exceptSet) != 0;
    return n;
#else
    pollfd p{s, 0, 0};
    if (wanted.read) p.events |= POLLIN;
    if (wanted.write) p.events |= POLLOUT;
    if (wanted.except) p.events |= POLLPRI;
    // A signal must not cut the wait short, nor stretch it: retry against a fixed deadline.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
    int left = timeout;
    int n;
    while ((n = poll(&p, 1, left)) < 0 && errno == EINTR) {
        if (timeout < 0) continue;
        auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        left = rest > 0 ? static_cast<int>(rest) : 0;
    }
    if (n < 0) return -1;
    if (p.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    got.read = wanted.read && (p.revents & (POLLIN | POLLHUP | POLLERR));
    got.write = wanted.write && (p.revents & (POLLOUT | POLLERR));
    got.except = wanted.except && (p.revents & POLLPRI);
    return n;
#endif
}

} // namespace zt_net
