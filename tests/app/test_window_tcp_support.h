// Helpers for driving the window's TCP side against loopback peers: reading while the
// window's timers keep running.
#pragma once

#include "support/loopback_peer.h"

#include <QCoreApplication>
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
        platform::TReadiness wanted{true, false, false}, ready;
        if (platform::SocketWait(peer.Handle(), wanted, ready, 2) <= 0) continue;
        const size_t want = std::min(sizeof buf, count - got.size());
        const int n = platform::SocketRecv(peer.Handle(), buf, static_cast<int>(want), 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}
