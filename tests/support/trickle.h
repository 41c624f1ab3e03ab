// A device that passes bytes at a crawl: the first ones at once, then a few a second, so that
// the stream keeps moving on while almost nothing gets through. The fault proxy and the
// scripted plug pass their streams through one.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zt::test {

class Trickle {
public:
    using Clock = std::chrono::steady_clock;

    // rate 0 passes everything at once.
    Trickle(uint64_t perSecond, uint64_t after) : rate_(perSecond), after_(after) {}

    // How many of the ready bytes may go now.
    size_t Allowed(size_t ready) {
        if (rate_ == 0 || ready == 0) return ready;
        if (passed_ < after_)
            return static_cast<size_t>(std::min<uint64_t>(ready, after_ - passed_));
        // The crawl's clock starts when the first byte it holds back is ready.
        const auto now = Clock::now();
        if (start_ == Clock::time_point{}) start_ = now;
        const uint64_t due = Due(now);
        return static_cast<size_t>(std::min<uint64_t>(ready, due > passed_ ? due - passed_ : 0));
    }
    void Passed(size_t n) { passed_ += n; }
    // How long a poll may wait, with bytes ready, before the next one is due: 0 when one may
    // go now, -1 when the stream is not held back.
    int WaitMs() const {
        if (rate_ == 0 || passed_ < after_) return -1;
        const auto now = Clock::now();
        if (start_ == Clock::time_point{} || Due(now) > passed_) return 0;
        const double next = double(passed_ - after_ + 1) / double(rate_);
        const auto at = start_ + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(next));
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count() + 1);
    }

private:
    uint64_t Due(Clock::time_point now) const {
        if (start_ == Clock::time_point{}) return after_;
        return after_ + static_cast<uint64_t>(std::chrono::duration<double>(now - start_).count() *
                                              double(rate_));
    }

    uint64_t rate_;
    uint64_t after_;
    uint64_t passed_ = 0;
    Clock::time_point start_{};
};

} // namespace zt::test
