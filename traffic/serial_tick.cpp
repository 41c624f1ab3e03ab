#include "traffic/serial_tick.h"

#include "serial/ComPort.h"

#include <algorithm>

bool TComIo::Opened() {
    return ComOpened;
}

bool TComIo::Status(COMSTAT& stat, DWORD& error) {
    return ComPort().Status(stat, error);
}

bool TComIo::Write(const void* bytes, DWORD count, DWORD& written) {
    return ComWrite(bytes, static_cast<int32_t>(count), &written);
}

bool TComIo::Read(void* buffer, DWORD count, DWORD& got) {
    return ComRead(buffer, count, &got);
}

namespace {
class TModuleIo final : public TComIo {};
} // namespace

TComIo& DefaultComIo() {
    static TModuleIo io;
    return io;
}

bool ComErrorMeansGone(DWORD error) {
    // Windows' USB serial drivers answer a removed device with any of the first three;
    // Wine maps a pty's EIO after a hang-up to the general failure.
    switch (error) {
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
        return true;
    default:
        return false;
    }
}

void ComSideOpened(TComSide& side) {
    side.ComRxBytes = 0;
    side.ComTxBytes = 0;
    side.ComPattern = 0;
    side.Owed.Drop();
    side.PortLost = false;
}

void ComTestStart(TComSide& side) {
    side.ComPattern = 0;
    side.Owed.Drop();
    side.ComTestOn = true;
}

bool ComTick(TComSide& side, TComIo& io) {
    if (!io.Opened()) return false;
    COMSTAT stat{};
    DWORD error = 0;
    // Without the queue counts there is nothing to decide on: an unplugged adapter fails
    // here on every tick, and the tick then neither writes nor reads, and says so once.
    if (!io.Status(stat, error)) {
        if (!side.PortLost && ComErrorMeansGone(error)) {
            side.PortLost = true;
            if (side.Notify) side.Notify(TTickNote::PortLost);
        }
        return true;
    }
    side.PortLost = false;

    if (side.ComTestOn && stat.cbOutQue < ComTxQueueThreshold) {
        const uint8_t* bytes = side.Owed.Next(side.TxBlock, side.ComPattern, side.Key);
        const uint32_t offered = std::min(side.Owed.Rest, side.Room);
        if (offered > 0) {
            const int64_t before = MonoNanos();
            if (side.Observer)
                side.Observer->Offering(
                    {side.Owed.First, side.Owed.Offset, offered, before, before});
            DWORD written = 0;
            io.Write(bytes, offered, written);
            written = std::min<DWORD>(written, offered);
            side.ComTxBytes += written;
            if (written > 0 && side.Observer)
                side.Observer->Taken(
                    {side.Owed.First, side.Owed.Offset, written, MonoNanos(), before});
            side.Owed.Taken(written);
        }
    }

    if (stat.cbInQue > 0) {
        // Asking for no more than is queued keeps the read from waiting on the line,
        // whatever read timeouts the port holds.
        const DWORD want = std::min<DWORD>(stat.cbInQue, RxBufferBytes);
        DWORD got = 0;
        if (io.Read(side.RxBuffer, want, got)) {
            side.ComRxBytes += got;
            if (got > 0 && side.Observer) side.Observer->Received(side.RxBuffer, got);
        }
    }
    return true;
}
