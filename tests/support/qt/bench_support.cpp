/*
 * Measures how late the event loop serves a probe timer, how much CPU time the process uses, and
 * its memory and descriptor counts from /proc/self. StallProbe and CpuMeter each take a baseline
 * in start(), which must come before their figures mean anything.
 */
#include "support/qt/bench_support.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>

StallProbe::StallProbe(int intervalMs) : interval_(intervalMs) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        const qint64 now = clock_.nsecsElapsed();
        if (last_ >= 0) {
            // With a 10 ms interval, ticks 37 ms apart add 27 and ticks 9.8 ms apart add 0; the
            // first tick only sets the baseline.
            const double late = (now - last_) / 1e6 - interval_;
            lateness_.push_back(std::max(0.0, late));
        }
        last_ = now;
    });
}

void StallProbe::start() {
    lateness_.clear();
    last_ = -1;
    clock_.start();
    timer_.start();
}

double StallProbe::maxMs() const {
    return lateness_.empty() ? 0 : *std::max_element(lateness_.begin(), lateness_.end());
}

double StallProbe::percentileMs(double p) const {
    if (lateness_.empty()) return 0;
    std::vector<double> v = lateness_;
    std::sort(v.begin(), v.end());
    // For 200 samples, p 95 picks index 190, and p 100 gives 200, which is clamped to 199.
    return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

void CpuMeter::start() {
    cpu0_ = cpuSeconds();
    wall_.start();
}

double CpuMeter::percentOfOneCore() const {
    const double wall = wall_.nsecsElapsed() / 1e9;
    // CPU time adds up over all threads, so the result can pass 100.
    return wall > 0 ? 100.0 * (cpuSeconds() - cpu0_) / wall : 0;
}

double CpuMeter::cpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

long MemoryKiB(const char* field) {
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

int OpenFdCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    // The count includes the descriptor that opendir() itself holds, so one is taken off.
    return count - 1;
}

void DefaultToOffscreen() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}
