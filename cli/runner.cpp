#include "cli/runner.h"

#include "cli/drain_plan.h"
#include "cli/pair_run.h"
#include "platform/serial/port_names.h"
#include "report/direction_report.h"
#include "report/report_text.h"
#include "traffic/line_ceiling.h"
#include "traffic/test_block.h"
#include "traffic/units.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The bridge may open its serial side only when a client connects, and flush what waited
// there; nothing is sent until it has had this long.
constexpr auto kSettle = std::chrono::milliseconds(300);
constexpr auto kStep = std::chrono::milliseconds(20);
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
// After the last block the drain goes on while pattern bytes keep arriving, up to a bound set
// by what the line can carry (drain_plan.h), and ends sooner on a stall: 2 s with the stream
// not moving on. Only pattern bytes move it on, so a bridge that keeps sending junk cannot
// hold the end off. An interrupted run drains for at most a second, and what is still on its
// way is in flight.
constexpr auto kDrainLook = std::chrono::milliseconds(5);
// A loop step this much later than asked for means the runner itself was held (stopped by
// a signal, or starved): the intervals it spans were not observed.
constexpr auto kHeld = std::chrono::nanoseconds(UnwatchedNanos);

struct TTextOut {
    const TRunOutput& out;
    bool progressShown = false;
    void Clear() {
        if (progressShown) std::fputs("\r\x1b[K", out.text);
        progressShown = false;
    }
    void Print(const std::string& line) {
        if (out.quiet) return;
        Clear();
        // An error line carries a port's name or a host as typed.
        std::fputs((ShownMessage(line, "    ") + "\n").c_str(), out.text);
        std::fflush(out.text);
    }
    void Progress(const std::string& line) {
        if (!out.terminal) return;
        std::fputs(("\r\x1b[K" + line).c_str(), out.text);
        std::fflush(out.text);
        progressShown = true;
    }
};

// The pattern bytes placed at a direction's receiver: only these move it on. A sender that
// goes on handing bytes to a bridge that passes nothing, or only junk, has not.
uint64_t Placed(const TDirectionState& s) {
    return s.counts.inOrder - s.foreign;
}

// At the window's pace, the most its pacing of the side a direction leaves from can carry;
// nothing at full pace. A round trip is paced by the side it leaves from, as that direction is.
std::optional<double> PaceCeiling(const TRunOptions& o, TRunDirection d) {
    if (o.pace != TRunPace::Window) return std::nullopt;
    return LeavesFromTcp(d) ? TcpPaceCeiling : SerialPaceCeiling;
}

// What a direction should carry at least, when nothing is wrong: its line's ceiling, or the
// window's pacing of the side it leaves from where that is lower.
double ExpectedRate(const TRunOptions& o, const TLineSetup& line, TRunDirection d) {
    const std::optional<double> pace = PaceCeiling(o, d);
    return pace ? PacedRate(line.ceiling, *pace) : line.ceiling;
}

class TPairsRun {
public:
    TPairsRun(const TRunOptions& o, const std::atomic<int>& stop, const TRunOutput& out)
        : o_(o), line_(LineSetupOf(o)), stop_(stop), text_{out}, out_(out) {
        report_ = StartedReport(o, FormatUtc(std::chrono::system_clock::now()));
        for (const TRunPair& p : o.pairs)
            dirs_.push_back(PairDirections(o, p));
    }

    bool SetUp();
    // Readers on, and the bridge given time to settle.
    void Settle();
    // With the readers off, each pair's probe, the pairs at once, and the readers on again.
    void Probe();
    // --probe-only: the pairs close with nothing streamed.
    void EndProbeOnly();
    void Measure();
    void Drain();
    TRunReport Report();
    TRunReport SetUpFailure() {
        report_.setupFailed = true;
        runs_.clear();
        ApplyCriteria(report_);
        return report_;
    }

private:
    struct TTrack {
        std::vector<TIntervalReport> intervals;
        uint64_t faultsTold = 0; // fault events in the intervals so far
        TCrawlWatch motion{0};   // set for its line when the run starts
    };

    TTrack& Track(size_t pair, size_t dir) { return tracks_[pair][dir]; }
    void CheckInterrupt() {
        if (stop_ && !report_.interrupted) {
            report_.interrupted = true;
            report_.signal = stop_;
        }
    }
    void TakeIntervals(double end, bool observed);
    // A direction's summary at the run's end, with its intervals.
    TDirectionReport DirectionSummary(size_t p, size_t d, int64_t now);
    void ShowErrors();
    void ShowProgress(double elapsed);
    bool Stalled();

    const TRunOptions& o_;
    // Made once for the run (a sweep's step): every pair is set to this line.
    const TLineSetup line_;
    const std::atomic<int>& stop_;
    TTextOut text_;
    const TRunOutput& out_;
    std::vector<std::vector<TRunDirection>> dirs_; // by pair
    TRunReport report_;
    platform::TPortNames names_;
    // Every pair's sides are read on this one loop; it outlives the pairs that use it.
    platform::ReadyLoop readers_;
    // And every pair's pacing ticks run on this one.
    TPacingLoop pacing_;
    std::vector<std::unique_ptr<TPairRun>> runs_;
    std::vector<std::vector<TTrack>> tracks_;
    std::vector<std::vector<std::optional<TProbeResult>>> probes_; // by pair and direction
    std::vector<bool> errorShown_;
    Clock::time_point t0_;
    double intervalStart_ = 0;
    double end_ = 0;
    int64_t endNanos_ = 0;
    int64_t drainStartNanos_ = 0;
    bool cut_ = false; // the drain was cut short: what has not arrived is in flight
};

bool TPairsRun::SetUp() {
    // Refused before anything is opened: no device's claim can make such a step pass.
    if (!line_.barrier.empty()) {
        report_.pairs[0].error = line_.barrier;
        report_.settingsRefused = true;
        return false;
    }
    // Only pairs with a serial side have a port to plan; port[i] is pair i's place there.
    std::vector<std::string> typed;
    std::vector<size_t> port;
    for (const TRunPair& p : o_.pairs) {
        port.push_back(typed.size());
        if (p.HasSerial()) typed.push_back(p.serial);
    }
    std::string why;
    if (!typed.empty() && !names_.Prepare(typed, why)) {
        report_.pairs[0].error = why;
        return false;
    }
    for (size_t i = 0; i < o_.pairs.size(); ++i) {
        const bool serial = o_.pairs[i].HasSerial();
        runs_.push_back(std::make_unique<TPairRun>(
            o_, line_, o_.pairs[i], serial ? names_.OpenName(port[i]) : std::string(),
            serial ? names_.Device(port[i]) : std::string(), readers_, pacing_));
        TSetupFailure failure;
        if (!runs_.back()->Setup(failure, stop_)) {
            const std::string hint =
                failure.openError ? names_.AccessHint(port[i], failure.openError) : std::string();
            report_.pairs[i].error = failure.error;
            if (!hint.empty()) report_.pairs[i].error += "\n" + hint;
            report_.interrupted = stop_ != 0;
            report_.signal = stop_;
            report_.settingsRefused = failure.refused;
            report_.deviceFault = failure.deviceFault;
            return false;
        }
    }
    // The ports are open: links made only to open them go now, not at a clean end that a
    // killed run never reaches.
    names_.Release();
    for (size_t i = 0; i < runs_.size(); ++i) {
        tracks_.emplace_back(dirs_[i].size());
        for (size_t d = 0; d < dirs_[i].size(); ++d) {
            const double rate = ExpectedRate(o_, line_, dirs_[i][d]);
            tracks_[i][d].motion = TCrawlWatch(rate);
            runs_[i]->Meter(dirs_[i][d]).ExpectRate(rate);
            runs_[i]->Meter(dirs_[i][d]).LineRate(line_.ceiling);
        }
    }
    errorShown_.assign(runs_.size(), false);
    return true;
}

void TPairsRun::TakeIntervals(double end, bool observed) {
    const int64_t now = MonoNanos();
    for (size_t p = 0; p < runs_.size(); ++p)
        for (size_t d = 0; d < dirs_[p].size(); ++d) {
            TDirectionMeasure& m = runs_[p]->Meter(dirs_[p][d]);
            TIntervalTake take = m.TakeInterval();
            TTrack& track = Track(p, d);
            TIntervalReport iv;
            iv.observed = observed;
            iv.startS = intervalStart_;
            iv.endS = end;
            iv.bytes = take.received;
            // Only pattern bytes are throughput; junk is counted as faults instead.
            iv.rate = end > intervalStart_ ? take.inOrder / (end - intervalStart_) : 0;
            const uint64_t events = m.Judge(now, TJudgeMoment::Live).faultEvents;
            iv.faults = events > track.faultsTold ? events - track.faultsTold : 0;
            track.faultsTold += iv.faults;
            if (take.latency.Count()) iv.latency = LatencySummaryOf(take.latency);
            if (take.bridgeLatency.Count()) iv.bridgeLatency = LatencySummaryOf(take.bridgeLatency);
            track.intervals.push_back(iv);
            text_.Print(IntervalLine(static_cast<int>(p + 1), dirs_[p][d], iv));
        }
    intervalStart_ = end;
}

void TPairsRun::ShowErrors() {
    for (size_t p = 0; p < runs_.size(); ++p)
        if (runs_[p]->Failed() && !errorShown_[p]) {
            errorShown_[p] = true;
            text_.Print("[" + std::to_string(p + 1) + "] error: " + runs_[p]->Error());
        }
}

void TPairsRun::ShowProgress(double elapsed) {
    const int64_t now = MonoNanos();
    std::vector<TProgressItem> items;
    for (size_t p = 0; p < runs_.size(); ++p)
        for (TRunDirection d : dirs_[p]) {
            const TDirectionMeasure& m = runs_[p]->Meter(d);
            const TDirectionTotals t = m.Totals(now);
            items.push_back({static_cast<int>(p + 1), d, t.lastSecond, t.received,
                             JudgeDirection(t.state, TJudgeMoment::Live).faultEvents});
        }
    text_.Progress(ProgressLine(elapsed, items, runs_.size() > 1));
}

bool TPairsRun::Stalled() {
    if (o_.bytes == 0) return false;
    const int64_t nanos = MonoNanos();
    bool allStopped = true;
    for (size_t p = 0; p < runs_.size(); ++p) {
        if (runs_[p]->Failed()) continue;
        bool moving = false;
        uint64_t crawled = 0, least = 0;
        for (size_t d = 0; d < dirs_[p].size(); ++d) {
            TTrack& track = Track(p, d);
            TDirectionMeasure& m = runs_[p]->Meter(dirs_[p][d]);
            const bool done = runs_[p]->SendingDone() && m.CaughtUp();
            if (track.motion.Moving(Placed(m.Totals(nanos).state), nanos) || done) {
                moving = true;
            } else if (track.motion.moved() >= crawled) {
                crawled = track.motion.moved();
                least = track.motion.Least();
            }
        }
        const std::string span = SecondsText(double(CrawlSpanNanos) / 1e9);
        if (moving)
            allStopped = false;
        else if (crawled == 0)
            runs_[p]->Fail("stalled: no pattern byte came through the bridge for " + span);
        else
            runs_[p]->Fail("stalled: only " + SizeText(crawled) +
                           " of the pattern came through the bridge in " + span +
                           ", less than the " + SizeText(least) +
                           " a tenth of the line's pace would carry");
    }
    return allStopped;
}

void TPairsRun::Settle() {
    t0_ = Clock::now();
    for (auto& r : runs_)
        r->Listen();
    const auto settleEnd = Clock::now() + kSettle;
    while (Clock::now() < settleEnd && !stop_)
        std::this_thread::sleep_for(kStep);
}

void TPairsRun::Probe() {
    probes_.assign(runs_.size(), {});
    std::vector<std::thread> threads;
    for (size_t p = 0; p < runs_.size(); ++p) {
        probes_[p].resize(dirs_[p].size());
        runs_[p]->Unlisten();
        // Each pair's directions one after the other, so that a message has the line and the
        // bridge to itself; pairs are apart, so they go at once.
        threads.emplace_back([this, p] {
            const TProbePlan plan =
                ProbePlanOf(o_, line_.ceiling, static_cast<int>(dirs_[p].size()));
            for (size_t d = 0; d < dirs_[p].size() && !stop_; ++d)
                probes_[p][d] = runs_[p]->Probe(dirs_[p][d], plan, stop_);
        });
    }
    for (std::thread& t : threads)
        t.join();
    bool failed = false;
    for (size_t p = 0; p < runs_.size(); ++p) {
        for (size_t d = 0; d < dirs_[p].size(); ++d) {
            if (!probes_[p][d]) continue;
            failed = failed || !probes_[p][d]->failure.empty();
            const std::string name = std::string(DirectionArrow(dirs_[p][d]));
            for (const std::string& line : ProbeLines(*probes_[p][d]))
                text_.Print("[" + std::to_string(p + 1) + "] probe " + name + ": " + line);
        }
        if (!o_.probeOnly) runs_[p]->Listen();
    }
    // A message that did not arrive whole may still be on its way: the readers drop it while
    // the bridge settles again, so that it does not count against the stream.
    if (failed && !o_.probeOnly) {
        const auto settleEnd = Clock::now() + kSettle;
        while (Clock::now() < settleEnd && !stop_)
            std::this_thread::sleep_for(kStep);
    }
    CheckInterrupt();
}

void TPairsRun::EndProbeOnly() {
    endNanos_ = MonoNanos();
    end_ = Seconds(Clock::now() - t0_).count();
    for (auto& r : runs_)
        r->Finish();
}

void TPairsRun::Measure() {
    for (auto& r : runs_)
        r->Count();
    t0_ = Clock::now();

    text_.Print(IntervalHeader());
    double nextInterval = o_.interval;
    auto nextProgress = t0_;
    auto lastStep = t0_;
    for (;;) {
        std::this_thread::sleep_for(kStep);
        const auto now = Clock::now();
        const double elapsed = Seconds(now - t0_).count();
        // Intervals the runner slept through were not watched: they say so, and what was
        // read after it woke belongs to the interval it woke in.
        if (now - lastStep > kHeld && elapsed >= nextInterval) {
            while (nextInterval + o_.interval <= elapsed)
                nextInterval += o_.interval;
            TakeIntervals(Seconds(Clock::now() - t0_).count(), false);
            nextInterval += o_.interval;
        }
        lastStep = now;
        const int64_t nowNanos = MonoNanos();
        for (size_t p = 0; p < runs_.size(); ++p)
            for (TRunDirection d : dirs_[p])
                runs_[p]->Meter(d).Watch(nowNanos);
        for (auto& r : runs_)
            r->SteerWindows(nowNanos);
        ShowErrors();
        CheckInterrupt();
        if (report_.interrupted) break;
        bool allFailed = true, allSent = true;
        for (auto& r : runs_) {
            if (!r->Failed()) allFailed = false;
            if (!r->Failed() && !r->SendingDone()) allSent = false;
        }
        if (allFailed || (o_.bytes > 0 && allSent) || (o_.bytes == 0 && elapsed >= o_.seconds))
            break;
        if (Stalled()) break;
        // An interval ends when its bytes are taken, a loop step after it was due: its rate is
        // over the span those bytes came in, not over the span it was due to have.
        if (elapsed >= nextInterval) {
            TakeIntervals(Seconds(Clock::now() - t0_).count(), true);
            nextInterval += o_.interval;
        }
        if (out_.terminal && now >= nextProgress) {
            ShowProgress(elapsed);
            nextProgress = now + kProgressEvery;
        }
    }
}

void TPairsRun::Drain() {
    for (auto& r : runs_)
        r->StopSending();
    drainStartNanos_ = MonoNanos();
    // What each direction still has on its way sets how long the drain may wait for it.
    std::vector<TDrainLeg> legs;
    uint64_t onTheirWay = 0;
    for (size_t p = 0; p < runs_.size(); ++p)
        for (TRunDirection d : dirs_[p]) {
            if (runs_[p]->Failed()) continue;
            const uint64_t inFlight = runs_[p]->Meter(d).Totals(drainStartNanos_).state.outstanding;
            legs.push_back({inFlight, line_.ceiling, runs_[p]->WindowBytes(d)});
        }
    TDrainPlan plan(legs, drainStartNanos_);
    TDrainEnd end = TDrainEnd::None;
    for (;;) {
        bool caughtUp = true;
        uint64_t placed = 0;
        onTheirWay = 0;
        const int64_t nanos = MonoNanos();
        for (size_t p = 0; p < runs_.size(); ++p)
            for (TRunDirection d : dirs_[p]) {
                TPairRun& r = *runs_[p];
                if (r.Failed()) continue;
                const TDirectionState st = r.Meter(d).Totals(nanos).state;
                placed += Placed(st);
                onTheirWay += st.outstanding;
                if (!r.Meter(d).CaughtUp()) caughtUp = false;
            }
        CheckInterrupt();
        end = plan.Step(nanos, placed, caughtUp, report_.interrupted);
        if (end != TDrainEnd::None) break;
        std::this_thread::sleep_for(kDrainLook);
    }
    cut_ = end == TDrainEnd::Cut;
    endNanos_ = MonoNanos();
    end_ = Seconds(Clock::now() - t0_).count();
    ShowErrors();
    // Nothing is read from here on, so a byte that still trickles in cannot reach the summary
    // without the last interval.
    for (auto& r : runs_)
        r->Finish();
    if (end_ - intervalStart_ > 0.001) TakeIntervals(end_, true);
    // They have had all the time their line could need, and more.
    if (end == TDrainEnd::Bound)
        text_.Print("the drain ended at its bound, " +
                    SecondsText(double(plan.BoundNanos()) / 1e9) + ", with " +
                    SizeText(onTheirWay) +
                    " still on their way, far slower than the line: they count as never arrived");
    text_.Clear();
}

TRunReport TPairsRun::Report() {
    report_.durationS = end_;
    const int64_t now = MonoNanos();
    for (size_t p = 0; p < runs_.size(); ++p) {
        TPairReport& pr = report_.pairs[p];
        pr.error = runs_[p]->Error();
        runs_[p]->ReportDevice(pr);
        for (size_t d = 0; d < dirs_[p].size(); ++d) {
            if (o_.probeOnly) {
                // Nothing streamed: the direction has its probe alone, and no rate.
                TDirectionReport dr;
                dr.direction = dirs_[p][d];
                dr.rateMeasured = false;
                dr.lineCeiling = line_.ceiling;
                pr.directions.push_back(dr);
            } else {
                pr.directions.push_back(DirectionSummary(p, d, now));
            }
            if (p < probes_.size()) pr.directions.back().probe = probes_[p][d];
        }
    }
    ApplyCriteria(report_);
    return report_;
}

TDirectionReport TPairsRun::DirectionSummary(size_t p, size_t d, int64_t now) {
    const TRunDirection dir = dirs_[p][d];
    const TPairRun& run = *runs_[p];
    const TDirectionMeasure& meter = run.Meter(dir);
    const TDirectionTotals t = meter.Totals(now);
    // Cut short, a direction still moving during the drain has its rest in flight; one that
    // stood still the whole drain has stalled, and its rest is missing.
    const bool moving = cut_ && t.state.waitedNanos < endNanos_ - drainStartNanos_;
    TDirectionReport dr =
        DirectionReportOf(dir, t, moving ? TJudgeMoment::Cut : TJudgeMoment::Final, line_.ceiling,
                          PaceCeiling(o_, dir));
    // The runner knows when sending began and when the run ended: its mean is over that span,
    // not from the first byte received to the last.
    const int64_t start = run.CountNanos();
    const double mean = meter.MeanOver(start, endNanos_);
    dr.measuringS = double(endNanos_ - start) / 1e9;
    dr.rateMeasured = mean >= 0;
    dr.meanRate = dr.rateMeasured ? mean : 0;
    dr.fasterThanLine = dr.rateMeasured && FasterThanLine(dr.meanRate, line_.ceiling);
    dr.windowBytes = run.WindowBytes(dir);
    dr.windowSizing = run.WindowSizing(dir);
    dr.windowHeld = run.HeldShare(dir, endNanos_);
    dr.latencyAfterRest = run.TimedAfterRest(dir);
    if (dr.missingAtEnd > 0 && drainStartNanos_ > start) {
        const int64_t drained = std::max<int64_t>(0, now - drainStartNanos_);
        dr.stoppedS = double(std::max<int64_t>(0, t.state.waitedNanos - drained)) / 1e9;
        dr.sendingS = double(drainStartNanos_ - start) / 1e9;
    }
    TTrack& track = Track(p, d);
    // The last interval takes what only the final count shows (bytes that never arrived), so
    // the intervals add up to the summary.
    if (!track.intervals.empty() && dr.faults > track.faultsTold)
        track.intervals.back().faults += dr.faults - track.faultsTold;
    dr.intervals = std::move(track.intervals);
    dr.peakRate = t.peak;
    SettlePeak(dr);
    return dr;
}

} // namespace

TRunReport RunPairs(const TRunOptions& o, const std::atomic<int>& stop, const TRunOutput& out) {
    TPairsRun run(o, stop, out);
    if (!run.SetUp()) return run.SetUpFailure();
    run.Settle();
    if (o.probe || o.probeOnly) run.Probe();
    if (o.probeOnly) {
        run.EndProbeOnly();
        return run.Report();
    }
    run.Measure();
    run.Drain();
    return run.Report();
}
