#include "platform/serial/marked_input_posix.h"

namespace platform {

MarkedInput::Result MarkedInput::Decode(const char* in, size_t n, char* out) {
    Result r;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        switch (state_) {
        case State::Plain:
            if (c == 0xFF)
                state_ = State::Escape;
            else
                out[r.bytes++] = char(c);
            break;
        case State::Escape:
            if (c == 0x00) {
                state_ = State::Mark;
            } else if (c == 0xFF) {
                out[r.bytes++] = char(0xFF);
                state_ = State::Plain;
            } else {
                // Not a sequence the line discipline writes (the tty was not marking when
                // the 0xFF came): both bytes are data.
                out[r.bytes++] = char(0xFF);
                out[r.bytes++] = char(c);
                state_ = State::Plain;
            }
            break;
        case State::Mark:
            out[r.bytes++] = char(c);
            ++r.marked;
            state_ = State::Plain;
            break;
        }
    }
    return r;
}

} // namespace platform
