// The program's one set of serial line settings and the state of its one serial port,
// with the routines that open, configure, write, read and close that port. Every port is a
// TComPort: the program's one port drives ComHandle, and any other user (a runner's pair,
// a test) makes a port of its own, so that all of them open, write and read the same way.
#pragma once

#include "platform/serial/port_io.h"
#include "platform/win32_api.h"

#include <cstdint>
#include <string>

extern std::string ComName;
extern int32_t DefaultBaudRate;
extern bool ComOpened;
extern HANDLE ComHandle;
extern int32_t ComInQueueSize;
extern int32_t ComOutQueueSize;
extern COMMTIMEOUTS ComTimeouts;
extern DCB ComDCB;

class TComPort {
public:
    // A port with a handle of its own.
    TComPort() : handle_(own_) {}
    // A port whose handle lives in the given variable (the serial module's ComHandle).
    explicit TComPort(HANDLE& handle) : handle_(handle) {}
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Opens path (with its "\\?\" prefix where one is wanted) for reading and writing
    // without sharing, and asks for the queue sizes; false when it did not open, with the
    // system's error left in GetLastError. A handle left from an earlier open is closed.
    // A reader that waits on the port itself asks for the Direct shape (see port_io.h).
    bool Open(const std::string& path, DWORD inQueue, DWORD outQueue,
              platform::PortShape shape = platform::PortShape::Queued);
    void Close();
    bool SetState(const DCB& dcb);
    bool SetTimeouts(const COMMTIMEOUTS& timeouts);
    // ClearCommError; error receives GetLastError() when it fails.
    bool Status(COMSTAT& stat, DWORD& error);
    // written receives the count of bytes the port took; only a whole write is true.
    bool Write(const void* buffer, DWORD count, DWORD& written);
    // Reads up to count bytes under the port's timeouts, waiting no longer than boundMs
    // where the read runs in the background.
    bool Read(void* buffer, DWORD count, DWORD& got, DWORD boundMs);

    // Waits until fewer than below bytes wait for the line, at most timeoutMs; false on
    // time-out (GetLastError() WAIT_TIMEOUT) or when the port has failed.
    bool WaitWritable(DWORD below, DWORD timeoutMs);

    HANDLE Handle() const { return handle_; }
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE own_ = INVALID_HANDLE_VALUE;
    HANDLE& handle_;
};

// The program's one port, on ComHandle.
TComPort& ComPort();

bool ComOpen(const std::string& name);
void ComClose();
bool ComSetState();
bool ComSetTimeouts();
// written, when given, receives the count of bytes the port took, so that a caller can
// count what really went out after a short write.
bool ComWrite(const void* buffer, int32_t count, DWORD* written = nullptr);
// Reads into buffer up to count bytes, as ReadFile on ComHandle does; got receives how many
// came. The serial timer asks for no more than the input queue holds, so it never waits.
bool ComRead(void* buffer, DWORD count, DWORD* got);
