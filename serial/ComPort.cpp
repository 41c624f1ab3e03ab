#include "serial/ComPort.h"

#include "platform/serial/port_io.h"

std::string ComName = "COM1";
int32_t DefaultBaudRate = 1000000;
bool ComOpened = false;
HANDLE ComHandle = INVALID_HANDLE_VALUE;
int32_t ComInQueueSize = 65536;
int32_t ComOutQueueSize = 65536;
COMMTIMEOUTS ComTimeouts = {};
DCB ComDCB = {};

namespace {

// ComWrite's caller writes 8192-byte blocks while fewer than 4096 bytes wait for the line,
// so a transmit queue must hold 4095 + 8192 bytes for a write never to wait, whatever
// queue sizes the settings ask for. Set before any port can be opened.
constexpr DWORD kQueueFloor = 16384;
[[maybe_unused]] const bool QueueFloorSet = (platform::SetCommQueueFloor(kQueueFloor), true);

// A read asks for no more than the input queue holds and so is done at once; the bound only
// guards against a driver whose count runs ahead of what it can hand over.
constexpr DWORD kReadBoundMs = 20;

} // namespace

TComPort::~TComPort() {
    // The program's one port is left to the system at exit, as it always was.
    if (&handle_ == &own_) Close();
}

bool TComPort::Open(const std::string& path, DWORD inQueue, DWORD outQueue,
                    platform::PortShape shape) {
    // Also releases a handle that an earlier open left behind when the driver refused
    // the settings.
    if (handle_ != INVALID_HANDLE_VALUE) Close();
    handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          platform::PortOpenAttributesFor(shape), nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    // Queue sizes are only a recommendation to the driver; a refusal does not fail the open.
    SetupComm(handle_, inQueue, outQueue);
    return true;
}

void TComPort::Close() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    platform::PortEndIo(h);
    CloseHandle(h);
}

bool TComPort::SetState(const DCB& dcb) {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    // The Win32 call takes a pointer to a record it only reads.
    return SetCommState(handle_, const_cast<DCB*>(&dcb)) != FALSE;
}

bool TComPort::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    return SetCommTimeouts(handle_, const_cast<COMMTIMEOUTS*>(&timeouts)) != FALSE;
}

bool TComPort::Status(COMSTAT& stat, DWORD& error) {
    DWORD flags = 0;
    if (ClearCommError(handle_, &flags, &stat)) return true;
    error = GetLastError();
    return false;
}

// A short or refused write leaves the port's error state set; it is cleared here, so that
// the next write is not refused for it. Only the count decides, not the call's result.
bool TComPort::Write(const void* buffer, DWORD count, DWORD& written) {
    written = 0;
    if (handle_ == INVALID_HANDLE_VALUE || buffer == nullptr || count == 0) return false;
    platform::PortWrite(handle_, buffer, count, &written);
    if (written == count) return true;
    DWORD errors = 0;
    ClearCommError(handle_, &errors, nullptr);
    return false;
}

bool TComPort::Read(void* buffer, DWORD count, DWORD& got, DWORD boundMs) {
    return platform::PortRead(handle_, buffer, count, &got, boundMs) != FALSE;
}

bool TComPort::WaitWritable(DWORD below, DWORD timeoutMs) {
    if (handle_ == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return platform::PortWaitWritable(handle_, below, timeoutMs) != FALSE;
}

TComPort& ComPort() {
    static TComPort port(ComHandle);
    return port;
}

bool ComOpen(const std::string& name) {
    ComOpened = false;
    if (!ComPort().Open("\\\\?\\" + name, static_cast<DWORD>(ComInQueueSize),
                        static_cast<DWORD>(ComOutQueueSize)))
        return false;
    if (!ComSetState()) return false;
    ComOpened = true;
    return true;
}

void ComClose() {
    ComPort().Close();
    ComOpened = false;
}

bool ComSetState() {
    return ComPort().SetState(ComDCB);
}

bool ComSetTimeouts() {
    return ComPort().SetTimeouts(ComTimeouts);
}

bool ComWrite(const void* buffer, int32_t count, DWORD* written) {
    DWORD local = 0;
    return ComPort().Write(buffer, static_cast<DWORD>(count), written ? *written : local);
}

bool ComRead(void* buffer, DWORD count, DWORD* got) {
    DWORD local = 0;
    return ComPort().Read(buffer, count, got ? *got : local, kReadBoundMs);
}
