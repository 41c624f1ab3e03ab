/*
 * Moves bytes between two pty masters on one thread, in steps of about a millisecond, at the pace
 * the ports' own settings give. In each step and direction, batches that have arrived go from the
 * wire into the receiver's FIFO, the FIFO tops up the receiving pty, and then the transmitter
 * takes what the elapsed time allows from the sender. Bytes are turned into what the receiver
 * would read as they are put on the wire, so later stages just carry them. The constructor starts
 * the thread last; stop() joins it before closing the descriptors it uses.
 */
#include "support/timed_line.h"

#include "platform/serial/termios2_posix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zt::test {

namespace {

// The line's step: bytes a step takes leave the sender together and arrive together, so
// a batch at 1000000 baud is about 100 bytes.
constexpr int kStepMs = 1;
// What the line lets wait inside the receiving pty before it holds the rest in its FIFO:
// the pty's own buffer would otherwise hide tens of kilobytes from the FIFO's size.
constexpr int kPtyHold = 2048;
// The most a step takes from a sender, so a step that came very late (a busy machine) does
// not read the sender's whole queue at once.
constexpr size_t kMostPerStep = 65536;

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// If the settings cannot be read, the default frame comes back; its baud of 0 keeps the
// transmitter in Run idle and makes Reads false.
UartFrame FrameOf(int master) {
    platform::LineTermios t;
    UartFrame f;
    if (platform::GetLineTermios(master, t) != 0) return f;
    f.baud = platform::LineBaud(t);
    switch (t.cflag & CSIZE) {
    case CS5:
        f.dataBits = 5;
        break;
    case CS6:
        f.dataBits = 6;
        break;
    case CS7:
        f.dataBits = 7;
        break;
    default:
        f.dataBits = 8;
    }
    if (t.cflag & PARENB) {
        const bool odd = t.cflag & PARODD;
        f.parity = (t.cflag & CMSPAR) ? (odd ? 'M' : 'S') : (odd ? 'O' : 'E');
    }
    f.stopBits = (t.cflag & CSTOPB) ? 2 : 1;
    f.rtsCts = t.cflag & CRTSCTS;
    return f;
}

// Counts just the data bits that go on the line: 0x07 has three ones, so even parity sends 1 and
// odd sends 0.
int ParityBit(uint8_t data, int bits, char parity) {
    const int ones = __builtin_popcount(data & ((1u << bits) - 1));
    switch (parity) {
    case 'O':
        return (ones & 1) ? 0 : 1;
    case 'E':
        return ones & 1;
    case 'M':
        return 1;
    default:
        return 0;
    }
}

struct Batch {
    int64_t arrival;
    std::vector<uint8_t> bytes;
};

// One way along the line, from a sending end to a receiving one.
struct Way {
    int64_t busyUntil = 0; // when the transmitter has sent what it took
    std::deque<Batch> wire;
    std::deque<uint8_t> fifo;
};

} // namespace

bool UartFrame::Reads(const UartFrame& s) const {
    if (baud == 0 || s.baud == 0) return false;
    if (dataBits != s.dataBits || parity != s.parity || stopBits != s.stopBits) return false;
    // The margin is taken from the sender's rate: at 115200 the receiver may be off by 2304 baud.
    return std::fabs(double(baud) - double(s.baud)) <= 0.02 * double(s.baud);
}

// Lays the sender's characters out as one level per bit time, then samples them at the receiver's
// pace. The receiver's parity bit is stepped over without a check.
std::vector<uint8_t> UartReceive(const uint8_t* bytes, size_t count, const UartFrame& tx,
                                 const UartFrame& rx) {
    std::vector<uint8_t> out;
    if (tx.baud == 0 || rx.baud == 0) return out;
    std::vector<uint8_t> bits;
    bits.reserve(count * static_cast<size_t>(tx.Bits()));
    for (size_t i = 0; i < count; ++i) {
        bits.push_back(0);
        for (int b = 0; b < tx.dataBits; ++b)
            bits.push_back((bytes[i] >> b) & 1);
        if (tx.parity != 'N')
            bits.push_back(static_cast<uint8_t>(ParityBit(bytes[i], tx.dataBits, tx.parity)));
        for (int b = 0; b < tx.stopBits; ++b)
            bits.push_back(1);
    }
    const double ts = 1.0 / tx.baud, tr = 1.0 / rx.baud;
    const auto level = [&](double t) {
        const double index = std::floor(t / ts);
        // Outside the sent bits the line is idle, which reads high, so late samples of the last
        // character still find a stop bit.
        return index < 0 || index >= double(bits.size()) ? 1 : bits[static_cast<size_t>(index)];
    };
    const int parityBits = rx.parity == 'N' ? 0 : 1;
    double cursor = 0;
    for (;;) {
        // The next low level at or after the cursor is a start bit.
        size_t i = static_cast<size_t>(std::max(0.0, std::floor(cursor / ts)));
        while (i < bits.size() && bits[i] != 0)
            ++i;
        if (i >= bits.size()) break;
        // After a framing error the cursor may lie inside a low bit; the next character then
        // starts at the cursor, not at that bit's beginning.
        const double edge = std::max(cursor, double(i) * ts);
        uint8_t data = 0;
        for (int b = 0; b < rx.dataBits; ++b)
            if (level(edge + (1.5 + b) * tr)) data = static_cast<uint8_t>(data | (1u << b));
        // For 8N1 this is 9.5 receiver bit times after the edge. A sender 5 % fast is then at
        // 9.975 of its own bits, still in the stop bit; at 6 % it is at 10.07, already in the next
        // character.
        const double stopAt = edge + (1.5 + rx.dataBits + parityBits) * tr;
        out.push_back(level(stopAt) ? data : 0);
        cursor = stopAt;
    }
    return out;
}

TimedLine::TimedLine(TimedLineOptions options) : options_(options) {
    // Each early return leaves running_ false, so ok() reports the failure; the destructor closes
    // whatever was opened by then.
    if (!dir_.ok()) {
        error_ = "no temporary directory";
        return;
    }
    for (End& e : end_) {
        termios raw{};
        ::cfmakeraw(&raw);
        char name[256] = {};
        if (::openpty(&e.master, &e.slave, name, &raw, nullptr) != 0) {
            error_ = "openpty failed";
            return;
        }
        e.slavePath = name;
        ::fcntl(e.master, F_SETFL, ::fcntl(e.master, F_GETFL) | O_NONBLOCK);
    }
    if (!dir_.link(end_[0].slavePath, nameA()) || !dir_.link(end_[1].slavePath, nameB())) {
        error_ = "cannot link the ends";
        return;
    }
    if (::pipe(stopPipe_) != 0) {
        error_ = "pipe failed";
        return;
    }
    running_ = true;
    thread_ = std::thread([this] { Run(); });
}

TimedLine::~TimedLine() {
    // Run polls the pipe, so the thread has to be joined before the pipe is closed.
    stop();
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
}

void TimedLine::stop() {
    // Joining first keeps Run from using a closed or reused descriptor. A second call finds no
    // thread to join and the descriptors at -1.
    if (thread_.joinable()) {
        const char c = 0;
        (void)!::write(stopPipe_[1], &c, 1);
        thread_.join();
    }
    running_ = false;
    for (End& e : end_) {
        if (e.master >= 0) ::close(e.master);
        if (e.slave >= 0) ::close(e.slave);
        e.master = e.slave = -1;
    }
}

void TimedLine::Run() {
    Way ways[2]; // ways[r]: towards end r
    std::vector<uint8_t> buffer(kMostPerStep);
    int64_t lastStep = Now();
    for (;;) {
        pollfd p{stopPipe_[0], POLLIN, 0};
        // The timeout is the step's clock; a byte in the pipe, or a poll error, ends the line.
        if (::poll(&p, 1, kStepMs) != 0) break;
        const int64_t now = Now();
        UartFrame frames[2] = {FrameOf(end_[0].master), FrameOf(end_[1].master)};
        // The scaled rate serves both sending and sampling: 115200 with a clock of 1.05 becomes
        // 120960.
        for (int e = 0; e < 2; ++e)
            frames[e].baud = static_cast<uint32_t>(std::lround(frames[e].baud * options_.clock[e]));
        for (int r = 0; r < 2; ++r) {
            const int s = 1 - r;
            Way& w = ways[r];
            End& in = end_[r];
            const bool held = frames[s].rtsCts && frames[r].rtsCts;

            while (!w.wire.empty() && w.wire.front().arrival <= now) {
                const std::vector<uint8_t>& b = w.wire.front().bytes;
                size_t fits = b.size();
                // Without flow control the excess is lost: with 90 bytes in a FIFO of 100, a batch
                // of 30 delivers 10 and counts 20 as overrun. With it the batch goes in whole,
                // even past the limit, as the transmitter below then stops.
                if (!held) {
                    const size_t room =
                        options_.fifoBytes > w.fifo.size() ? options_.fifoBytes - w.fifo.size() : 0;
                    fits = std::min(fits, room);
                }
                w.fifo.insert(w.fifo.end(), b.begin(), b.begin() + static_cast<long>(fits));
                in.carried += fits;
                in.overrun += b.size() - fits;
                w.wire.pop_front();
            }

            int queued = 0;
            // If the count fails, the pty is taken as full and nothing is written in this step.
            // Otherwise it is topped up: 1500 bytes waiting leave room for 548.
            if (::ioctl(in.slave, TIOCINQ, &queued) != 0) queued = kPtyHold;
            size_t want = std::min(w.fifo.size(), size_t(std::max(0, kPtyHold - queued)));
            if (want > 0) {
                std::copy(w.fifo.begin(), w.fifo.begin() + static_cast<long>(want), buffer.begin());
                const ssize_t n = ::write(in.master, buffer.data(), want);
                if (n > 0) w.fifo.erase(w.fifo.begin(), w.fifo.begin() + n);
            }

            // The transmitter: a byte leaves when the one before it has, never before the last
            // step (the sender may have written it only just now).
            const UartFrame& tx = frames[s];
            if (tx.baud == 0) continue;
            if (held && w.fifo.size() >= options_.fifoBytes) continue;
            const double charNs = 1e9 * tx.Bits() / tx.baud;
            // Idle time earns no credit: without this, bytes written after a pause would leave in
            // one burst.
            w.busyUntil = std::max(w.busyUntil, lastStep);
            if (w.busyUntil > now) continue;
            // The extra one is the character that is starting now. At 115200 8N1 a character takes
            // 86.8 us, so 1 ms gives 11 + 1 = 12; they end 42 us after now, and busyUntil charges
            // that to the next step.
            const double slots = std::floor(double(now - w.busyUntil) / charNs) + 1;
            const size_t take = static_cast<size_t>(std::min<double>(slots, kMostPerStep));
            // The master is non-blocking, so a sender with nothing to send ends this direction's
            // step here.
            const ssize_t n = ::read(end_[s].master, buffer.data(), take);
            if (n <= 0) continue;
            const int64_t arrival = w.busyUntil + static_cast<int64_t>(double(n) * charNs);
            w.busyUntil = arrival;
            Batch batch{arrival, {}};
            if (frames[r].Reads(tx)) {
                batch.bytes.assign(buffer.begin(), buffer.begin() + n);
            } else {
                // Each batch is sampled on its own, as if the line had been idle before it. If the
                // result differs anywhere, the whole batch counts as garbled.
                batch.bytes = UartReceive(buffer.data(), static_cast<size_t>(n), tx, frames[r]);
                // Clocks a few percent apart still read every character right.
                if (!std::equal(batch.bytes.begin(), batch.bytes.end(), buffer.begin(),
                                buffer.begin() + n))
                    in.garbled += batch.bytes.size();
            }
            w.wire.push_back(std::move(batch));
        }
        lastStep = now;
    }
}

} // namespace zt::test
