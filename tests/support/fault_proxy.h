// A TCP proxy on 127.0.0.1 between the tester and the bridge that spoils the tester's stream
// in known ways, as a faulty bridge would: it leaves out a run of bytes and inverts one byte,
// or replaces every byte (a UART at the wrong rate), passes nothing on (a dead line), or
// passes a few bytes a second (a line that crawls but never stops), holds each chunk a known
// time (a bridge of known delay), or breaks mid-stream. The
// stream back to the tester always passes unchanged. One connection; it runs on a thread of
// its own, which the destructor ends and joins.
#pragma once

#include "support/one_connection_server.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace zt::test {

// Offsets count the bytes of the client's stream from the start of the connection. The
// defaults pass everything through.
struct ProxyFaults {
    uint64_t dropAt = UINT64_MAX; // the first byte left out
    uint64_t dropBytes = 0;
    uint64_t flipAt = UINT64_MAX; // the byte inverted
    bool garbleAll = false;       // every byte replaced by a random byte other than itself
    bool swallowAll = false;      // everything read, nothing passed on
    // The bridge breaks there: the client's bytes up to this offset pass, then the connection
    // is closed both ways and what the client sent from there on never arrives.
    uint64_t breakAt = UINT64_MAX;
    // The client's stream passes on at about this many bytes a second, after the first
    // trickleAfter at once; 0 passes it as it comes.
    uint64_t trickleRate = 0;
    uint64_t trickleAfter = 0;
    // Each chunk read from the client passes on this many milliseconds after it was read, as
    // a device that holds what the network gives it before its UART sends it; 0 passes at once.
    int holdMs = 0;
    bool listenOnIpv6 = false; // the proxy's own end on ::1 instead of 127.0.0.1
};

class FaultProxy {
public:
    FaultProxy(int upstreamPort, ProxyFaults faults);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    bool ok() const { return server_.ok(); }
    int port() const { return server_.port(); }
    // Bytes read from the client so far.
    uint64_t fromClient() const { return fromClient_.load(); }
    std::string error() const { return server_.error(); }

private:
    void Serve(int client);
    void Pump(int client, int upstream);

    int upstreamPort_;
    ProxyFaults faults_;
    std::atomic<uint64_t> fromClient_{0};
    OneConnectionServer server_; // last: its thread ends before the members it uses
};

} // namespace zt::test
