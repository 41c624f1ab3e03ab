#include "traffic/side_measure.h"

void TSideMeasure::Opened(TTime now, uint32_t rx, uint32_t tx) {
    check_.Reset();
    faultTold_ = false;
    rx_.Restart(now, rx);
    tx_.Restart(now, tx);
    txStart_ = now;
}

void TSideMeasure::TxStarted(TTime now, uint32_t tx) {
    tx_.Restart(now, tx);
    txStart_ = now;
}

TTxRun TSideMeasure::TxStopped(TTime now, uint32_t tx) {
    tx_.Sample(now, tx);
    TTxRun run;
    run.seconds = std::chrono::duration<double>(now - txStart_).count();
    if (run.seconds < 0) run.seconds = 0;
    run.bytes = tx_.Total();
    run.rate = run.seconds > 0 ? static_cast<double>(run.bytes) / run.seconds : 0;
    return run;
}

void TSideMeasure::RxStarted(TTime now, uint32_t rx) {
    rx_.Restart(now, rx);
}

void TSideMeasure::Sample(TTime now, uint32_t rx, uint32_t tx) {
    rx_.Sample(now, rx);
    tx_.Sample(now, tx);
}

uint64_t TSideMeasure::FaultyBytes() const {
    const TStreamCounts c = check_.Counts();
    return c.lost + c.repeated + c.corrupted;
}

bool TSideMeasure::TakeFirstFault(TStreamFirstFault& fault) {
    if (faultTold_) return false;
    fault = check_.FirstFault();
    if (fault.kind == TStreamFault::None) return false;
    faultTold_ = true;
    return true;
}
