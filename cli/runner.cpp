#include "cli/runner.h"

#include "cli/pair_run.h"
#include "cli/report_text.h"
#include "platform/port_names.h"
#include "traffic/line_ceiling.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The bridge may open its serial side only when a client connects, and flush what waited
// there; nothing is sent until it has had this long.
constexpr auto kSettle = std::chrono::milliseconds(300);
constexpr auto kStep = std::chrono::milliseconds(20);
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
// After the last block: how long a stalled stream may stay silent, and the most a drain
// lasts; an interrupted run drains for at most a second.
constexpr auto kQuietEnd = std::chrono::seconds(1);
constexpr auto kDrainMost = std::chrono::seconds(10);

// What the window's pacing lets through a direction: one block per tick of its timer.
constexpr double kTcpPaceCeiling = 8192.0 * 100;
constexpr double kSerialPaceCeiling = 8192.0 * 10;

std::string UtcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

TLatencySummary Summarise(const TLatencyStats& s) {
    TLatencySummary l;
    l.samples = s.Count();
    l.minMs = s.Min() / 1e6;
    l.medianMs = s.Quantile(0.5) / 1e6;
    l.p99Ms = s.Quantile(0.99) / 1e6;
    l.maxMs = s.Max() / 1e6;
    return l;
}

std::vector<TCliDirection> Directions(const TCliOptions& o) {
    if (o.direction == TCliDirection::Both)
        return {TCliDirection::TcpToSerial, TCliDirection::SerialToTcp};
    return {o.direction};
}

struct TLine {
    const TRunOutput& out;
    bool progressShown = false;
    void Clear() {
        if (progressShown) std::fputs("\r\x1b[K", out.text);
        progressShown = false;
    }
    void Print(const std::string& line) {
        Clear();
        std::fputs((line + "\n").c_str(), out.text);
        std::fflush(out.text);
    }
    void Progress(const std::string& line) {
        if (!out.terminal) return;
        std::fputs(("\r\x1b[K" + line).c_str(), out.text);
        std::fflush(out.text);
        progressShown = true;
    }
};

} // namespace

TRunReport RunBridges(const TCliOptions& o, const std::atomic<int>& stop, const TRunOutput& out) {
    TRunReport report;
    report.options = o;
    report.startedUtc = UtcNow();
    TLine line{out};
    const std::vector<TCliDirection> dirs = Directions(o);

    std::vector<std::string> typed;
    for (const TCliPair& p : o.pairs)
        typed.push_back(p.serial);
    for (const TCliPair& p : o.pairs)
        report.pairs.push_back({p.serial, p.host, p.port, {}, {}});

    platform::TPortNames names;
    std::string why;
    if (!names.Prepare(typed, why)) {
        report.setupFailed = true;
        report.pairs[0].error = why;
        ApplyCriteria(report);
        return report;
    }

    std::vector<std::unique_ptr<TPairRun>> runs;
    for (size_t i = 0; i < o.pairs.size(); ++i) {
        runs.push_back(
            std::make_unique<TPairRun>(o, o.pairs[i], names.OpenName(i), names.Device(i)));
        DWORD openError = 0;
        if (!runs.back()->Setup(why, openError, stop)) {
            const std::string hint = openError ? names.AccessHint(i, openError) : std::string();
            report.pairs[i].error = why;
            if (!hint.empty()) report.pairs[i].error += "\n" + hint;
            report.setupFailed = true;
            report.interrupted = stop != 0;
            runs.clear();
            ApplyCriteria(report);
            return report;
        }
    }

    // The ports are open: links made only to open them go now, not at a clean end that a
    // killed run never reaches.
    names.Release();
    for (auto& r : runs)
        r->Listen();
    const auto settleEnd = Clock::now() + kSettle;
    while (Clock::now() < settleEnd && !stop)
        std::this_thread::sleep_for(kStep);
    for (auto& r : runs)
        r->Count();
    const auto t0 = Clock::now();

    std::vector<std::vector<std::vector<TIntervalReport>>> intervals(
        runs.size(), std::vector<std::vector<TIntervalReport>>(dirs.size()));
    std::vector<bool> errorShown(runs.size(), false);
    double intervalStart = 0;
    auto takeIntervals = [&](double end) {
        for (size_t p = 0; p < runs.size(); ++p)
            for (size_t d = 0; d < dirs.size(); ++d) {
                TIntervalTake take = runs[p]->Meter(dirs[d]).TakeInterval();
                TIntervalReport iv;
                iv.startS = intervalStart;
                iv.endS = end;
                iv.bytes = take.received;
                iv.rate = end > intervalStart ? take.received / (end - intervalStart) : 0;
                iv.faults = take.faults;
                if (take.latency.Count()) iv.latency = Summarise(take.latency);
                intervals[p][d].push_back(iv);
                line.Print(IntervalLine(static_cast<int>(p + 1), dirs[d], iv));
            }
        intervalStart = end;
    };
    auto showErrors = [&] {
        for (size_t p = 0; p < runs.size(); ++p)
            if (runs[p]->Failed() && !errorShown[p]) {
                errorShown[p] = true;
                line.Print("[" + std::to_string(p + 1) + "] error: " + runs[p]->Error());
            }
    };

    line.Print(IntervalHeader());
    double nextInterval = o.interval;
    auto nextProgress = t0;
    for (;;) {
        std::this_thread::sleep_for(kStep);
        const double elapsed = Seconds(Clock::now() - t0).count();
        showErrors();
        if (stop) {
            report.interrupted = true;
            break;
        }
        bool allFailed = true, allSent = true;
        for (auto& r : runs) {
            if (!r->Failed()) allFailed = false;
            if (!r->Failed() && !r->SendingDone()) allSent = false;
        }
        if (allFailed || (o.bytes > 0 && allSent) || (o.bytes == 0 && elapsed >= o.seconds)) break;
        if (elapsed >= nextInterval) {
            takeIntervals(nextInterval);
            nextInterval += o.interval;
        }
        if (out.terminal && Clock::now() >= nextProgress) {
            std::vector<TProgressItem> items;
            for (size_t p = 0; p < runs.size(); ++p)
                for (TCliDirection d : dirs) {
                    const TDirectionTotals t = runs[p]->Meter(d).Totals();
                    items.push_back(
                        {static_cast<int>(p + 1), d, t.lastSecond, t.received, t.counts.faults});
                }
            line.Progress(ProgressLine(elapsed, items, runs.size() > 1));
            nextProgress = Clock::now() + kProgressEvery;
        }
    }

    for (auto& r : runs)
        r->StopSending();
    // Drain what is still on its way through the bridges.
    const auto drainStart = Clock::now();
    auto quietSince = drainStart;
    uint64_t lastReceived = 0;
    for (;;) {
        bool caughtUp = true;
        uint64_t received = 0;
        for (auto& r : runs)
            for (TCliDirection d : dirs) {
                if (r->Failed()) continue;
                received += r->Meter(d).Totals().received;
                if (!r->Meter(d).CaughtUp()) caughtUp = false;
            }
        const auto now = Clock::now();
        if (received != lastReceived) quietSince = now;
        lastReceived = received;
        if (stop && !report.interrupted) {
            report.interrupted = true;
        }
        const auto most = report.interrupted ? std::chrono::seconds(1) : kDrainMost;
        if (caughtUp || now - drainStart >= most || now - quietSince >= kQuietEnd) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double end = Seconds(Clock::now() - t0).count();
    showErrors();
    if (end - intervalStart > 0.001) takeIntervals(end);
    for (auto& r : runs)
        r->Finish();
    line.Clear();

    report.durationS = end;
    const DCB dcb = RunnerDcb(o);
    for (size_t p = 0; p < runs.size(); ++p) {
        TPairReport& pr = report.pairs[p];
        pr.error = runs[p]->Error();
        for (size_t d = 0; d < dirs.size(); ++d) {
            const TDirectionTotals t = runs[p]->Meter(dirs[d]).Totals();
            TDirectionReport dr;
            dr.direction = dirs[d];
            dr.sent = t.sent;
            dr.received = t.received;
            dr.meanRate = t.mean;
            // Under a second of traffic has no one-second peak: the mean stands for it.
            dr.peakRate = t.peak > 0 ? t.peak : t.mean;
            dr.lineCeiling = LineCeiling(dcb);
            if (o.pace == TCliPace::Window)
                dr.paceCeiling =
                    dirs[d] == TCliDirection::TcpToSerial ? kTcpPaceCeiling : kSerialPaceCeiling;
            dr.lost = t.counts.lost;
            dr.corrupted = t.counts.corrupted;
            dr.repeated = t.counts.repeated;
            dr.faults = t.counts.faults;
            dr.restarts = t.counts.restarts;
            // Bytes that never fitted the pattern at all, or that followed a break and never
            // led back into it, are corrupted too.
            const uint64_t stray = t.counts.unlocked + t.counts.pending;
            if (stray) {
                dr.corrupted += stray;
                ++dr.faults;
            }
            dr.missingAtEnd = t.sent > t.reached ? t.sent - t.reached : 0;
            // What an interrupted run cut off on its way is not the bridge's fault.
            if (dr.missingAtEnd && !report.interrupted && pr.error.empty()) {
                dr.lost += dr.missingAtEnd;
                ++dr.faults;
            }
            if (t.latency.Count()) dr.latency = Summarise(t.latency);
            dr.intervals = std::move(intervals[p][d]);
            pr.directions.push_back(std::move(dr));
        }
    }
    ApplyCriteria(report);
    return report;
}
