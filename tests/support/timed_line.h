// A null-modem that keeps time as a UART does, between two pseudo-terminals A and B.
//
// A pty carries any rate at hundreds of kilobytes a second. This line takes each byte from the
// sender's pty in the character time of the sender's settings (rate, data bits, parity, stop
// bits, read from the port as its user set them), so a port at 115200 8N1 carries 11,520 B/s.
// A receiver whose rate or frame differs sees what a UART would: its own sampling of the
// sender's bits, garbage. Each end has a receive FIFO of a given size: when its reader is late
// the FIFO fills and further bytes are dropped (an overrun), unless both ports have RTS/CTS
// flow control, in which case the sender is held instead.
//
// Linux lets termios ioctls on a pty master act on its slave, so the line reads each port's
// settings through the master it holds, as they are at the moment. It keeps both slaves open
// as well, so that a user closing and reopening a port does not hang the pty up.
#pragma once

#include "support/pty_pair.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zt::test {

// A UART's frame as a port's termios asks for it.
struct UartFrame {
    uint32_t baud = 0;
    int dataBits = 8;
    char parity = 'N'; // N, O, E, M, S
    int stopBits = 1;
    bool rtsCts = false;
    // Bits on the line per character: start, data, parity, stop.
    int Bits() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
    // Whether a receiver with this frame reads a sender with the other one: the same frame,
    // and rates within the 2 % a UART's sampling in the middle of each bit forgives.
    bool Reads(const UartFrame& sender) const;
};

// What a receiver with frame rx makes of bytes sent back to back with frame tx, the line idle
// before them: it waits for a start bit, samples each of its bits in the middle of its own bit
// time, and turns a character whose stop bit reads low (a framing error) into 0, as a Linux
// port without PARMRK does.
std::vector<uint8_t> UartReceive(const uint8_t* bytes, size_t count, const UartFrame& tx,
                                 const UartFrame& rx);

struct TimedLineOptions {
    // Bytes a receiving end holds for a reader that is late, beyond what the pty itself holds
    // (up to about 2 KB). 64 KiB is a tty's buffer: at 1000000 baud 0.65 s of lateness.
    size_t fifoBytes = 65536;
    // How fast each end's UART clock runs against the rate its port is set to (0: A, 1: B):
    // 1.05 is a device whose crystal is 5 % fast. The end sends at that much above its rate and
    // samples what it receives as fast; a receiver at the set rate still reads a sender up to
    // about 5 % fast, as a UART sampling each bit in its middle does.
    double clock[2] = {1.0, 1.0};
};

class TimedLine {
public:
    explicit TimedLine(TimedLineOptions options = {});
    ~TimedLine();
    TimedLine(const TimedLine&) = delete;
    TimedLine& operator=(const TimedLine&) = delete;

    bool ok() const { return running_; }
    const std::string& error() const { return error_; }
    // The ends as a device root (dev/ttyA, dev/ttyB) for platform::SetDeviceRoot, and as paths.
    const std::string& root() const { return dir_.root(); }
    std::string pathA() const { return dir_.devPath("ttyA"); }
    std::string pathB() const { return dir_.devPath("ttyB"); }
    static const char* nameA() { return "ttyA"; }
    static const char* nameB() { return "ttyB"; }
    // The system's names of the two ends (/dev/pts/N), for links elsewhere.
    const std::string& slaveA() const { return end_[0].slavePath; }
    const std::string& slaveB() const { return end_[1].slavePath; }

    // Counts towards an end (0: A receives, 1: B receives): bytes the line delivered into its
    // receiving FIFO, bytes dropped there because the FIFO was full, and characters the
    // receiver framed differently from the sender (wrong rate or frame) and so read wrong.
    uint64_t carried(int towards) const { return end_[towards].carried.load(); }
    uint64_t overrun(int towards) const { return end_[towards].overrun.load(); }
    uint64_t garbled(int towards) const { return end_[towards].garbled.load(); }

    // Ends the line now: both ptys hang up.
    void stop();

private:
    struct End {
        int master = -1;
        int slave = -1;
        std::string slavePath;
        std::atomic<uint64_t> carried{0};
        std::atomic<uint64_t> overrun{0};
        std::atomic<uint64_t> garbled{0};
    };
    void Run();

    TimedLineOptions options_;
    TempDeviceRoot dir_;
    End end_[2];
    int stopPipe_[2] = {-1, -1};
    bool running_ = false;
    std::string error_;
    std::thread thread_;
};

} // namespace zt::test
