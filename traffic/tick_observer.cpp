/*
 * Reads the steady clock in nanoseconds; only differences between readings mean anything.
 */
#include "traffic/tick_observer.h"

#include <chrono>

int64_t MonoNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
