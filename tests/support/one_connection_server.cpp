/*
 * Listens on a port the kernel picks and runs one callback on one accepted connection, in a
 * thread. A pipe carries the stop request: the thread polls it beside the listener, and the
 * callback can poll the same end through stopFd(). Stop() writes to the pipe and then joins, so a
 * callback that ignores the pipe holds Stop() up until it returns.
 */
#include "support/one_connection_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zt::test {

OneConnectionServer::OneConnectionServer(bool ipv6) {
    if (::pipe(stopPipe_) != 0) {
        error_ = "pipe failed";
        return;
    }
    sockaddr_storage s{};
    socklen_t len;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&s);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&s);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    listener_ = ::socket(s.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&s), len) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&s), &len) != 0) {
        error_ = ipv6 ? "cannot listen on ::1" : "cannot listen on 127.0.0.1";
        return;
    }
    // Set last, because ok() goes by the port: any earlier failure leaves it 0.
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
}

OneConnectionServer::~OneConnectionServer() {
    Stop();
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) ::close(fd);
}

void OneConnectionServer::Serve(std::function<void(int connection)> serve) {
    if (!ok() || thread_.joinable()) return;
    thread_ = std::thread([this, serve = std::move(serve)] {
        pollfd wait[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // A stop wins even when a client is waiting too, and accept is reached only after the poll
        // has returned.
        if (::poll(wait, 2, -1) <= 0 || wait[1].revents) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        serve(connection);
        ::close(connection);
    });
}

void OneConnectionServer::Stop() {
    if (!thread_.joinable()) return;
    // This byte is not read back here, so stopFd() stays readable and a Serve() after Stop() ends
    // without accepting.
    const char stop = 1;
    (void)!::write(stopPipe_[1], &stop, 1);
    thread_.join();
}

} // namespace zt::test
