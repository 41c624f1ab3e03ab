// Checks the traffic suites share: the counting pattern on a line, and an observer that
// keeps what the ticks report.
#pragma once

#include "traffic/tick_observer.h"

#include <cstdint>
#include <string>
#include <vector>

// Empty when bytes are little-endian words counting up from first with no gap; otherwise
// where the first fault is.
inline std::string CountingFault(const std::string& bytes, uint32_t first) {
    if (bytes.size() % 4 != 0)
        return "length " + std::to_string(bytes.size()) + " is no whole number of words";
    for (size_t i = 0; i < bytes.size() / 4; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * i);
        const uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        if (v != uint32_t(first + i))
            return "word " + std::to_string(i) + " is " + std::to_string(v) + ", expected " +
                   std::to_string(uint32_t(first + i));
    }
    return {};
}

struct TRecordingObserver final : TTrafficObserver {
    std::string received;
    std::vector<TTxTaken> taken;
    void Received(const uint8_t* data, uint32_t count) override {
        received.append(reinterpret_cast<const char*>(data), count);
    }
    void Taken(const TTxTaken& t) override { taken.push_back(t); }

    // The taken pieces, laid end to end, cover the stream from its start without a gap.
    std::string TakenFault() const {
        uint64_t at = 0;
        for (size_t i = 0; i < taken.size(); ++i) {
            const TTxTaken& t = taken[i];
            const uint64_t begins = uint64_t(t.First) * 4 + t.Offset;
            if (begins != at)
                return "piece " + std::to_string(i) + " begins at byte " + std::to_string(begins) +
                       ", expected " + std::to_string(at);
            if (i > 0 && t.MonoNanos < taken[i - 1].MonoNanos) return "time runs backwards";
            at = begins + t.Bytes;
        }
        return {};
    }
};
