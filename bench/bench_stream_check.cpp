// Bytes checked per second by the stream checker, fed in reads of 32769 bytes as the receive
// buffers deliver them: a clean stream, one starting in the middle of a word, and one with a
// fault in every read; each under the plain key and under a secret one (the runner's), whose
// figure is also given as a share of the plain one's.
#include "traffic/stream_check.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kRead = 32769;
constexpr size_t kStreamBytes = size_t(64) << 20;

const TPatternKey kSecret = TPatternKey::FromSeed(0xB0A7);

std::vector<uint8_t> Pattern(uint64_t fromPosition, size_t size, const TPatternKey& key) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        const uint64_t p = fromPosition + i;
        bytes[i] = static_cast<uint8_t>(key.Word(static_cast<uint32_t>(p >> 2)) >> (8 * (p % 4)));
    }
    return bytes;
}

double Measure(const char* name, const std::vector<uint8_t>& stream, int rounds,
               const TPatternKey& key, double baseline, uint64_t sentEnd = uint64_t(1) << 33) {
    TStreamCheck check;
    check.SetKey(key);
    check.SetSentEnd(sentEnd);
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
    std::printf("%-34s %-6s %8.0f MB/s best of %d", name, key.Plain() ? "plain" : "secret",
                best / 1e6, rounds);
    if (baseline > 0) std::printf(" = %.2fx plain", best / baseline);
    std::printf("  (in order %llu, corrupted %llu, lost %llu, faults %llu)\n",
                static_cast<unsigned long long>(c.inOrder),
                static_cast<unsigned long long>(c.corrupted),
                static_cast<unsigned long long>(c.lost), static_cast<unsigned long long>(c.faults));
    return best;
}

// The same stream made with either key, the secret one set against the plain one.
template <typename Make> void Both(const char* name, Make make, int rounds) {
    const double plain = Measure(name, make(TPatternKey()), rounds, TPatternKey(), 0);
    Measure(name, make(kSecret), rounds, kSecret, plain);
}

} // namespace

int main() {
    std::printf("stream checker, %zu MB per run in reads of %zu bytes\n", kStreamBytes >> 20,
                kRead);
    Both(
        "clean, from 0", [](const TPatternKey& k) { return Pattern(0, kStreamBytes, k); }, 5);
    Both(
        "clean, starting 1 byte into a word",
        [](const TPatternKey& k) { return Pattern(1, kStreamBytes, k); }, 5);

    // A corrupted byte and a 3-byte gap in every read, so that each read goes through a search
    // and a relock.
    const auto faulty = [](const TPatternKey& k) {
        std::vector<uint8_t> stream;
        stream.reserve(kStreamBytes);
        uint64_t position = 0;
        while (stream.size() < kStreamBytes) {
            std::vector<uint8_t> piece = Pattern(position, kRead, k);
            piece[kRead / 3] ^= 0xFF;
            stream.insert(stream.end(), piece.begin(), piece.end());
            position += kRead + 3;
        }
        return stream;
    };
    Both("a fault and a gap in every read", faulty, 5);

    const auto junk = [](const TPatternKey&) {
        std::vector<uint8_t> stream(kStreamBytes);
        uint32_t x = 12345;
        for (auto& b : stream)
            b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
        return stream;
    };
    Both("junk, never locks", junk, 3);
    // A counting stream nobody sent: under the secret key its locks are refused one by one.
    Measure("a counting stream from 0", Pattern(0, kStreamBytes, TPatternKey()), 3, kSecret, 0,
            kStreamBytes);
    return 0;
}
