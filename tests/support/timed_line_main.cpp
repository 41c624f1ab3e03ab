// zt-timed-line: the timed null-modem as a program, in place of socat's untimed one, so that
// a bridge on one machine shows what a real serial line would carry.
//
//   zt-timed-line /dev/ttyV0 /dev/ttyV1 [--fifo BYTES]
//
// makes the two links, carries bytes between them at each port's own settings until SIGINT or
// SIGTERM, then removes the links and prints what each end received and lost to overruns.
#include "support/timed_line.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopped = 0;

void OnSignal(int) {
    stopped = 1;
}

int Usage() {
    std::fputs("Usage: zt-timed-line LINK_A LINK_B [--fifo BYTES]\n"
               "A null-modem between two pseudo-terminals that carries each byte in its\n"
               "character time at the sending port's settings, garbles what a port set to\n"
               "another rate or frame receives, and drops bytes a late reader has no room\n"
               "for (--fifo, 65536 by default; with RTS/CTS on both ports the sender waits).\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string links[2];
    int given = 0;
    zt::test::TimedLineOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--fifo" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(argv[++i], &end, 10);
            if (!end || *end || v == 0) return Usage();
            options.fifoBytes = static_cast<size_t>(v);
        } else if (!a.empty() && a[0] != '-' && given < 2) {
            links[given++] = a;
        } else {
            return Usage();
        }
    }
    if (given != 2) return Usage();

    zt::test::TimedLine line(options);
    if (!line.ok()) {
        std::fprintf(stderr, "zt-timed-line: %s\n", line.error().c_str());
        return 1;
    }
    const std::string targets[2] = {line.slaveA(), line.slaveB()};
    for (int i = 0; i < 2; ++i) {
        ::unlink(links[i].c_str());
        if (::symlink(targets[i].c_str(), links[i].c_str()) != 0) {
            std::perror(("zt-timed-line: " + links[i]).c_str());
            if (i == 1) ::unlink(links[0].c_str());
            return 1;
        }
    }
    std::printf("%s <-> %s, a timed line (%s, %s); Ctrl-C ends it\n", links[0].c_str(),
                links[1].c_str(), targets[0].c_str(), targets[1].c_str());
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!stopped)
        ::pause();
    line.stop();
    for (const std::string& l : links)
        ::unlink(l.c_str());
    for (int i = 0; i < 2; ++i)
        std::printf("%s received %llu bytes, %llu lost to overruns, %llu garbled\n",
                    links[i].c_str(), static_cast<unsigned long long>(line.carried(i)),
                    static_cast<unsigned long long>(line.overrun(i)),
                    static_cast<unsigned long long>(line.garbled(i)));
    return 0;
}
