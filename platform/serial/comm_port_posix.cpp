#include "platform/serial/comm_port_posix.h"

#include <cerrno>
#include <climits>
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

namespace {

// What the reads of one wake found: bytes or nothing more (Fine), the device gone, or nothing
// at all from a tty that poll had not been asked about, which may be either.
enum class TtyRead { Fine, Gone, Unheard };

// The reads of one wake, shared by the I/O thread and a Direct port's reader. where(raw, room)
// says, under the port's lock, where the next read lands and how much it may take; took(raw, n)
// hands over, under the lock, the n bytes it read. heard: poll said the tty is readable.
// A read that takes less than it may has emptied the tty's line buffer, so a loop woken by new
// bytes alone misses none; filled says whether the last read took all the room it was given,
// which may have left bytes behind.
template <class Where, class Took>
TtyRead ReadTty(Port& p, Where where, Took took, bool heard, bool* filled = nullptr) {
    for (int i = 0; i < kReadsPerWake; ++i) {
        char* raw = nullptr;
        size_t want;
        {
            std::lock_guard<std::mutex> lock(p.m);
            want = where(raw);
        }
        const ssize_t n = want ? ::read(p.fd, raw, want) : -1;
        if (filled && want) *filled = n > 0 && size_t(n) == want;
        if (n > 0) {
            {
                std::lock_guard<std::mutex> lock(p.m);
                took(raw, size_t(n));
            }
            // Less than a full line buffer: the tty had no more, and asking again would most
            // likely cost a call for nothing.
            if (size_t(n) < kTtyBufferFull) break;
            continue;
        }
        // Readable but no bytes: the device is gone (pyserial's rule). Only the first read has
        // poll's word for it; a raw tty answers the later ones with 0 when nothing more has
        // come.
        if (i == 0 && want && (n == 0 || (errno != EAGAIN && errno != EINTR)))
            return heard ? TtyRead::Gone : TtyRead::Unheard;
        break;
    }
    return TtyRead::Fine;
}

} // namespace

bool Port::ReadBurst(std::vector<char>& scratch, std::vector<char>& decoded) {
    bool any = false;
    const TtyRead r = ReadTty(
        *this,
        [&](char*& raw) {
            raw = scratch.data();
            return std::min(ReadRoom(), scratch.size());
        },
        [&](const char* raw, size_t n) {
            if (marking) {
                const auto r = marks.Decode(raw, n, decoded.data());
                rx.push(decoded.data(), r.bytes);
                marked += r.marked;
            } else {
                rx.push(raw, n);
            }
            any = true;
        },
        true);
    // Told after the lock is let go, a waiting reader does not wake only to wait for the lock
    // at once; it finds the bytes under the lock itself.
    if (any) rxCv.notify_all();
    return r == TtyRead::Gone;
}

bool Port::ReadHere(char* out, DWORD count, DWORD& got, DWORD boundMs, DWORD& error) {
    got = 0;
    // A marking tty's bytes decode into the caller's buffer from a copy of what was read; an
    // unmarked one is read straight into it.
    thread_local std::vector<char> raw;
    short events = POLLIN;
    {
        std::lock_guard<std::mutex> lock(m);
        if (tx.size() > 0) events |= POLLOUT;
        if (marking && raw.size() < count) raw.resize(count);
    }
    // Not to wait and nothing to write: the tty is read at once, a call saved for each chunk of
    // a reader that a loop woke, and poll is asked only when that read brings nothing.
    const bool ask = boundMs > 0 || (events & POLLOUT);
    short revents = POLLIN;
    if (ask) {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, boundMs > INT_MAX ? -1 : int(boundMs));
        if (ready < 0 && errno != EINTR) fds[0].revents = POLLERR;
        if (ready <= 0 && fds[0].revents == 0) return true;
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t r = ::read(wakeFd, &v, sizeof v);
            std::lock_guard<std::mutex> lock(m);
            if (closing) {
                error = ERROR_OPERATION_ABORTED;
                return false;
            }
        }
        revents = fds[0].revents;
    }
    const auto where = [&](char*& into) {
        const size_t left = count - got;
        if (!marking) {
            into = out + got;
            return left;
        }
        // A held 0xFF that starts no mark decodes to one byte more than was read.
        into = raw.data();
        return left > 1 ? left - 1 : 0;
    };
    const auto took = [&](const char* bytes, size_t n) {
        if (!marking) {
            got += DWORD(n);
            return;
        }
        const auto r = marks.Decode(bytes, n, out + got);
        got += DWORD(r.bytes);
        marked += r.marked;
    };
    bool gone = revents & (POLLHUP | POLLERR | POLLNVAL);
    if (!gone && (revents & POLLOUT)) gone = Flush();
    if (!gone && (revents & POLLIN)) {
        bool filled = false;
        TtyRead r = ReadTty(*this, where, took, ask, &filled);
        if (r == TtyRead::Unheard) {
            // A raw tty answers 0 both when it has nothing and when its device is gone.
            pollfd f{fd, POLLIN, 0};
            r = TtyRead::Fine;
            if (::poll(&f, 1, 0) > 0) {
                if (f.revents & (POLLHUP | POLLERR | POLLNVAL))
                    r = TtyRead::Gone;
                else if (f.revents & POLLIN)
                    r = ReadTty(*this, where, took, true, &filled);
            }
        }
        gone = r == TtyRead::Gone;
        readFilled = filled;
    }
    if (gone) {
        HangUp();
        error = kGoneError;
        return false;
    }
    return true;
}

bool Port::WriteSome(std::vector<char>& scratch, bool* more) {
    if (more) *more = false;
    std::lock_guard<std::mutex> order(txLock);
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
            if (more) *more = size_t(n) == have && tx.size() > 0;
        }
        txCv.notify_all();
        return false;
    }
    return n < 0 && errno != EAGAIN && errno != EINTR;
}

bool Port::Flush() {
    thread_local std::vector<char> scratch(kIoChunk);
    bool more = true;
    while (more)
        if (WriteSome(scratch, &more)) return true;
    std::lock_guard<std::mutex> lock(m);
    const bool waits = tx.size() > 0;
    if (waits != outputWaits) {
        outputWaits = waits;
        if (onOutput) onOutput(waits);
    }
    return false;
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
