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
    explicit StallProbe(int intervalMs = 10);
    void start();
    void stop() { timer_.stop(); }
    // Forgets the lateness seen so far and goes on ticking, so that the next figures cover
    // only what comes after.
    void forgetSamples() { lateness_.clear(); }
    // Room for this many samples up front, so that a long run's own memory stays flat.
    void reserve(size_t samples) { lateness_.reserve(samples); }
    double maxMs() const;
    double percentileMs(double p) const;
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
    void start();
    double percentOfOneCore() const;

private:
    static double cpuSeconds();
    double cpu0_ = 0;
    QElapsedTimer wall_;
};

// Resident memory now and at its peak, in KiB, from /proc/self/status.
long MemoryKiB(const char* field /* "VmRSS" or "VmHWM" */);

// Descriptors this process holds open, from /proc/self/fd, less the one that reads it.
int OpenFdCount();

// Call before the application is made: a window benchmark runs on Qt's offscreen platform
// unless QT_QPA_PLATFORM names another (xcb, to watch it), so none needs a display.
void DefaultToOffscreen();
