/*
 * Blocking test peers built on the platform socket calls, plus a recorder of client events. A
 * server binds a loopback port and hands each accepted connection over as a TPeer, which owns that
 * one handle and closes it. Waits on sockets go through SocketWait with kPatienceMs, or with 0 for
 * a plain look. The slow-handshake server shares its listener between the test's thread and a
 * worker, and joining the worker is the only thing that orders their use of it.
 */
#include "support/loopback_peer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>

using namespace platform;

// The old handle is closed before the new one is taken, and other gives its handle up so that two
// destructors never close the same socket. Without the self test, Close() would throw away the
// handle about to be kept.
TPeer& TPeer::operator=(TPeer&& other) noexcept {
    if (this != &other) {
        Close();
        s_ = other.s_;
        other.s_ = kNoSocket;
    }
    return *this;
}

// A send may take only part of the buffer, so the loop goes on from done. False means the stream
// broke, though earlier bytes may already have left.
bool TPeer::SendAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        int n = SocketSend(s_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string TPeer::Read(size_t count) {
    std::string got;
    char buf[65536];
    while (got.size() < count) {
        // The patience starts afresh with each chunk, so a slow but steady sender can keep this
        // going longer than kPatienceMs in all.
        TReadiness wanted{true, false, false}, ready;
        if (SocketWait(s_, wanted, ready, kPatienceMs) <= 0) break;
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next Read: with count 70000 and 65536 already got, it asks for 4464.
        size_t want = std::min(sizeof buf, count - got.size());
        int n = SocketRecv(s_, buf, static_cast<int>(want), 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string TPeer::ReadToEnd() {
    // No stream reaches this count, so only a close, an error or a quiet spell of kPatienceMs ends
    // the read; the result alone does not tell which.
    return Read(SIZE_MAX);
}

bool TPeer::NothingWaiting() {
    TReadiness wanted{true, false, false}, ready;
    return SocketWait(s_, wanted, ready, 0) == 0;
}

void TPeer::ShutdownWrite() {
#ifdef _WIN32
    shutdown(s_, SD_SEND);
#else
    shutdown(s_, SHUT_WR);
#endif
}

void TPeer::Reset() {
    linger hard{1, 0};
    // Has to be set while the socket is still open, since it is the close that acts on it.
    setsockopt(s_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    Close();
}

void TPeer::Close() {
    if (s_ != kNoSocket) SocketClose(s_);
    // Forgetting the handle makes a second Close(), such as the destructor's, do nothing.
    s_ = kNoSocket;
}

TLoopbackServer::TLoopbackServer(bool listening, uint16_t port) {
    SocketLayerStart();
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    if (s_ == kNoSocket || bind(s_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return;
    SockLen len = sizeof at;
    getsockname(s_, reinterpret_cast<sockaddr*>(&at), &len);
    // With port 0 the kernel picks a free port at bind, so the number is read back from the
    // socket.
    port_ = ntohs(at.sin_port);
    bound_ = true;
    if (listening) StartListening();
}

TLoopbackServer::~TLoopbackServer() {
    if (s_ != kNoSocket) SocketClose(s_);
}

void TLoopbackServer::StartListening() {
    listen(s_, 8);
}

TPeer TLoopbackServer::Accept() {
    TReadiness wanted{true, false, false}, ready;
    if (SocketWait(s_, wanted, ready, kPatienceMs) <= 0) return TPeer();
    return TPeer(accept(s_, nullptr, nullptr));
}

bool TLoopbackServer::NoneWaiting() {
    TReadiness wanted{true, false, false}, ready;
    return SocketWait(s_, wanted, ready, 0) == 0;
}

TSlowHandshakeServer::TSlowHandshakeServer() {
    SocketLayerStart();
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    filler_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SockLen len = sizeof at;
    if (listener_ == kNoSocket || filler_ == kNoSocket ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len) != 0 ||
        listen(listener_, 0) != 0)
        return;
    port_ = ntohs(at.sin_port);
    // The one connection a backlog of 0 admits; the kernel completes it without an accept().
    ready_ = connect(filler_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
}

TSlowHandshakeServer::~TSlowHandshakeServer() {
    // The worker uses listener_, so it has to end before the handles are closed.
    if (worker_.joinable()) worker_.join();
    if (listener_ != kNoSocket) SocketClose(listener_);
    if (filler_ != kNoSocket) SocketClose(filler_);
}

// The worker may still be joinable from an earlier call unless Accept() has joined it, and
// assigning over a joinable std::thread ends the program.
void TSlowHandshakeServer::After(int delayMs, TThen then) {
    worker_ = std::thread([this, delayMs, then] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (then == TThen::MakeRoom) {
            // Taking the filler's connection off the queue frees its place; keeping it in
            // fillerEnd_ holds that connection open.
            fillerEnd_ = TPeer(accept(listener_, nullptr, nullptr));
        } else {
            SocketClose(listener_);
            // Tells Accept() that no client can come, and keeps the destructor from closing the
            // handle again.
            listener_ = kNoSocket;
        }
    });
}

TPeer TSlowHandshakeServer::Accept() {
    // Joining first means the worker has finished with listener_, which has no lock of its own.
    if (worker_.joinable()) worker_.join();
    if (listener_ == kNoSocket) return TPeer();
    TReadiness wanted{true, false, false}, ready;
    if (SocketWait(listener_, wanted, ready, kPatienceMs) <= 0) return TPeer();
    return TPeer(accept(listener_, nullptr, nullptr));
}

int OpenDescriptors() {
#ifdef _WIN32
    // A Windows process has handles, not descriptors; under Wine /proc/self/fd would count
    // Wine's own, which come and go with its server.
    return -1;
#endif
    std::error_code error;
    // The iterator's own descriptor is open while it lists, so it is counted too; compare two
    // results rather than read one as exact.
    std::filesystem::directory_iterator it("/proc/self/fd", error), end;
    if (error) return -1;
    int count = 0;
    for (; it != end; it.increment(error)) {
        if (error) return -1;
        ++count;
    }
    return count;
}

// The handlers keep a pointer to this log, so it must outlive the client's last notification. A
// send of 5 bytes is logged as "send 5", and len is left as it was.
void TEventLog::Attach(TTcpClient& client) {
    client.OnConnect = [this](TTcpClient*) { events.push_back("connect"); };
    client.OnDisconnect = [this](TTcpClient*) { events.push_back("disconnect"); };
    client.OnError = [this](TTcpClient*, int error) {
        events.push_back("error " + std::to_string(error));
    };
    client.OnSend = [this](TTcpClient*, char*, int& len) {
        events.push_back("send " + std::to_string(len));
    };
    client.OnReceive = [this](TTcpClient*, char*, int& len) {
        events.push_back("receive " + std::to_string(len));
    };
}
