#include "traffic/rate_meter.h"

#include <doctest/doctest.h>

#include <chrono>
#include <cstdint>

namespace {

using namespace std::chrono_literals;

TRateMeter::TTime At(std::chrono::nanoseconds since) {
    return TRateMeter::TTime(since);
}

// Samples a counter that grows by perTick each tick, as a window timer would.
struct TFeed {
    TRateMeter& meter;
    std::chrono::nanoseconds now;
    uint32_t counter;

    void Run(std::chrono::nanoseconds tick, uint32_t perTick, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            now += tick;
            counter += perTick;
            meter.Sample(At(now), counter);
        }
    }
};

} // namespace

TEST_CASE("steady rate: last second, mean and peak agree") {
    TRateMeter meter;
    meter.Restart(At(5s), 1000);
    TFeed feed{meter, 5s, 1000};
    feed.Run(100ms, 8192, 30); // 81920 B/s for 3 s
    CHECK(meter.Total() == 30u * 8192);
    CHECK(meter.LastSecond() == doctest::Approx(81920));
    CHECK(meter.Mean() == doctest::Approx(81920));
    CHECK(meter.Peak() == doctest::Approx(81920));
}

TEST_CASE("the counter wraps at 2^32") {
    TRateMeter meter;
    meter.Restart(At(0s), 0xFFFFF000u);
    TFeed feed{meter, 0s, 0xFFFFF000u};
    feed.Run(100ms, 8192, 20);
    CHECK(feed.counter < 0xFFFFF000u);
    CHECK(meter.Total() == 20u * 8192);
    CHECK(meter.LastSecond() == doctest::Approx(81920));
    CHECK(meter.Mean() == doctest::Approx(81920));
}

TEST_CASE("a burst sets the peak; later seconds show the current rate") {
    TRateMeter meter;
    meter.Restart(At(0s), 0);
    TFeed feed{meter, 0s, 0};
    feed.Run(100ms, 5000, 10); // 50000 B/s
    CHECK(meter.Peak() == doctest::Approx(50000));
    feed.Run(100ms, 10000, 20); // 100000 B/s
    CHECK(meter.LastSecond() == doctest::Approx(100000));
    feed.Run(100ms, 2000, 10); // 20000 B/s
    CHECK(meter.LastSecond() == doctest::Approx(20000));
    CHECK(meter.Peak() == doctest::Approx(100000));
    // From the first sample with bytes (0.1 s, its 5000 bytes outside) to the last (4.0 s).
    CHECK(meter.Mean() == doctest::Approx((50000.0 - 5000 + 200000.0 + 20000.0) / 3.9));
}

TEST_CASE("the first second shows the rate so far but no peak") {
    TRateMeter meter;
    meter.Restart(At(0s), 0);
    TFeed feed{meter, 0s, 0};
    feed.Run(10ms, 8192, 1); // one block in 10 ms reads as 819200 B/s
    CHECK(meter.LastSecond() == doctest::Approx(819200));
    CHECK(meter.Peak() == 0);
    feed.Run(10ms, 0, 99);
    CHECK(meter.LastSecond() == doctest::Approx(8192));
    CHECK(meter.Peak() == doctest::Approx(8192));
}

TEST_CASE("frequent samples still cover a full second") {
    TRateMeter meter;
    meter.Restart(At(0s), 0);
    TFeed feed{meter, 0s, 0};
    feed.Run(1ms, 100, 3000); // 100000 B/s, a sample every millisecond
    feed.Run(1ms, 0, 500);    // half a second of nothing
    CHECK(meter.LastSecond() == doctest::Approx(50000).epsilon(0.01));
    CHECK(meter.Peak() == doctest::Approx(100000).epsilon(0.01));
}

TEST_CASE("Restart clears totals, mean and peak") {
    TRateMeter meter;
    meter.Restart(At(0s), 0);
    TFeed feed{meter, 0s, 0};
    feed.Run(100ms, 10000, 20);
    meter.Restart(At(feed.now), feed.counter);
    CHECK(meter.Total() == 0);
    CHECK(meter.Peak() == 0);
    CHECK(meter.Mean() == 0);
    CHECK(meter.LastSecond() == 0);
    feed.Run(100ms, 1000, 20);
    CHECK(meter.Mean() == doctest::Approx(10000));
    CHECK(meter.Peak() == doctest::Approx(10000));
}

TEST_CASE("a sample before any Restart starts the meter") {
    TRateMeter meter;
    CHECK(meter.LastSecond() == 0);
    meter.Sample(At(1s), 500);
    CHECK(meter.Total() == 0);
    meter.Sample(At(2s), 1500);
    CHECK(meter.Total() == 1000);
    CHECK(meter.Mean() == doctest::Approx(1000));
}

TEST_CASE("a sample with an older time adds its bytes without moving time back") {
    TRateMeter meter;
    meter.Restart(At(0s), 0);
    meter.Sample(At(2s), 2000);
    meter.Sample(At(1s), 3000);
    CHECK(meter.Total() == 3000);
    CHECK(meter.Mean() == doctest::Approx(1500));
}

TEST_CASE("the mean spans the bytes, not the idle time around them, and never tops the peak") {
    TRateMeter meter;
    meter.Restart(At(0s), 0);
    TFeed feed{meter, 0s, 0};
    feed.Run(100ms, 0, 20);    // 2 s before the stream begins
    feed.Run(100ms, 8192, 31); // 81920 B/s for 3 s after the first sample
    feed.Run(100ms, 0, 20);    // 2 s after it ended
    CHECK(meter.Mean() == doctest::Approx(81920));
    CHECK(meter.Peak() >= meter.Mean());

    // A bridge that hands on what it buffered in one burst at each end of a short run: no
    // one-second window holds both bursts, yet the mean over the span counts both.
    TRateMeter bursts;
    bursts.Restart(At(0s), 0);
    bursts.Sample(At(100ms), 50000);
    bursts.Sample(At(1600ms), 50000);
    bursts.Sample(At(1700ms), 100000);
    CHECK(bursts.Mean() == doctest::Approx(50000 / 1.6));
    CHECK(bursts.Peak() >= bursts.Mean());
}
