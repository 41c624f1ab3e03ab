/*
 * Runs the TCP side's tick: a send step, then a receive step. TOwedBlock carries an unfinished
 * block from one tick to the next, so a partial send resumes where it stopped. Sending needs the
 * flag and credit that TcpTestStart sets; receiving goes on without a test.
 */
#include "traffic/tcp_tick.h"

#include "net/TcpClient.h"

#include <algorithm>

void TcpTestStart(TTcpSide& side) {
    side.TcpPattern = 0;
    side.TcpSendCredits = 1;
    // The rest of an earlier block would otherwise go out ahead of word 0.
    side.Owed.Drop();
    side.TcpTestOn = true;
}

bool TcpWritable(TTcpClient& client, int timeoutMs) {
    bool writable = false;
    bool exceptional = false;
    if (!client.Poll(nullptr, &writable, &exceptional, timeoutMs)) return false;
    return writable && !exceptional;
}

bool TcpTick(TTcpSide& side, TTcpClient& client) {
    if (!side.TcpConnected) return false;
    TcpSendStep(side, client);
    TcpReceiveStep(side, client);
    return true;
}

void TcpSendStep(TTcpSide& side, TTcpClient& client) {
    // The client's notifications run inside its calls and may end the link and the test
    // under this tick; the tick goes on with what it started, as the window always has.
    if (side.TcpTestOn && side.TcpSendCredits != 0 && side.Room > 0 &&
        (side.Writable ? side.Writable() : TcpWritable(client, 0))) {
        --side.TcpSendCredits;
        uint8_t* bytes = side.Owed.Next(side.TxBlock, side.TcpPattern, side.Key);
        // Next has refilled Rest if it was 0. With Rest 8192 and Room 3000, 3000 bytes are
        // offered; once taken, 5192 stay owed.
        const int offered = static_cast<int>(std::min(side.Owed.Rest, side.Room));
        const int64_t before = MonoNanos();
        if (side.Observer)
            side.Observer->Offering({side.Owed.First, side.Owed.Offset,
                                     static_cast<uint32_t>(offered), before, before});
        const int sent = side.Send ? side.Send(bytes, offered) : client.SendBuf(bytes, offered, 0);
        if (sent > 0) {
            if (side.Observer)
                side.Observer->Taken({side.Owed.First, side.Owed.Offset,
                                      static_cast<uint32_t>(sent), MonoNanos(), before});
            // Moves Offset on, so the observer's report has to come first.
            side.Owed.Taken(static_cast<uint32_t>(sent));
        }
        // Also holds for -1 from Send, which leaves the same bytes owed.
        if (sent != offered && side.Notify) side.Notify(TTickNote::SendBufError);
    }
}

void TcpReceiveStep(TTcpSide& side, TTcpClient& client) {
    if (client.WaitReadable(0)) {
        const int got = client.RecvBuf(side.RxBuffer, RxBufferBytes, 0);
        if (got > 0 && side.Observer)
            side.Observer->Received(side.RxBuffer, static_cast<uint32_t>(got));
    }
}
