#include "fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace zt::test {

namespace {

bool SendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
        // whole test.
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

FaultProxy::FaultProxy(int targetPort, uint64_t dropAt, uint64_t dropBytes, uint64_t flipAt,
                       bool listenOnIpv6)
    : target_(targetPort), dropAt_(dropAt), dropBytes_(dropBytes), flipAt_(flipAt) {
    listen_ = ::socket(listenOnIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return;
    sockaddr_storage s{};
    socklen_t len;
    if (listenOnIpv6) {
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
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&s), len) != 0 || ::listen(listen_, 1) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&s), &len) != 0)
        return;
    // Binding to port 0 let the system choose, so the real port is read back; it stays 0 if any
    // step failed.
    port_ = ntohs(listenOnIpv6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                               : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
    serve_ = std::thread([this] { Serve(); });
}

FaultProxy::~FaultProxy() {
    stop_ = true;
    // stop_ alone would not wake a recv() that is blocked; the shutdown does.
    for (int fd : {client_.load(), upstream_.load()})
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (serve_.joinable()) serve_.join();
    for (int fd : {client_.load(), upstream_.load(), listen_})
        if (fd >= 0) ::close(fd);
}

void FaultProxy::Serve() {
    int client = -1;
    while (!stop_ && client < 0) {
        // The 50 ms limit lets the loop notice stop_ when nobody connects.
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) return;
    client_ = client;
    const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    upstream_ = up;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(target_));
    // stop_ is read again after upstream_ is stored, for a destructor that looked before there was
    // a socket to shut down.
    if (stop_ || ::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::shutdown(client, SHUT_RDWR);
        return;
    }
    std::thread back([this, up, client] { Pump(up, client, false); });
    Pump(client, up, true);
    back.join();
}

void FaultProxy::Pump(int from, int to, bool damage) {
    std::vector<char> buf(65536);
    uint64_t offset = 0;
    while (!stop_) {
        const ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        std::vector<char> keep;
        keep.reserve(size_t(n));
        for (ssize_t i = 0; i < n; ++i, ++offset) {
            char c = buf[size_t(i)];
            // Offsets count received bytes, dropped ones included: dropAt_ 1000 with dropBytes_
            // 100 removes 1000 to 1099. A flip inside that range has no effect.
            if (damage && offset >= dropAt_ && offset < dropAt_ + dropBytes_) continue;
            if (damage && offset == flipAt_) c = static_cast<char>(~c);
            keep.push_back(c);
        }
        if (!SendAll(to, keep.data(), keep.size())) break;
    }
    ::shutdown(to, SHUT_WR);
}

} // namespace zt::test
