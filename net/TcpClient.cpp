#include "net/TcpClient.h"

#include "net/byte_count.h"
#include "net/resolve.h"
#include "platform/sockets/socket_api.h"

#include <chrono>
#include <optional>
#include <vector>

using namespace platform;
using namespace zt_net;

namespace {

constexpr intptr_t kNone = static_cast<intptr_t>(kNoSocket);

// Long enough for a peer that reads to keep taking data, short enough that a peer that has
// stopped reading cannot hold the window's thread inside a send. It bounds each send only: a
// socket-wide send time-out (SO_SNDTIMEO) would also cut Linux's connect() short, leaving the
// handshake to finish behind a reported failure.
constexpr std::chrono::milliseconds kSendTimeout{20};

SocketHandle Handle(intptr_t s) {
    return static_cast<SocketHandle>(s);
}

// Hands the socket as much of the buffer as it takes within the send time-out and answers that
// count, exactly: every byte counted is on its way to the peer. Bytes taken before a failure are
// answered too, and the failure comes back at the next send, as a blocking send reports it.
int SendWithin(SocketHandle s, const char* bytes, int count, int flags, int& error) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kSendTimeout;
    int done = 0;
    for (;;) {
        const int n = SocketSendNow(s, bytes + done, count - done, flags);
        if (n > 0) {
            done += n;
            if (done == count) return done;
            continue;
        }
        if (n == 0) {
            if (done == count) return done;
        } else {
            error = SocketLastError();
            if (error == kErrInterrupted) continue;
            if (!SocketErrorIsWouldBlock(error)) return done > 0 ? done : -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return done;
        TReadiness wanted{false, true, false}, got;
        if (SocketWait(s, wanted, got, static_cast<int>(left.count())) < 0) {
            error = SocketLastError();
            return done > 0 ? done : -1;
        }
    }
}

} // namespace

TTcpClient::TTcpClient() : socket_(kNone) {
    SocketLayerStart();
}

// The window deactivates the client itself before it goes; here nobody is left to notify.
TTcpClient::~TTcpClient() {
    CloseSilently();
}

void TTcpClient::SetRemoteHost(const std::string& host) {
    if (host == remoteHost_) return;
    Disconnect();
    remoteHost_ = host;
}

void TTcpClient::SetRemotePort(const std::string& port) {
    if (port == remotePort_) return;
    Disconnect();
    remotePort_ = port;
}

bool TTcpClient::Active() const {
    return socket_ != kNone;
}

void TTcpClient::SetActive(bool active) {
    if (active)
        Connect();
    else
        Disconnect();
}

void TTcpClient::Fail(int error) {
    lastError_ = error;
    if (OnError) OnError(this, error);
}

void TTcpClient::CloseSilently() {
    if (socket_ == kNone) return;
    SocketClose(Handle(socket_));
    socket_ = kNone;
    connected_ = false;
    attemptFailed_ = false;
}

bool TTcpClient::OpenSocket() {
    SocketHandle s = SocketOpenStream();
    if (s == kNoSocket) {
        Fail(SocketLastError());
        return false;
    }
    socket_ = static_cast<intptr_t>(s);
    attemptFailed_ = false;
    return true;
}

bool TTcpClient::Connect() {
    if (socket_ == kNone) {
        if (!OpenSocket()) return false;
        bytesReceived_ = 0;
        bytesSent_ = 0;
    }
    if (connected_) return true;
    // Replacing the failed socket is invisible: it never connected, so its counters are still
    // 0 and no notification marks a socket's creation.
    if (attemptFailed_) {
        CloseSilently();
        if (!OpenSocket()) return false;
    }
    // The first IPv4 address of the host, on the socket opened here, for as long as the socket
    // layer tries, as a blocking connect would.
    const TConnectOutcome outcome = Attempt(-1, nullptr, false);
    if (outcome.kind == TConnectOutcome::Connected) return true;
    Fail(outcome.error);
    return false;
}

TTcpClient::TConnectOutcome TTcpClient::ConnectWithin(int timeoutMs,
                                                      const std::function<bool()>& stopAsked) {
    Disconnect();
    return Attempt(timeoutMs, stopAsked, true);
}

namespace {

using Clock = std::chrono::steady_clock;

// One connection attempt on a socket that is open and not yet connected, waiting for the
// handshake until the deadline (none: as long as the socket layer tries) and asking stopAsked
// between short slices of the wait. The socket is left blocking, connected or not.
TTcpClient::TConnectOutcome::TKind ConnectSocketTo(SocketHandle s, const TSocketAddress& address,
                                                   const std::optional<Clock::time_point>& deadline,
                                                   const std::function<bool()>& stopAsked,
                                                   int& error) {
    using TKind = TTcpClient::TConnectOutcome::TKind;
    // How often a wait for the handshake looks whether the caller wants to stop.
    constexpr int kSliceMs = 50;
    error = 0;
    TKind kind = TKind::Failed;
    // A non-blocking connect answers "in progress" and finishes in the background, where it can
    // be waited for with a bound and given up; a blocking one could only be interrupted.
    if (SocketSetBlocking(s, false) != 0) {
        error = SocketLastError();
    } else if (SocketConnectTo(s, address) != 0) {
        error = SocketLastError();
        if (SocketErrorIsInProgress(error)) error = 0;
        while (error == 0) {
            if (stopAsked && stopAsked()) {
                kind = TKind::Stopped;
                break;
            }
            int sliceMs = stopAsked ? kSliceMs : -1;
            if (deadline) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (left <= 0) {
                    kind = TKind::TimedOut;
                    break;
                }
                if (sliceMs < 0 || left < sliceMs) sliceMs = int(left);
            }
            // Winsock shows a failed attempt as an exceptional condition, BSD sockets as
            // writable with an error pending.
            TReadiness wanted{false, true, true}, got;
            const int n = SocketWait(s, wanted, got, sliceMs);
            if (n < 0) {
                error = SocketLastError();
                if (error == kErrInterrupted) error = 0;
                continue;
            }
            if (!got.write && !got.except) continue;
            if (SocketPendingError(s, error) != 0) error = SocketLastError();
            if (error == 0) kind = TKind::Connected;
            break;
        }
    } else {
        kind = TKind::Connected;
    }
    if (SocketSetBlocking(s, true) != 0 && kind == TKind::Connected) {
        error = SocketLastError();
        kind = TKind::Failed;
    }
    return kind;
}

} // namespace

TTcpClient::TConnectOutcome
TTcpClient::Attempt(int timeoutMs, const std::function<bool()>& stopAsked, bool anyFamily) {
    std::optional<Clock::time_point> deadline;
    if (timeoutMs >= 0) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    TConnectOutcome outcome;
    uint16_t port = 0;
    int error = 0;
    std::vector<TSocketAddress> addresses;
    if (!ResolvePort(remotePort_, port, error)) {
        outcome.error = error;
        return outcome;
    }
    if (anyFamily) {
        if (!ResolveEndpoint(remoteHost_, port, addresses, outcome.words)) {
            outcome.kind = TConnectOutcome::Unresolved;
            return outcome;
        }
    } else {
        uint32_t address = 0;
        if (!ResolveHost(remoteHost_, address, error)) {
            outcome.error = error;
            return outcome;
        }
        addresses.push_back(SocketIpv4Address(address, port));
    }
    for (const TSocketAddress& address : addresses) {
        // The window's client connects the socket it opened; the runner's opens one of the
        // address's family for each address it tries.
        const SocketHandle s = anyFamily ? SocketOpenStreamFor(address) : Handle(socket_);
        if (s == kNoSocket) {
            outcome.error = SocketLastError();
            continue;
        }
        outcome.kind = ConnectSocketTo(s, address, deadline, stopAsked, outcome.error);
        if (outcome.kind == TConnectOutcome::Connected) {
            if (anyFamily) {
                socket_ = static_cast<intptr_t>(s);
                bytesReceived_ = 0;
                bytesSent_ = 0;
            }
            connected_ = true;
            if (OnConnect) OnConnect(this);
            return outcome;
        }
        if (anyFamily) {
            SocketClose(s);
        } else {
            attemptFailed_ = true;
        }
        if (outcome.kind != TConnectOutcome::Failed) return outcome;
    }
    return outcome;
}

void TTcpClient::Disconnect() {
    if (connected_) {
        if (SocketShutdownBoth(Handle(socket_)) != 0) Fail(SocketLastError());
        connected_ = false;
        if (OnDisconnect) OnDisconnect(this);
    }
    if (socket_ != kNone) {
        SocketHandle s = Handle(socket_);
        socket_ = kNone;
        attemptFailed_ = false;
        // The descriptor is released even when close reports an error, so it is forgotten first.
        if (SocketClose(s) != 0) Fail(SocketLastError());
    }
}

void TTcpClient::Abort() {
    if (socket_ == kNone) return;
    const SocketHandle s = Handle(socket_);
    socket_ = kNone;
    attemptFailed_ = false;
    const bool was = connected_;
    connected_ = false;
    if (SocketCloseAbortively(s) != 0) Fail(SocketLastError());
    if (was && OnDisconnect) OnDisconnect(this);
}

int TTcpClient::Unsent() const {
    return socket_ == kNone ? -1 : SocketUnsentBytes(Handle(socket_));
}

int TTcpClient::SendBuf(void* Buf, int BufSize, int Flags) {
    if (BufSize < 0 || (Buf == nullptr && BufSize > 0)) {
        Fail(kErrInvalid);
        return -1;
    }
    char* bytes = static_cast<char*>(Buf);
    int count = BufSize;
    if (OnSend) OnSend(this, bytes, count);
    // The handler may shorten the block; it cannot make the send read past the caller's buffer.
    if (count < 0) count = 0;
    if (count > BufSize) count = BufSize;

    // The handler may have closed the socket, so it is read only now. Nothing taken within the
    // send time-out means the peer is alive but not reading: that is flow control, not a broken
    // link, so it is a short send of 0 bytes; an error would make the window drop a connection
    // that works.
    int error = 0;
    const int sent = SendWithin(Handle(socket_), bytes, count, Flags, error);
    if (sent < 0) {
        Fail(error);
        return -1;
    }
    bytesSent_ = AddByteCount(bytesSent_, sent);
    return sent;
}

int TTcpClient::RecvBuf(void* Buf, int BufSize, int Flags) {
    if (BufSize < 0 || (Buf == nullptr && BufSize > 0)) {
        Fail(kErrInvalid);
        return -1;
    }
    char* bytes = static_cast<char*>(Buf);
    int received;
    do {
        received = SocketRecv(Handle(socket_), bytes, BufSize, Flags);
    } while (received < 0 && SocketLastError() == kErrInterrupted);
    if (received < 0) {
        Fail(SocketLastError());
        return -1;
    }
    int count = received;
    if (OnReceive) OnReceive(this, bytes, count);
    // A negative count would read as a failure to the caller and shrink the counter.
    if (count < 0) count = 0;
    bytesReceived_ = AddByteCount(bytesReceived_, count);
    return count;
}

bool TTcpClient::Poll(bool* ReadReady, bool* WriteReady, bool* ExceptFlag, int TimeOut) {
    if (socket_ == kNone) return false;
    TReadiness wanted{ReadReady != nullptr, WriteReady != nullptr, ExceptFlag != nullptr};
    // With nothing wanted no condition can ever hold; a wait without limit would never end.
    if (!wanted.read && !wanted.write && !wanted.except) return false;
    TReadiness got;
    if (SocketWait(Handle(socket_), wanted, got, TimeOut) < 0) {
        Fail(SocketLastError());
        return false;
    }
    if (ReadReady) *ReadReady = got.read;
    if (WriteReady) *WriteReady = got.write;
    if (ExceptFlag) *ExceptFlag = got.except;
    return got.read || got.write || got.except;
}

bool TTcpClient::WaitReadable(int TimeOut) {
    bool readable = false;
    bool except = false;
    if (!Poll(&readable, nullptr, &except, TimeOut) || !readable || except) return false;
    char byte;
    int peeked;
    do {
        peeked = SocketPeek(Handle(socket_), &byte, 1);
    } while (peeked < 0 && SocketLastError() == kErrInterrupted);
    if (peeked < 0) {
        Fail(SocketLastError());
        return false;
    }
    return peeked == 1;
}
