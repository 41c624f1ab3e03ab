// A fixed-capacity ring of bytes: the layer's own receive and transmit queues.
// Not thread-safe; the port's mutex guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace platform {

class ByteQueue {
public:
    explicit ByteQueue(size_t capacity) : buf_(capacity) {}

    size_t size() const { return size_; }
    size_t capacity() const { return buf_.size(); }
    size_t room() const { return buf_.size() - size_; }

    // Takes only what fits and returns that count; the caller still holds the rest.
    size_t push(const char* p, size_t n) {
        n = std::min(n, room());
        const size_t tail = (head_ + size_) % buf_.size();
        // With capacity 8, head_ 6 and size_ 1, tail is 7: of 3 bytes, one fills the end and two
        // wrap to the start.
        const size_t first = std::min(n, buf_.size() - tail);
        std::memcpy(buf_.data() + tail, p, first);
        std::memcpy(buf_.data(), p + first, n - first);
        size_ += n;
        return n;
    }

    // Leaves the bytes queued, so Port::WriteSome can drop just what the tty accepted.
    size_t peek(char* p, size_t n) const {
        n = std::min(n, size_);
        const size_t first = std::min(n, buf_.size() - head_);
        std::memcpy(p, buf_.data() + head_, first);
        std::memcpy(p + first, buf_.data(), n - first);
        return n;
    }

    void drop(size_t n) {
        n = std::min(n, size_);
        head_ = (head_ + n) % buf_.size();
        size_ -= n;
        // An empty ring restarts at the front, so the next push lands in one piece.
        if (size_ == 0) head_ = 0;
    }

    size_t pop(char* p, size_t n) {
        n = peek(p, n);
        drop(n);
        return n;
    }

    // Never below the bytes already held: resizing loses nothing.
    void resize(size_t capacity) {
        // At least one byte, since push and drop take remainders by the capacity.
        capacity = std::max({capacity, size_, size_t(1)});
        std::vector<char> b(capacity);
        peek(b.data(), size_);
        buf_.swap(b);
        // peek laid the bytes out oldest first from index 0; size_ still holds.
        head_ = 0;
    }

private:
    std::vector<char> buf_;
    size_t head_ = 0;
    size_t size_ = 0;
};

} // namespace platform
