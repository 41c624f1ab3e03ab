// The serial side's timer tick: one test block (or the rest of one) into the port while its
// transmit queue is nearly empty, then one read of what has come, on the serial module's
// one port (ComOpened, ComHandle) unless the caller hands in calls on a port of its own.
#pragma once

#include "platform/win32_api.h"
#include "traffic/test_block.h"
#include "traffic/tick_observer.h"

#include <cstdint>
#include <functional>

// The port calls the tick makes. The default goes to the serial module; tests put in a
// port that refuses or cuts writes where a real one cannot be made to.
class TComIo {
public:
    // Whether there is a port to tick; ComOpened for the serial module's one port.
    virtual bool Opened();
    // The port's status (ClearCommError); error receives GetLastError() when it fails.
    virtual bool Status(COMSTAT& stat, DWORD& error);
    // ComWrite; written receives the bytes the port took.
    virtual bool Write(const void* bytes, DWORD count, DWORD& written);
    // ComRead; got receives the bytes read.
    virtual bool Read(void* buffer, DWORD count, DWORD& got);

protected:
    ~TComIo() = default;
};
TComIo& DefaultComIo();

// True for the errors a port answers once its device has gone away.
bool ComErrorMeansGone(DWORD error);

struct TComSide {
    bool ComTestOn = false;
    uint32_t ComPattern = 0; // the stream word of the next block to be made
    // The values the blocks carry: plain in the window, secret in the runner.
    TPatternKey Key;
    uint32_t ComRxBytes = 0;
    uint32_t ComTxBytes = 0; // bytes the port took

    uint8_t* TxBlock = nullptr;  // TestBlockBytes
    uint8_t* RxBuffer = nullptr; // RxBufferBytes
    TOwedBlock Owed;
    // The most bytes the next write may offer: a caller that keeps the bytes in flight within
    // a window lowers it; the window's own ticks leave it.
    uint32_t Room = UINT32_MAX;
    bool PortLost = false;
    TTrafficObserver* Observer = nullptr;
    std::function<void(TTickNote)> Notify;
};

// A port has just been opened: counters and pattern from 0, nothing owed.
void ComSideOpened(TComSide& side);
// The test starts: the words begin again at 0, and the test is on.
void ComTestStart(TComSide& side);
// One tick; false when the port is closed and nothing was done.
bool ComTick(TComSide& side, TComIo& io = DefaultComIo());
