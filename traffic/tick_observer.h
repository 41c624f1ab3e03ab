// What the two ticks hand to whoever watches the traffic (a stream checker, a latency
// meter) and what they tell their caller. Both are called inside the tick, on the thread that
// runs it: the window's thread in the window, a pacing or sender thread in the runner, while
// its readers call Received from threads of their own. They must not block.
#pragma once

#include <cstdint>

// Bytes of a test block that the port or the socket has just taken.
struct TTxTaken {
    uint32_t First;    // the pattern value of the block's word 0
    uint32_t Offset;   // where in the block the bytes taken begin
    uint32_t Bytes;    // how many were taken (offered, for Offering)
    int64_t MonoNanos; // steady clock, when the call that took them returned
    // Steady clock before that call began: a byte may arrive before the call returns.
    int64_t StartNanos;
};

class TTrafficObserver {
public:
    virtual void Received(const uint8_t* data, uint32_t count) = 0;
    // Bytes are about to be offered to the port or the socket; Taken follows with what it took.
    virtual void Offering(const TTxTaken&) {}
    virtual void Taken(const TTxTaken& taken) = 0;

protected:
    ~TTrafficObserver() = default;
};

// Events a tick reports to the window, which words them in its log and status bar.
enum class TTickNote {
    SendBufError, // a TCP send took less than it was offered
    PortLost,     // the serial port has gone (device removed); once per loss
};

int64_t MonoNanos();
