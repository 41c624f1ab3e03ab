// A listener on the loopback that takes one connection and serves it on a thread of its own,
// until the connection ends or Stop() (or the destructor) asks it to: the shape of every
// misbehaving peer the tests put in front of the tester. The serving function polls
// stopFd() beside its sockets, so a stop never waits on a peer that has gone quiet.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace zt::test {

class OneConnectionServer {
public:
    // On 127.0.0.1, or on ::1 where a test needs an IPv6 address in front of the tester.
    explicit OneConnectionServer(bool ipv6 = false);
    ~OneConnectionServer();
    OneConnectionServer(const OneConnectionServer&) = delete;
    OneConnectionServer& operator=(const OneConnectionServer&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string error() const { return error_; }
    // Readable once Stop() has been called.
    int stopFd() const { return stopPipe_[0]; }

    // Accepts one connection and calls serve with it, on the server's thread; the connection
    // is closed when serve returns. Nothing happens when the server could not listen.
    void Serve(std::function<void(int connection)> serve);
    // Wakes the serving function and the accept, and joins the thread. Calling it again, or
    // without Serve, does nothing.
    void Stop();

private:
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::string error_;
    std::thread thread_;
};

} // namespace zt::test
