// A TCP proxy on 127.0.0.1 between the tester and the bridge that spoils the tester's stream
// in known ways: it drops a run of bytes and flips one byte of what the client sends, and
// passes everything else both ways unchanged. One connection; it runs on a thread of its
// own, which the destructor ends and joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zt::test {

struct ProxyFaults {
    uint64_t dropAt = UINT64_MAX; // offset in the client's stream of the first byte dropped
    uint64_t dropBytes = 0;
    uint64_t flipAt = UINT64_MAX; // offset in the client's stream of the byte inverted
};

class FaultyProxy {
public:
    FaultyProxy(int upstreamPort, ProxyFaults faults);
    ~FaultyProxy();
    FaultyProxy(const FaultyProxy&) = delete;
    FaultyProxy& operator=(const FaultyProxy&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    // Bytes read from the client so far.
    uint64_t fromClient() const { return fromClient_.load(); }
    std::string error() const { return error_; }

private:
    void Run();
    void Pump(int client, int upstream);

    int upstreamPort_;
    ProxyFaults faults_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::string error_;
    std::atomic<uint64_t> fromClient_{0};
    std::thread thread_;
};

} // namespace zt::test
