// The TCP side's timer tick: while the test runs, one send per tick of a test block (or of
// the rest of one that a send took only in part) when the socket is writable, then one
// receive of what has come.
#pragma once

#include "traffic/test_block.h"
#include "traffic/tick_observer.h"

#include <cstdint>
#include <functional>

class TTcpClient;

struct TTcpSide {
    bool TcpConnected = false;
    bool TcpTestOn = false;
    uint32_t TcpPattern = 0; // the stream word of the next block to be made
    // The values the blocks carry: plain in the window, secret in the runner.
    TPatternKey Key;
    // Blocks the send step may send. TcpTestStart sets 1 and the step spends one per send;
    // the one given back is not the tick's to give: the client's send notification (the
    // window's TcpClientSend, the runner's OnSend), which SendBuf fires before any byte goes
    // out, adds 1. So while the link takes every send the count is 1 after each tick and
    // never holds a block back; a client without that notification sends once per start.
    int32_t TcpSendCredits = 0;

    uint8_t* TxBlock = nullptr;  // TestBlockBytes
    uint8_t* RxBuffer = nullptr; // RxBufferBytes
    TOwedBlock Owed;
    // The most bytes the next send may offer: a caller that keeps the bytes in flight within
    // a window lowers it; the window's own ticks leave it.
    uint32_t Room = UINT32_MAX;
    TTrafficObserver* Observer = nullptr;
    std::function<void(TTickNote)> Notify;
    // The send step's writability test, asked with no wait and only when the test runs and
    // a credit is left (the window's WaitUntil); unset, TcpWritable on the client.
    std::function<bool()> Writable;
    // The send step's send, for a link that frames the payload (Telnet escaping); gives the
    // bytes taken, or -1. Unset, SendBuf on the client.
    std::function<int(const uint8_t* bytes, int size)> Send;
};

// The test starts: words from 0, one send credit, nothing owed, and the test is on.
void TcpTestStart(TTcpSide& side);
// Writable and no exceptional condition, waiting at most timeoutMs; false without a socket.
bool TcpWritable(TTcpClient& client, int timeoutMs);
// One tick; false when the link is down and nothing was done.
bool TcpTick(TTcpSide& side, TTcpClient& client);
// The tick's two steps, for a caller that receives on a thread of its own: the send step
// (one block, or the rest of one, when the test runs and the socket is writable) and the
// receive step (one receive of what has come).
void TcpSendStep(TTcpSide& side, TTcpClient& client);
void TcpReceiveStep(TTcpSide& side, TTcpClient& client);
