#include "platform/process/process_guard.h"

#include <csignal>

namespace platform {

namespace {

std::atomic<int>* gStop = nullptr;

extern "C" void OnStopSignal(int sig) {
    if (gStop->load()) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    gStop->store(sig);
    // The C runtime resets a handler to the default before it calls it.
    std::signal(sig, OnStopSignal);
}

} // namespace

// A console program's missing handles are not reused by the files it opens.
unsigned OpenClosedStandardStreams() {
    return 0;
}

void CatchStopSignals(std::atomic<int>& stop) {
    gStop = &stop;
    for (int sig : {SIGINT, SIGTERM, SIGBREAK})
        std::signal(sig, OnStopSignal);
}

} // namespace platform
