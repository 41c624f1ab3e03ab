/*
 * Runs one connection as a poll loop on the server's thread and applies the configured faults
 * between reading and writing. Bytes from the tester pass the fault steps in a fixed order (drop,
 * 0xFF skip, flip, garble, repeat) into a queue, which a later pass drains as the socket and the
 * trickle allow. With an own stream the clock fills the queue instead, and what is read is just
 * counted. While read_ is 0 the tester's stream has not begun.
 */
#include "support/scripted_plug.h"

#include "support/trickle.h"
#include "traffic/test_block.h"

#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <utility>
#include <vector>

namespace zt::test {

namespace {

// The pattern from word 0, as many bytes as asked for.
std::vector<uint8_t> PatternBytes(uint64_t from, size_t count) {
    // Byte p is byte p & 3 of the 32-bit word p >> 2, lowest first, so a piece may start inside a
    // word: p = 1025 lies in word 256 (0x100) and gives 1.
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t p = from + i;
        out[i] = static_cast<uint8_t>(static_cast<uint32_t>(p >> 2) >> (8 * (p & 3)));
    }
    return out;
}

} // namespace

ScriptedPlug::ScriptedPlug(PlugFaults faults) : faults_(std::move(faults)) {
    server_.Serve([this](int connection) { Serve(connection); });
}

ScriptedPlug::~ScriptedPlug() {
    server_.Stop();
}

void ScriptedPlug::Serve(int c) {
    std::deque<uint8_t> out;
    std::vector<uint8_t> history; // for repeats
    uint64_t in = 0, ownSent = 0;
    bool skipNext = false;
    auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> buf(65536);
    Trickle trickle(faults_.trickleRate, faults_.trickleAfter);
    for (;;) {
        if (faults_.ownStreamRate > 0 && !(faults_.ownStreamWaits && read_ == 0)) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            uint64_t due = static_cast<uint64_t>(seconds * double(faults_.ownStreamRate));
            if (faults_.ownStreamPiece > 0) due -= due % faults_.ownStreamPiece;
            // The clock restarts at the tester's first byte, so due can fall below ownSent; this
            // test keeps the unsigned difference from wrapping.
            if (due > ownSent && out.size() < 65536) {
                const std::vector<uint8_t> more = PatternBytes(
                    ownSent, static_cast<size_t>(std::min<uint64_t>(due - ownSent, 65536)));
                out.insert(out.end(), more.begin(), more.end());
                ownSent += more.size();
            }
        }
        // A crawling echo holds its bytes back until the next one is due.
        const size_t allowed = trickle.Allowed(out.size());
        // POLLOUT is not asked for while held: a writable socket would wake poll at once and the
        // loop would spin.
        const bool held = !out.empty() && allowed == 0;
        pollfd p[2] = {{c, static_cast<short>(POLLIN | (out.empty() || held ? 0 : POLLOUT)), 0},
                       {server_.stopFd(), POLLIN, 0}};
        const int waitMs = held ? trickle.WaitMs() : faults_.ownStreamRate > 0 ? 5 : -1;
        if (::poll(p, 2, waitMs) < 0 || p[1].revents) break;
        if (p[0].revents & POLLOUT) {
            const size_t n = std::min(allowed, buf.size());
            std::copy(out.begin(), out.begin() + static_cast<long>(n), buf.begin());
            const ssize_t w = ::send(c, buf.data(), n, MSG_NOSIGNAL);
            if (w < 0) break;
            out.erase(out.begin(), out.begin() + w);
            written_ += static_cast<uint64_t>(w);
            trickle.Passed(static_cast<size_t>(w));
        }
        // While the echo waits to be written, the plug reads no more: the tester's bytes then
        // wait in the socket, as they would in front of a real plug.
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)) || out.size() >= 65536) continue;
        const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        // The replay comes when the tester's stream begins, ahead of its echo.
        if (read_ == 0 && faults_.replayBytes > 0) {
            const std::vector<uint8_t> replay = PatternBytes(0, faults_.replayBytes);
            out.insert(out.end(), replay.begin(), replay.end());
        }
        // Still the first piece, as read_ grows further down; the prefix therefore follows the
        // replay.
        if (read_ == 0) {
            out.insert(out.end(), faults_.prefix.begin(), faults_.prefix.end());
            start = std::chrono::steady_clock::now();
        }
        // Taken after replay and prefix, so that echoTwice doubles the echo alone.
        const size_t echoFrom = out.size();
        read_ += static_cast<uint64_t>(n);
        // Dropped bytes advance in as well, so offsets stay positions in the tester's stream:
        // dropAt 100 with dropBytes 4 leaves out 100 to 103.
        for (ssize_t i = 0; i < n; ++i, ++in) {
            uint8_t b = buf[static_cast<size_t>(i)];
            if (faults_.swallowAll || faults_.ownStreamRate > 0) continue;
            if (in >= faults_.dropAt && in < faults_.dropAt + faults_.dropBytes) continue;
            if (faults_.dropFfAndNext) {
                // skipNext outlives the piece, so an 0xFF ending one recv still takes the next
                // one's first byte. Of FF FF 01, 01 is echoed.
                if (skipNext) {
                    skipNext = false;
                    continue;
                }
                if (b == 0xFF) {
                    skipNext = true;
                    continue;
                }
            }
            if (in == faults_.flipAt) b = static_cast<uint8_t>(~b);
            // The difference from b, b * 166 + 13, is odd, so no byte keeps its value: 0 becomes
            // 13, 1 becomes 180.
            if (faults_.garbleAll) b = static_cast<uint8_t>(b * 167 + 13);
            out.push_back(b);
            if (faults_.repeatBytes > 0) {
                // history holds bytes as echoed, this one included: repeatAt 9 with repeatBytes 4
                // sends 6 to 9 again. If the byte at repeatAt is dropped, nothing repeats.
                history.push_back(b);
                if (history.size() > faults_.repeatBytes)
                    history.erase(history.begin(),
                                  history.end() - static_cast<long>(faults_.repeatBytes));
                if (in == faults_.repeatAt) out.insert(out.end(), history.begin(), history.end());
            }
        }
        if (faults_.echoTwice) {
            // Copied out first, since a deque cannot insert a range of itself.
            const std::vector<uint8_t> echo(out.begin() + static_cast<long>(echoFrom), out.end());
            out.insert(out.end(), echo.begin(), echo.end());
        }
    }
}

} // namespace zt::test
