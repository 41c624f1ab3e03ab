/*
 * Implements the socket calls over BSD sockets, handing most of them straight to the system and
 * leaving its errno as the error that SocketLastError reads. Callers must fetch that number before
 * another system call overwrites it, and then pass it to the tests for a blocked send or a
 * connection in progress. Protection from SIGPIPE is split in two: opening a stream socket sets
 * the option where one exists, and sending adds the flag where one exists.
 */
#include "platform/sockets/socket_api.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <chrono>
#include <cstring>

namespace platform {

namespace {

// Sending to a peer that has reset the connection must report an error, not kill the process
// with SIGPIPE: Linux takes a per-call flag, Apple systems a socket option.
#if defined(MSG_NOSIGNAL)
constexpr int kNoSigPipeFlag = MSG_NOSIGNAL;
#else
constexpr int kNoSigPipeFlag = 0;
#endif

} // namespace

void SocketLayerStart() {}

int SocketLastError() {
    return errno;
}

SocketHandle SocketOpenStream() {
    // Opening reads only the family, so the length and the rest of the address stay zero.
    TSocketAddress any;
    any.storage.ss_family = AF_INET;
    return SocketOpenStreamFor(any);
}

SocketHandle SocketOpenStreamFor(const TSocketAddress& address) {
    const int s = socket(address.storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
#if defined(SO_NOSIGPIPE)
    int on = 1;
    if (s >= 0 && setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
        // close() may change errno, so the setsockopt error is kept across it for the caller.
        const int error = errno;
        close(s);
        errno = error;
        return kNoSocket;
    }
#endif
    return s;
}

int SocketSetBlocking(SocketHandle s, bool blocking) {
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0) return -1;
    // F_SETFL replaces all the status flags, so the present ones are read first and only
    // O_NONBLOCK is changed.
    return fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

bool SocketErrorIsInProgress(int error) {
    return error == EINPROGRESS;
}

int SocketClose(SocketHandle s) {
    return close(s);
}

int SocketShutdownBoth(SocketHandle s) {
    return shutdown(s, SHUT_RDWR);
}

int SocketUnsentBytes(SocketHandle s) {
#ifdef SIOCOUTQ
    int queued = 0;
    return ioctl(s, SIOCOUTQ, &queued) == 0 ? queued : -1;
#else
    (void)s;
    return -1;
#endif
}

int SocketCloseAbortively(SocketHandle s) {
    // Linger on, with 0 seconds; it has to be set before close(), which acts on it.
    const linger hard{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    return close(s);
}

int SocketSend(SocketHandle s, const char* buf, int len, int flags) {
    return static_cast<int>(send(s, buf, static_cast<size_t>(len), flags | kNoSigPipeFlag));
}

int SocketSendNow(SocketHandle s, const char* buf, int len, int flags) {
    // MSG_DONTWAIT holds for this one send, so the socket's own blocking mode is untouched.
    return SocketSend(s, buf, len, flags | MSG_DONTWAIT);
}

bool SocketErrorIsWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

int SocketRecv(SocketHandle s, char* buf, int len, int flags) {
    return static_cast<int>(recv(s, buf, static_cast<size_t>(len), flags));
}

int SocketWait(SocketHandle s, const TReadiness& wanted, TReadiness& got, int timeout) {
    got = TReadiness{};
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
        // Rounded up so the wait never ends early: with 100 ms wanted and a signal after 30.5 ms,
        // the 69.5 ms left become 70.
        auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        left = rest > 0 ? static_cast<int>(rest) : 0;
    }
    if (n < 0) return -1;
    // poll() counts a descriptor that is not open as a result, so it is turned into a failure
    // here.
    if (p.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    // poll() reports hang-ups and errors unasked, so n can be 1 while got stays all false, as when
    // only urgent data is wanted and the peer hangs up.
    got.read = wanted.read && (p.revents & (POLLIN | POLLHUP | POLLERR));
    got.write = wanted.write && (p.revents & (POLLOUT | POLLERR));
    got.except = wanted.except && (p.revents & POLLPRI);
    return n;
}

bool SocketParseDotted(const std::string& text, uint32_t& address) {
    // inet_aton is glibc's parser behind inet_addr, without the INADDR_NONE ambiguity.
    in_addr value{};
    if (inet_aton(text.c_str(), &value) == 0) return false;
    address = value.s_addr;
    return true;
}

} // namespace platform
