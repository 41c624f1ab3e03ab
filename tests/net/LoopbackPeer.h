// Servers the tests make for themselves on 127.0.0.1, and a recorder of client notifications.
#pragma once

#include "net/TcpClient.h"
#include "net/socket_api.h"

#include <cstdint>
#include <string>
#include <vector>

// Bounded waits only guard against a hang; a healthy run never comes near them.
inline constexpr int kPatienceMs = 5000;

// One accepted connection, closed when it goes out of scope.
class TPeer {
public:
    explicit TPeer(zt_net::SocketHandle s = zt_net::kNoSocket) : s_(s) {}
    ~TPeer() { Close(); }
    TPeer(TPeer&& other) noexcept : s_(other.s_) { other.s_ = zt_net::kNoSocket; }
    TPeer& operator=(TPeer&& other) noexcept;

    bool Valid() const { return s_ != zt_net::kNoSocket; }
    zt_net::SocketHandle Handle() const { return s_; }
    bool SendAll(const std::string& bytes);
    // Reads until count bytes have come, the peer has closed, or the patience has run out.
    std::string Read(size_t count);
    // Everything until the client closes its side.
    std::string ReadToEnd();
    bool NothingWaiting();
    void ShrinkReceiveBuffer();
    void ShutdownWrite();
    // SO_LINGER with time 0 makes close() send a reset instead of an orderly end.
    void Reset();
    void Close();

private:
    zt_net::SocketHandle s_;
};

class TLoopbackServer {
public:
    // listening false: the port is held but refuses connections.
    explicit TLoopbackServer(bool listening = true, uint16_t port = 0);
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    bool Bound() const { return bound_; }
    uint16_t Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    void StartListening();
    TPeer Accept();

private:
    zt_net::SocketHandle s_;
    uint16_t port_ = 0;
    bool bound_ = false;
};

// Each notification as one text, in the order the client fired them.
struct TEventLog {
    std::vector<std::string> events;
    void Attach(TTcpClient& client);
};
