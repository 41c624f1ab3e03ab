// A loopback plug on 127.0.0.1 that misbehaves in known ways, for the runner's --loopback tcp:
// it echoes the tester's stream with bytes left out, inverted, repeated or garbled, swallows
// it, echoes it a few bytes a second, or answers with a counting stream of its own (a "plug" that
// is no plug) or with an earlier run's bytes before the echo (a device replaying what it once
// received). One connection; it runs on a thread of its own, which the destructor ends and joins.
#pragma once

#include "support/one_connection_server.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace zt::test {

// Offsets count the bytes the plug read from the tester. The defaults echo everything.
struct PlugFaults {
    uint64_t dropAt = UINT64_MAX; // the first byte left out
    uint64_t dropBytes = 0;
    uint64_t flipAt = UINT64_MAX;   // the byte inverted
    uint64_t repeatAt = UINT64_MAX; // after this byte, the repeatBytes before it come again
    uint64_t repeatBytes = 0;
    bool dropFfAndNext = false; // each 0xFF left out, and the byte after it
    bool garbleAll = false;     // every byte replaced by another
    bool swallowAll = false;    // everything read, nothing echoed
    // Instead of an echo, little-endian counting words from 0 at about this many bytes a
    // second, whatever is read.
    uint64_t ownStreamRate = 0;
    // The own stream begins when the tester's first byte comes, and goes out in pieces of
    // this many bytes (0: as it falls due).
    bool ownStreamWaits = false;
    uint64_t ownStreamPiece = 0;
    // When the tester's stream begins, this many bytes of the pattern from word 0 at once,
    // then the echo.
    uint64_t replayBytes = 0;
    // When the tester's stream begins, these bytes ahead of the echo.
    std::vector<uint8_t> prefix;
    // Every piece read is echoed twice.
    bool echoTwice = false;
    // The echo goes back at about this many bytes a second, after the first trickleAfter at
    // once; 0 echoes as bytes come.
    uint64_t trickleRate = 0;
    uint64_t trickleAfter = 0;
};

class ScriptedPlug {
public:
    explicit ScriptedPlug(PlugFaults faults);
    ~ScriptedPlug();
    ScriptedPlug(const ScriptedPlug&) = delete;
    ScriptedPlug& operator=(const ScriptedPlug&) = delete;

    bool ok() const { return server_.ok(); }
    int port() const { return server_.port(); }
    // Bytes read from the tester, and written back to it.
    uint64_t read() const { return read_.load(); }
    uint64_t written() const { return written_.load(); }

private:
    void Serve(int connection);

    PlugFaults faults_;
    std::atomic<uint64_t> read_{0};
    std::atomic<uint64_t> written_{0};
    OneConnectionServer server_; // last: its thread ends before the members it uses
};

} // namespace zt::test
