// A TCP proxy on 127.0.0.1 between the runner and the bridge that damages the stream from
// the runner at known places: a run of bytes left out and one byte inverted. The runner's
// report must name exactly those faults. Listening on ::1 instead, with nothing to damage, it
// puts an IPv6 address in front of a bridge that serves IPv4 only.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace zt::test {

class FaultProxy {
public:
    // Offsets count the bytes of the runner's stream from the start of the connection.
    FaultProxy(int targetPort, uint64_t dropAt, uint64_t dropBytes, uint64_t flipAt,
               bool listenOnIpv6 = false);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // False also when the machine has no IPv6 loopback to listen on.
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }

private:
    void Serve();
    void Pump(int from, int to, bool damage);

    int target_;
    uint64_t dropAt_, dropBytes_, flipAt_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<int> client_{-1};
    std::atomic<int> upstream_{-1};
    std::atomic<bool> stop_{false};
    std::thread serve_;
};

} // namespace zt::test
