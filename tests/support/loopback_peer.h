// Servers the tests make for themselves on 127.0.0.1, and a recorder of client notifications.
#pragma once

#include "net/TcpClient.h"
#include "platform/sockets/socket_api.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Bounded waits only guard against a hang; a healthy run never comes near them.
inline constexpr int kPatienceMs = 5000;

// One accepted connection, closed when it goes out of scope.
class TPeer {
public:
    explicit TPeer(platform::SocketHandle s = platform::kNoSocket) : s_(s) {}
    ~TPeer() { Close(); }
    TPeer(TPeer&& other) noexcept : s_(other.s_) { other.s_ = platform::kNoSocket; }
    TPeer& operator=(TPeer&& other) noexcept;

    bool Valid() const { return s_ != platform::kNoSocket; }
    platform::SocketHandle Handle() const { return s_; }
    bool SendAll(const std::string& bytes);
    // Reads until count bytes have come, the peer has closed, or the patience has run out.
    std::string Read(size_t count);
    // Everything until the client closes its side.
    std::string ReadToEnd();
    bool NothingWaiting();
    void ShutdownWrite();
    // SO_LINGER with time 0 makes close() send a reset instead of an orderly end.
    void Reset();
    void Close();

private:
    platform::SocketHandle s_;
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
    // No connection is waiting to be accepted. A connect to 127.0.0.1 has finished its
    // handshake by the time it returns, so after a blocking attempt this says none was made.
    bool NoneWaiting();

private:
    platform::SocketHandle s_;
    uint16_t port_ = 0;
    bool bound_ = false;
};

// A listener that holds a client's handshake back for about a second. Its accept queue is
// already full (backlog 0 and one queued connection), so the kernel drops the client's SYN and
// the client sends it again after its first retransmission time-out, about a second. By then a
// thread of this class has either made room, so the resent SYN completes the handshake, or
// closed the listener, so it is refused.
class TSlowHandshakeServer {
public:
    enum class TThen { MakeRoom, Close };
    TSlowHandshakeServer();
    ~TSlowHandshakeServer();
    TSlowHandshakeServer(const TSlowHandshakeServer&) = delete;
    TSlowHandshakeServer& operator=(const TSlowHandshakeServer&) = delete;

    bool Ready() const { return ready_; }
    std::string PortText() const { return std::to_string(port_); }
    // Starts the thread; delayMs only has to outlast the sending of the client's first SYN.
    void After(int delayMs, TThen then);
    // The client's connection, once the room was made and the handshake done.
    TPeer Accept();

private:
    platform::SocketHandle listener_ = platform::kNoSocket;
    platform::SocketHandle filler_ = platform::kNoSocket;
    TPeer fillerEnd_;
    std::thread worker_;
    uint16_t port_ = 0;
    bool ready_ = false;
};

// The process's open descriptors (Linux), so a socket the client leaks or closes shows up
// whatever its notifications say; -1 where /proc/self/fd cannot be read, and on Windows.
int OpenDescriptors();

// Each notification as one text, in the order the client fired them.
struct TEventLog {
    std::vector<std::string> events;
    void Attach(TTcpClient& client);
};
