#include "platform/process/process_guard.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<int>* gStop = nullptr;

extern "C" void OnStopSignal(int sig) {
    if (gStop->load() && sig != SIGPIPE) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    if (!gStop->load()) gStop->store(sig);
}

} // namespace

unsigned OpenClosedStandardStreams() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        closed |= 1u << fd;
        // open() answers the lowest free number, which is this one.
        const int n = ::open("/dev/null", O_RDWR);
        if (n >= 0 && n != fd) {
            ::dup2(n, fd);
            ::close(n);
        }
    }
    return closed;
}

void CatchStopSignals(std::atomic<int>& stop) {
    gStop = &stop;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // Interrupted calls go on; every wait of the run looks at the flag in short slices.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        ::sigaction(sig, &sa, nullptr);
}

} // namespace platform
