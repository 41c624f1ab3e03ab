#include "platform/comm_port_posix.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace platform::tty {

std::atomic<DWORD> QueueFloor{0};

namespace {

constexpr size_t kIoChunk = 65536;
// A tty hands over at most its line discipline's buffer (4 KB) a read; what the far end wrote
// meanwhile is taken in the same wake, so that a fast stream wakes the reader once for several
// buffers instead of once each.
constexpr int kReadsPerWake = 4;
// What a read of a tty whose line buffer was full hands over (TIOCINQ caps there too).
constexpr size_t kTtyBufferFull = 4095;

} // namespace

void Port::Wake() const {
    const uint64_t one = 1;
    // A full eventfd counter already means "wake up"; nothing to do on EAGAIN.
    [[maybe_unused]] ssize_t r = ::write(wakeFd, &one, sizeof one);
}

Registry& Reg() {
    static Registry* const r = new Registry;
    return *r;
}

std::shared_ptr<Port> Lookup(HANDLE h) {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.m);
    auto it = reg.ports.find(static_cast<Port*>(h));
    if (it == reg.ports.end()) return nullptr;
    return it->second;
}

void Port::IoLoop() {
    std::vector<char> scratch(kIoChunk);
    std::vector<char> decoded(kIoChunk + 1);
    for (;;) {
        short events = 0;
        if (!PollSetUp(events)) return;
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            // Unexpected: treat it like a hang-up so that no caller waits forever.
            fds[0].revents = POLLERR;
            fds[1].revents = 0;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t r = ::read(wakeFd, &v, sizeof v);
        }
        // POLLHUP/POLLERR are reported even when nothing was asked for: a hang-up is seen
        // also while both queues leave the descriptor idle. Input left in the kernel is
        // lost on a hang-up anyway.
        bool gone = fds[0].revents & (POLLHUP | POLLERR | POLLNVAL);
        if (!gone && (fds[0].revents & POLLIN)) gone = ReadBurst(scratch, decoded);
        if (!gone && (fds[0].revents & POLLOUT)) gone = WriteSome(scratch);
        if (gone) {
            HangUp();
            // Nothing more to do on a dead descriptor; CloseHandle joins this thread.
            return;
        }
    }
}

bool Port::PollSetUp(short& events) {
    std::lock_guard<std::mutex> lock(m);
    if (closing) return false;
    events = 0;
    // A full receive queue stops reading, so the kernel's own flow control (RTS with
    // CRTSCTS, or the pty's buffer limit) holds the peer back.
    if (ReadRoom() > 0) events |= POLLIN;
    if (tx.size() > 0) events |= POLLOUT;
    return true;
}

bool Port::ReadBurst(std::vector<char>& scratch, std::vector<char>& decoded) {
    bool took = false;
    bool gone = false;
    for (int i = 0; i < kReadsPerWake; ++i) {
        size_t want;
        {
            std::lock_guard<std::mutex> lock(m);
            want = std::min(ReadRoom(), scratch.size());
        }
        const ssize_t n = want ? ::read(fd, scratch.data(), want) : -1;
        if (n > 0) {
            std::lock_guard<std::mutex> lock(m);
            if (marking) {
                const auto r = marks.Decode(scratch.data(), size_t(n), decoded.data());
                rx.push(decoded.data(), r.bytes);
                marked += r.marked;
            } else {
                rx.push(scratch.data(), size_t(n));
            }
            took = true;
            // Less than a full line buffer: the tty had no more, and asking again would most
            // likely cost a call for nothing.
            if (size_t(n) < kTtyBufferFull) break;
            continue;
        }
        // Readable but no bytes: the device is gone (pyserial's rule). Only the first read has
        // poll's word for it; a raw tty answers the later ones with 0 when nothing more has
        // come.
        if (i == 0 && want && (n == 0 || (errno != EAGAIN && errno != EINTR))) gone = true;
        break;
    }
    // Told after the lock is let go, a waiting reader does not wake only to wait for the lock
    // at once; it finds the bytes under the lock itself.
    if (took) rxCv.notify_all();
    return gone;
}

bool Port::WriteSome(std::vector<char>& scratch) {
    size_t have;
    {
        std::lock_guard<std::mutex> lock(m);
        have = tx.peek(scratch.data(), scratch.size());
    }
    const ssize_t n = have ? ::write(fd, scratch.data(), have) : 0;
    if (n > 0) {
        {
            std::lock_guard<std::mutex> lock(m);
            tx.drop(size_t(n));
        }
        txCv.notify_all();
        return false;
    }
    return n < 0 && errno != EAGAIN && errno != EINTR;
}

void Port::HangUp() {
    std::lock_guard<std::mutex> lock(m);
    hungUp = true;
    rxCv.notify_all();
    txCv.notify_all();
}

void ReleaseDevice(Port& p) {
    if (p.fd >= 0) {
        if (p.exclusive) ::ioctl(p.fd, TIOCNXCL);
        if (p.locked) ::flock(p.fd, LOCK_UN);
        ::close(p.fd);
        p.fd = -1;
    }
    p.exclusive = p.locked = false;
    if (p.wakeFd >= 0) {
        ::close(p.wakeFd);
        p.wakeFd = -1;
    }
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.m);
    reg.openDevices.erase(p.rdev);
}

} // namespace platform::tty
