#include "support/fault_proxy.h"

#include "support/trickle.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <vector>

namespace zt::test {

namespace {

void NonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// Bytes read from one end and not yet written to the other. Nothing more is read from an
// end while its bytes wait, so a slow reader holds its writer back as it would unproxied.
struct Pending {
    std::vector<char> bytes;
    // Index of the next byte to write: after 40 of 100 bytes have gone out it is 40, and at 100
    // the block counts as empty.
    size_t from = 0;
    bool empty() const { return from == bytes.size(); }
};

} // namespace

FaultProxy::FaultProxy(int upstreamPort, ProxyFaults faults)
    // Listening on ::1, the proxy puts an IPv6 address in front of a bridge that serves
    // IPv4 only.
    : upstreamPort_(upstreamPort), faults_(faults), server_(faults.listenOnIpv6) {
    server_.Serve([this](int client) { Serve(client); });
}

FaultProxy::~FaultProxy() {
    server_.Stop();
}

void FaultProxy::Serve(int client) {
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(upstreamPort_);
    if (upstream >= 0 && ::connect(upstream, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
        Pump(client, upstream);
    if (upstream >= 0) ::close(upstream);
}

void FaultProxy::Pump(int client, int upstream) {
    NonBlocking(client);
    NonBlocking(upstream);
    Pending toUpstream, toClient;
    uint64_t offset = 0;       // of the client's stream
    std::minstd_rand noise{1}; // fixed seed: a failing run can be repeated byte for byte
    std::vector<char> buffer(65536);
    Trickle trickle(faults_.trickleRate, faults_.trickleAfter);
    using Clock = std::chrono::steady_clock;
    Clock::time_point due; // when the chunk held for toUpstream may pass
    bool broken = false;   // past breakAt: nothing more is read, and the end comes once sent
    for (;;) {
        if (broken && toUpstream.empty()) return;
        // A crawling line holds the client's bytes back until the next one is due, and a held
        // chunk waits for its time.
        const auto now = Clock::now();
        const bool waiting = !toUpstream.empty() && now < due;
        const bool held =
            !toUpstream.empty() &&
            (waiting || trickle.Allowed(toUpstream.bytes.size() - toUpstream.from) == 0);
        int waitMs = held ? trickle.WaitMs() : -1;
        if (waiting) waitMs = int(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        pollfd fds[3] = {
            {client,
             short((toUpstream.empty() && !broken ? POLLIN : 0) | (toClient.empty() ? 0 : POLLOUT)),
             0},
            {upstream,
             short((toClient.empty() ? POLLIN : 0) | (toUpstream.empty() || held ? 0 : POLLOUT)),
             0},
            {server_.stopFd(), POLLIN, 0}};
        if (::poll(fds, 3, waitMs) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[2].revents) return;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR) && toUpstream.empty() && !broken) {
            const ssize_t n = ::read(client, buffer.data(), buffer.size());
            if (n == 0 || (n < 0 && errno != EAGAIN)) return;
            if (n > 0) {
                toUpstream.bytes.clear();
                toUpstream.from = 0;
                for (ssize_t i = 0; i < n && !faults_.swallowAll; ++i, ++offset) {
                    if (offset >= faults_.breakAt) {
                        broken = true;
                        break;
                    }
                    if (offset >= faults_.dropAt && offset - faults_.dropAt < faults_.dropBytes)
                        continue;
                    char c = buffer[size_t(i)];
                    if (offset == faults_.flipAt) c = char(~c);
                    // XOR with 1..255 never gives the byte back, so no garbled byte can
                    // happen to be the one the pattern expects.
                    if (faults_.garbleAll) c = char(c ^ char(1 + noise() % 255));
                    toUpstream.bytes.push_back(c);
                }
                fromClient_ += uint64_t(n);
                due = Clock::now() + std::chrono::milliseconds(faults_.holdMs);
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR) && toClient.empty()) {
            const ssize_t n = ::read(upstream, buffer.data(), buffer.size());
            if (n == 0 || (n < 0 && errno != EAGAIN)) return;
            if (n > 0) {
                toClient.bytes.assign(buffer.begin(), buffer.begin() + n);
                toClient.from = 0;
            }
        }
        for (auto [fd, p] : {std::pair{upstream, &toUpstream}, std::pair{client, &toClient}}) {
            if (p->empty()) continue;
            size_t ready = p->bytes.size() - p->from;
            if (p == &toUpstream) ready = Clock::now() < due ? 0 : trickle.Allowed(ready);
            if (ready == 0) continue;
            const ssize_t n = ::write(fd, p->bytes.data() + p->from, ready);
            if (n < 0 && errno != EAGAIN) return;
            if (n > 0) p->from += size_t(n);
            if (n > 0 && p == &toUpstream) trickle.Passed(size_t(n));
        }
    }
}

} // namespace zt::test
