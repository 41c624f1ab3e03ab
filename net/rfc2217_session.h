// A Telnet client with the COM-PORT-OPTION over a connected TTcpClient: negotiates binary
// transmission both ways and the option, sets the device's UART from a DCB and checks every
// answer, purges, then carries payload escaped one way and un-escaped the other.
// Negotiate, Configure, Purge and Receive read the socket, so one thread at a time calls them;
// Send and Flush may run on another thread meanwhile.
#pragma once

#include "net/TcpClient.h"
#include "net/rfc2217.h"
#include "net/telnet_codec.h"
#include "net/telnet_options.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zt_net {

struct TRfc2217Config {
    // How long the device has for each step's answers; a device that speaks the option answers
    // within milliseconds, one that does not never answers at all.
    int AnswerTimeoutMs = 3000;
    // Also set DTR and RTS as the DCB has them.
    bool ModemLines = false;
    uint8_t LineStateMask = rfc2217::kLineErrors;
    // Every modem line and its change, the device's own default.
    uint8_t ModemStateMask = 0xFF;
};

class TRfc2217Session {
public:
    explicit TRfc2217Session(TTcpClient& client, TRfc2217Config config = {});

    // Each gives false with one line in Error() naming what was asked and what came back.
    bool Negotiate();
    bool Configure(const DCB& dcb);
    bool Purge(uint8_t which = rfc2217::kPurgeBoth);
    bool Start(const DCB& dcb) { return Negotiate() && Configure(dcb) && Purge(); }
    const std::string& Error() const { return error_; }

    // Takes all of the payload (escaped into the send queue) once the queue has gone out, else
    // nothing; -1 when the socket failed. What the socket did not take at once goes with the
    // next call or Flush.
    int Send(const void* data, int size);
    // Sends queued bytes until none are left or the time runs out; false when bytes remain.
    bool Flush(int timeoutMs);
    size_t Queued() const;

    // Reads the socket once (call it when it is readable) and gives the payload in it, at most
    // size bytes; 0 when only Telnet was read or the device closed (Closed()), -1 on failure.
    int Receive(void* buf, int size);
    bool Closed() const { return closed_; }

    // NOTIFY-LINESTATE, NOTIFY-MODEMSTATE and FLOWCONTROL-SUSPEND/RESUME, as they come; called
    // on the thread that reads.
    std::function<void(const rfc2217::TComPortMessage&)> OnNotice;
    uint64_t LineStateNotices() const { return lineNotices_; }
    uint64_t ModemStateNotices() const { return modemNotices_; }
    uint8_t LastLineState() const { return lastLine_; }
    uint8_t LastModemState() const { return lastModem_; }
    bool FlowSuspended() const { return suspended_; }
    const std::string& Signature() const { return signature_; }

private:
    using TClock = std::chrono::steady_clock;
    bool SendNow(const std::string& bytes);
    bool FlushSome();
    // Waits up to timeoutMs for bytes and takes them in; false when the socket failed or closed.
    bool Pump(int timeoutMs);
    void Take(const char* raw, size_t size);
    void Handle(const telnet::TTelnetEvent& e);
    // Sends the commands and checks each answer; what asks explains the step in errors.
    bool Exchange(const std::vector<rfc2217::TComPortCommand>& commands);
    std::string Received() const;

    TTcpClient& client_;
    TRfc2217Config config_;
    telnet::TTelnetParser parser_;
    telnet::TTelnetOptions options_;
    std::string error_;
    std::string refusal_; // the peer's refusal of an option this side asked for
    std::string inbox_;   // payload read but not yet given out
    std::vector<char> raw_;
    std::vector<telnet::TTelnetEvent> events_;
    std::string firstBytes_;
    uint64_t rawReceived_ = 0;
    // Answers seen since the last exchange began, by answer code.
    std::vector<rfc2217::TComPortMessage> answers_;
    bool closed_ = false;

    mutable std::mutex sendLock_;
    std::string outbox_;
    size_t outboxSent_ = 0;

    std::atomic<uint64_t> lineNotices_{0};
    std::atomic<uint64_t> modemNotices_{0};
    std::atomic<uint8_t> lastLine_{0};
    std::atomic<uint8_t> lastModem_{0};
    std::atomic<bool> suspended_{false};
    std::string signature_;
};

} // namespace zt_net
