// The per-port I/O engine under the Win32 communications calls on POSIX. Each open handle is
// a Port with its own I/O thread that moves bytes between the descriptor and two queues of
// the layer, the way a Windows driver keeps its own receive and transmit queues; the calls
// in comm_posix.cpp only touch those queues and the port's settings.
//
// A Direct port (PortShape::Direct of port_io.h, which reaches CreateFileA as
// FILE_FLAG_OVERLAPPED) has no I/O thread instead: the calls of port_io.h read the tty straight
// into their caller's buffer and write the transmit queue out in the caller's own call, so that
// a reader that waits on the port (through direct_port_posix.h) is woken by the device itself
// and no thread hands the bytes over. The same parts below serve both.
//
// Lock order: `life` (shared by every call through PortCall, unique in CloseHandle) before
// `txLock` before `m` (a readiness loop's own lock comes before `m` too), and all three before the
// registry's lock, which is only held for a look-up, an insertion or a removal and never while
// another lock is taken. CloseHandle takes `m` alone to mark the port closing and lets it go before
// it waits for `life`. No call that waits on the device (poll, a blocking read or write) runs under
// `m`: the engine's parts below take it only around the queues, the marks and the flags.
#pragma once

#include "platform/serial/byte_queue.h"
#include "platform/serial/marked_input_posix.h"
#include "platform/serial/termios2_posix.h"
#include "platform/win32_api.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <linux/serial.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace platform::tty {

// The queues a port has before any SetupComm, as a Windows driver has its own defaults.
constexpr size_t kDefaultQueue = 65536;

// The error every call reports once the device is gone (unplugged adapter, pty peer
// closed). Windows reports the same for a removed USB serial device.
constexpr DWORD kGoneError = ERROR_DEVICE_REMOVED;

// The smallest queue SetupComm grants (SetCommQueueFloor); none (0) until set.
extern std::atomic<DWORD> QueueFloor;

struct Port {
    int fd = -1;
    int wakeFd = -1;
    dev_t rdev = 0;
    LineTermios original;
    LineTermios raw;
    // What this open took, so that a failed open gives back only that: TIOCEXCL is one
    // flag of the device, shared with whoever else holds it open.
    bool locked = false;
    bool exclusive = false;

    // Held shared by every call for its duration and unique by CloseHandle, so that the
    // descriptor is never closed under a running call.
    std::shared_mutex life;

    std::mutex m;
    std::condition_variable rxCv;
    std::condition_variable txCv;
    ByteQueue rx{kDefaultQueue};
    ByteQueue tx{kDefaultQueue};
    bool closing = false;
    bool hungUp = false;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    bool ctsFlow = false;
    bool parityBit = false;
    // The tty marks bytes received with errors (PARMRK); the I/O thread takes the marks
    // out and counts the marked bytes for ClearCommError.
    bool marking = false;
    platform::MarkedInput marks;
    size_t marked = 0;
    bool haveIcount = false;
    serial_icounter_struct icount{};

    // Direct: no I/O thread, the port's callers move its bytes themselves (see above).
    bool direct = false;
    // Held across WriteSome's look at the queue, write and drop, so that two callers of a
    // Direct port never hand the same bytes to the tty twice.
    std::mutex txLock;
    // Told, under `m`, when a Direct port's transmit queue starts or stops waiting for the tty
    // to take more, so that whoever waits on the port (a readiness loop) waits for that too.
    std::function<void(bool waiting)> onOutput;
    bool outputWaits = false;
    // A Direct port's last read filled its caller's buffer, so the tty may still hold bytes
    // that no new arrival will announce: whoever waits on the port looks again at once.
    std::atomic<bool> readFilled{false};

    std::thread io;

    // Wakes the I/O thread to look at the queues again.
    void Wake() const;
    // Room for a read from the descriptor. A marking tty's bytes can decode to one more
    // than were read (a held 0xFF that starts no mark), so one byte stays spare.
    size_t ReadRoom() const {
        const size_t r = rx.room();
        if (!marking) return r;
        return r > 1 ? r - 1 : 0;
    }
    // The I/O thread: runs until the port closes or the device is gone.
    void IoLoop();

    // The engine's parts, one step of the I/O thread each.
    // What to wait for on the descriptor: input while the receive queue has room, output
    // while the transmit queue holds bytes; false once the port is closing.
    bool PollSetUp(short& events);
    // Takes what the tty has into the receive queue, a few line buffers' worth at most, its
    // marks taken out; true when the device turned out to be gone.
    bool ReadBurst(std::vector<char>& scratch, std::vector<char>& decoded);
    // Hands the transmit queue's head to the descriptor; true when the device is gone. more
    // tells whether the tty took all it was handed, so that it may take what follows.
    bool WriteSome(std::vector<char>& scratch, bool* more = nullptr);
    // The Direct port's parts, run by its callers.
    // Writes the transmit queue out until it is empty or the tty takes no more; true when the
    // device is gone.
    bool Flush();
    // Reads what the tty has into out (at most count bytes), waiting at most boundMs for the
    // first; false with error set when the port is closing or the device is gone.
    bool ReadHere(char* out, DWORD count, DWORD& got, DWORD boundMs, DWORD& error);
    // The device is gone: every waiter is told, and every later call fails with kGoneError.
    void HangUp();
};

// Never destroyed: a handle still open when the process ends is the system's to release,
// as on Windows, and its I/O thread runs until then. Destroying the table at exit would
// destroy ports whose threads still run.
struct Registry {
    std::mutex m;
    std::map<Port*, std::shared_ptr<Port>> ports;
    std::set<dev_t> openDevices;
};
Registry& Reg();
// The port behind a handle, or null for a handle that is not an open port.
std::shared_ptr<Port> Lookup(HANDLE h);

// Takes a live, open port for the duration of one call, or sets the call's error.
class PortCall {
public:
    explicit PortCall(HANDLE h) : port_(Lookup(h)) {
        if (!port_) {
            SetLastError(ERROR_INVALID_HANDLE);
            return;
        }
        lock_ = std::shared_lock<std::shared_mutex>(port_->life);
        std::lock_guard<std::mutex> g(port_->m);
        if (port_->closing) {
            SetLastError(ERROR_INVALID_HANDLE);
            port_.reset();
        } else if (port_->hungUp) {
            SetLastError(kGoneError);
            port_.reset();
        }
    }
    explicit operator bool() const { return port_ != nullptr; }
    Port* operator->() const { return port_.get(); }
    Port& operator*() const { return *port_; }

private:
    std::shared_ptr<Port> port_;
    std::shared_lock<std::shared_mutex> lock_;
};

// Closes what an open took (the descriptor, its locks, the wake-up descriptor) and lets
// the device be opened again.
void ReleaseDevice(Port& p);

} // namespace platform::tty
