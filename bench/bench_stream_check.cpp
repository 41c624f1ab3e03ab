// Bytes checked per second by the stream checker, fed in reads of 32769 bytes as the receive
// buffers deliver them: a clean stream, one starting in the middle of a word, and one with a
// fault in every read.
#include "traffic/stream_check.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kRead = 32769;
constexpr size_t kStreamBytes = size_t(64) << 20;

std::vector<uint8_t> Pattern(uint64_t fromPosition, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        const uint64_t p = fromPosition + i;
        bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(p >> 2) >> (8 * (p % 4)));
    }
    return bytes;
}

void Measure(const char* name, const std::vector<uint8_t>& stream, int rounds) {
    TStreamCheck check;
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        check.Reset();
        const auto begin = std::chrono::steady_clock::now();
        for (size_t at = 0; at < stream.size(); at += kRead)
            check.Feed(stream.data() + at, std::min(kRead, stream.size() - at));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        const double rate = stream.size() / took.count();
        if (rate > best) best = rate;
    }
    const TStreamCounts c = check.Counts();
    std::printf("%-34s %8.0f MB/s best of %d  (in order %llu, corrupted %llu, lost %llu, "
                "faults %llu)\n",
                name, best / 1e6, rounds, static_cast<unsigned long long>(c.inOrder),
                static_cast<unsigned long long>(c.corrupted),
                static_cast<unsigned long long>(c.lost), static_cast<unsigned long long>(c.faults));
}

} // namespace

int main() {
    std::printf("stream checker, %zu MB per run in reads of %zu bytes\n", kStreamBytes >> 20,
                kRead);
    Measure("clean, from 0", Pattern(0, kStreamBytes), 5);
    Measure("clean, starting 1 byte into a word", Pattern(1, kStreamBytes), 5);

    // A corrupted byte and a 3-byte gap in every read, so that each read goes through a search
    // and a relock.
    std::vector<uint8_t> faulty;
    faulty.reserve(kStreamBytes);
    uint64_t position = 0;
    while (faulty.size() < kStreamBytes) {
        std::vector<uint8_t> piece = Pattern(position, kRead);
        piece[kRead / 3] ^= 0xFF;
        faulty.insert(faulty.end(), piece.begin(), piece.end());
        position += kRead + 3;
    }
    Measure("a fault and a gap in every read", faulty, 5);

    std::vector<uint8_t> junk(kStreamBytes);
    uint32_t x = 12345;
    for (auto& b : junk)
        b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    Measure("junk, never locks", junk, 3);
    return 0;
}
