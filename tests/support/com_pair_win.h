// The null-modem the fixture provides inside Wine: the port under test is COM5, its far end
// COM6. The far end is opened here directly, so that the serial module's one global port
// stays the port under test.
#pragma once

#include "platform/win32_api.h"

#include <string>

inline constexpr const char* kPortUnderTest = "COM5";
inline constexpr const char* kFarEndPath = "\\\\?\\COM6";

// The settings the window starts with, written by the same routine.
void UseStartupSettings();

// The far end; its reads return as soon as anything has come, or after a bounded wait.
class TFarEnd {
public:
    TFarEnd();
    ~TFarEnd();
    TFarEnd(const TFarEnd&) = delete;
    TFarEnd& operator=(const TFarEnd&) = delete;

    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Until count bytes have come or a wait ends with nothing.
    std::string Read(size_t count);
    bool Write(const std::string& bytes);
    // From here on reads return at once with whatever has come, possibly nothing; false
    // goes back to waiting (bounded) for the first byte.
    void ReturnAtOnce(bool atOnce = true);
    // Reads and drops whatever earlier traffic left on the line, until it stays quiet.
    void Flush();
    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_;
};

// A block of the given size whose bytes all differ from their neighbours.
std::string Pattern(size_t size, unsigned seed);

// Waits (bounded) until the port's input queue holds at least count bytes; answers the count.
DWORD WaitForInput(HANDLE port, DWORD count);
