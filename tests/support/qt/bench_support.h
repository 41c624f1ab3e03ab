// Measuring instruments shared by the window benchmarks: the event loop's stall as seen by
// a probe timer, the process's CPU share, and its peak memory.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// A 10 ms timer whose lateness is how long the event loop was held up.
class StallProbe : public QObject {
public:
    explicit StallProbe(int intervalMs = 10) : interval_(intervalMs) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) {
                const double late = (now - last_) / 1e6 - interval_;
                lateness_.push_back(std::max(0.0, late));
            }
            last_ = now;
        });
    }
    void start() {
        lateness_.clear();
        last_ = -1;
        clock_.start();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double maxMs() const {
        return lateness_.empty() ? 0 : *std::max_element(lateness_.begin(), lateness_.end());
    }
    double percentileMs(double p) const {
        if (lateness_.empty()) return 0;
        std::vector<double> v = lateness_;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
    }
    size_t ticks() const { return lateness_.size(); }

private:
    int interval_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    std::vector<double> lateness_;
};

// CPU time of this process between start() and percentOfOneCore().
class CpuMeter {
public:
    void start() {
        cpu0_ = cpuSeconds();
        wall_.start();
    }
    double percentOfOneCore() const {
        const double wall = wall_.nsecsElapsed() / 1e9;
        return wall > 0 ? 100.0 * (cpuSeconds() - cpu0_) / wall : 0;
    }

private:
    static double cpuSeconds() {
        rusage r{};
        getrusage(RUSAGE_SELF, &r);
        return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    }
    double cpu0_ = 0;
    QElapsedTimer wall_;
};

// Resident memory now and at its peak, in KiB, from /proc/self/status.
inline long MemoryKiB(const char* field /* "VmRSS" or "VmHWM" */) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == std::string(field) + ":") {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}
