// Helpers for driving the window's TCP side against loopback peers: reading while the
// window's timers keep running, checking the test pattern, and counting open descriptors.
#pragma once

#include "net/LoopbackPeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <string>

// The window sends from this thread's timer, so a blocking read here would starve it.
inline std::string ReadPumping(TPeer& peer, size_t count, int patienceMs = kPatienceMs) {
    std::string got;
    char buf[65536];
    QElapsedTimer t;
    t.start();
    while (got.size() < count && t.elapsed() < patienceMs) {
        QCoreApplication::processEvents();
        zt_net::TReadiness wanted{true, false, false}, ready;
        if (zt_net::SocketWait(peer.Handle(), wanted, ready, 2) <= 0) continue;
        const size_t want = std::min(sizeof buf, count - got.size());
        const int n = zt_net::SocketRecv(peer.Handle(), buf, static_cast<int>(want), 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Sockets the client leaks or closes show up here, whatever the log says.
inline int OpenDescriptors() {
    return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}
