// Reads a fuzz input front to back in a fixed layout, so that seeds can be written by hand;
// past the end every read gives zeros and empty texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TFuzzInput {
public:
    TFuzzInput(const uint8_t* data, size_t size) : p_(data), n_(size) {}

    bool Empty() const { return n_ == 0; }
    size_t Left() const { return n_; }

    uint8_t Byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    // Little-endian; each half read in its own statement, as operands have no order.
    uint16_t U16() {
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    uint32_t U32() {
        const uint32_t low = U16();
        return low | static_cast<uint32_t>(U16()) << 16;
    }
    uint64_t U64() {
        const uint64_t low = U32();
        return low | static_cast<uint64_t>(U32()) << 32;
    }

    std::string Bytes(size_t count) {
        if (count > n_) count = n_;
        std::string s(reinterpret_cast<const char*>(p_), count);
        p_ += count;
        n_ -= count;
        return s;
    }
    // A length byte, then that many bytes.
    std::string Text() { return Bytes(Byte()); }
    std::string Rest() { return Bytes(n_); }

private:
    const uint8_t* p_;
    size_t n_;
};
