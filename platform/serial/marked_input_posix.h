// Input read from a tty with PARMRK set (and IGNPAR and ISTRIP clear), turned back into the
// bytes that came over the line. The line discipline marks a byte received with a parity or
// framing error x as 0xFF 0x00 x, a break as 0xFF 0x00 0x00, and doubles a received 0xFF.
// A mark may be cut by the end of one read and go on in the next, so the decoder carries
// what it has seen of a mark from one call to the next.
#pragma once

#include <cstddef>

namespace platform {

class MarkedInput {
public:
    struct Result {
        size_t bytes = 0;  // bytes written to out
        size_t marked = 0; // of those, bytes that came with a line error or a break
    };

    // Decodes n bytes from in into out, which has room for n + 1 bytes: one more than the
    // input when a held 0xFF turns out not to start a mark.
    Result Decode(const char* in, size_t n, char* out);

    // True while part of a mark waits for the next call.
    bool holding() const { return state_ != State::Plain; }
    // Forgets a part-mark: for when the tty stops marking its input.
    void Reset() { state_ = State::Plain; }

private:
    enum class State { Plain, Escape, Mark };
    State state_ = State::Plain;
};

} // namespace platform
