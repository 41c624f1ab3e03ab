// A blocking IPv4 TCP client whose notifications run inside the call that causes them. The
// runner's connect also reaches IPv6 addresses, with a bound in time and a way to stop it; both
// connect through one attempt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TTcpClient {
public:
    using TNotifyEvent = std::function<void(TTcpClient* Sender)>;
    using TSocketErrorEvent = std::function<void(TTcpClient* Sender, int SocketError)>;
    using TSocketDataEvent = std::function<void(TTcpClient* Sender, char* Buf, int& DataLen)>;

    TTcpClient();
    ~TTcpClient();
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    const std::string& RemoteHost() const { return remoteHost_; }
    void SetRemoteHost(const std::string& host);
    const std::string& RemotePort() const { return remotePort_; }
    void SetRemotePort(const std::string& port);

    // Active means a socket is open, connected or not; setting it true is Connect.
    bool Active() const;
    void SetActive(bool active);
    bool Connected() const { return connected_; }
    uint32_t BytesReceived() const { return bytesReceived_; }
    uint32_t BytesSent() const { return bytesSent_; }
    // The socket layer's number for the last call that failed, 0 before any did; for callers
    // that wait on the socket themselves with no OnError set.
    int LastError() const { return lastError_; }

    bool Connect();
    struct TConnectOutcome {
        enum TKind { Connected, Unresolved, Failed, TimedOut, Stopped } kind = Failed;
        int error = 0;     // the socket layer's, for Failed
        std::string words; // why, for Unresolved
    };
    // Connects to any address of the host, IPv4 or IPv6, waiting at most timeoutMs in all and
    // asking stopAsked between short slices of the wait. Reports nothing through OnError:
    // the outcome says what happened.
    TConnectOutcome ConnectWithin(int timeoutMs, const std::function<bool()>& stopAsked);
    void Disconnect();
    // Closes with a reset: what is still queued for the peer is dropped and the peer freed.
    void Abort();
    // Bytes still queued for the peer; -1 when the system does not say or no socket is open.
    int Unsent() const;
    // Waits at most a short send time-out for room: a peer that stops reading gets a short
    // count (0 when nothing went out), not an error and not a frozen caller.
    int SendBuf(void* Buf, int BufSize, int Flags = 0);
    int RecvBuf(void* Buf, int BufSize, int Flags = 0);
    // Null for a flag that is not wanted; timeout in ms, negative waits for ever.
    bool Poll(bool* ReadReady, bool* WriteReady, bool* ExceptFlag, int TimeOut);
    bool WaitReadable(int TimeOut);
    // The socket, for a caller that waits on many at once; read it only through RecvBuf.
    intptr_t Socket() const { return socket_; }

    TNotifyEvent OnConnect;
    TNotifyEvent OnDisconnect;
    TSocketErrorEvent OnError;
    TSocketDataEvent OnReceive;
    TSocketDataEvent OnSend;

private:
    std::string remoteHost_;
    std::string remotePort_;
    bool OpenSocket();
    // One attempt at the host and port: with anyFamily, every address of either family, each on
    // a socket of its own; without, the first IPv4 address on the socket Connect opened. Bounded
    // by timeoutMs unless negative, and stopped when stopAsked says so.
    TConnectOutcome Attempt(int timeoutMs, const std::function<bool()>& stopAsked, bool anyFamily);
    void CloseSilently();
    void Fail(int error);

    intptr_t socket_;
    bool connected_ = false;
    // A socket whose connection attempt failed is replaced before the next attempt: Linux does
    // not promise that connect() works a second time on it.
    bool attemptFailed_ = false;
    uint32_t bytesReceived_ = 0;
    uint32_t bytesSent_ = 0;
    int lastError_ = 0;
};
