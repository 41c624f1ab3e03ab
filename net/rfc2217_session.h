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
    // How long the device has for each answer, counted from the answer before it: a device
    // that speaks the option answers within milliseconds (a slow one in hundreds), one that
    // does not never answers at all.
    int AnswerTimeoutMs = 3000;
    // Also set DTR and RTS as the DCB has them.
    bool ModemLines = false;
    uint8_t LineStateMask = rfc2217::kLineErrors;
    // Every modem line and its change, the device's own default.
    uint8_t ModemStateMask = 0xFF;
    // Asked between short slices of every wait for the device: true ends the wait at once,
    // as a signal to the runner should.
    std::function<bool()> StopAsked;
};

// NOTIFY-LINESTATE's error bits, counted one by one as the device reports them.
struct TLineErrorCounts {
    uint64_t Overrun = 0;
    uint64_t Parity = 0;
    uint64_t Framing = 0;
    uint64_t Break = 0;
    uint64_t Total() const { return Overrun + Parity + Framing + Break; }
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
    // How the last failure came about.
    enum class TFailure {
        None,
        NotSent,       // the socket took nothing
        OptionRefused, // WONT/DONT to an option asked for
        OtherValue,    // a setting answered with another value: the device cannot do it
        Malformed,     // an answer that reads no single way
        NoForm,        // the local settings have no RFC 2217 form
        Closed,        // the device closed the connection
        Broken,        // the connection failed
        NoAnswer,      // nothing within the answer time
        Interrupted,   // StopAsked said so
    };
    TFailure Failure() const { return failure_; }
    // After a failed Configure: the device answered a setting with another value, so it
    // cannot do it, as opposed to failing (silent, closed, malformed).
    bool Refused() const { return failure_ == TFailure::OtherValue && refusedSetting_; }
    // Deviations from the option that were accepted because they leave no setting in doubt,
    // one line each, each said once.
    const std::vector<std::string>& Deviations() const { return deviations_; }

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
    TLineErrorCounts LineErrors() const;
    // FLOWCONTROL-SUSPEND until FLOWCONTROL-RESUME: the device asks for no data meanwhile.
    bool FlowSuspended() const { return suspended_; }
    uint64_t Suspensions() const { return suspensions_; }
    // Time spent suspended so far, the present suspension included.
    double SuspendedSeconds() const;
    // Once set up: the device turned BINARY off (either way), so 0xFF and CR would no longer
    // cross as they are; empty while it has not.
    std::string BinaryLost() const;
    // The device's stream has shown 0xFF bytes of its data that it did not double, and the
    // Telnet sequences they made were read as corrupt data: one line saying so, or empty.
    std::string StreamSpoilt() const;
    uint64_t SpoiltSequences() const { return spoiltSequences_; }

private:
    using TClock = std::chrono::steady_clock;
    bool SendNow(const std::string& bytes);
    bool FlushSome();
    // Waits until the deadline for bytes and takes them in; what ended the wait otherwise.
    enum class TWaitEnd { Bytes, Closed, Broken, TimedOut, Stopped };
    TWaitEnd WaitForBytes(TClock::time_point deadline);
    void Take(const char* raw, size_t size);
    void Handle(const telnet::TTelnetEvent& e);
    // Whether a sequence is data the device spoilt rather than Telnet; counts it if so.
    bool Spoilt(const telnet::TTelnetEvent& e);
    // Sends the commands and checks each answer as it comes.
    bool Exchange(const std::vector<rfc2217::TComPortCommand>& commands);
    // Exchange's sending and waiting; Exchange then forgets what was left untaken.
    bool ExchangeAnswers(const std::vector<rfc2217::TComPortCommand>& commands);
    // The one failure text: "RFC 2217: asked <asked>, <what happened>".
    bool Fail(TFailure failure, const std::string& asked, const std::string& happened);
    bool FailWait(TWaitEnd end, const std::string& asked, bool withReceived);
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
    // Answers read since the last exchange ended, with how many of the present exchange's
    // commands had gone out when each was read (0 outside an exchange).
    std::vector<rfc2217::TReadAnswer> answers_;
    size_t askedOut_ = 0;
    bool closed_ = false;
    TFailure failure_ = TFailure::None;
    bool refusedSetting_ = false;
    bool negotiated_ = false;
    std::vector<std::string> deviations_;

    mutable std::mutex sendLock_;
    std::string outbox_;
    size_t outboxSent_ = 0;

    std::atomic<uint64_t> lineNotices_{0};
    std::atomic<uint64_t> modemNotices_{0};
    std::atomic<uint8_t> lastLine_{0};
    std::atomic<uint8_t> lastModem_{0};
    std::atomic<bool> suspended_{false};
    std::atomic<uint64_t> suspensions_{0};
    std::atomic<int64_t> suspendedNanos_{0};      // whole suspensions so far
    std::atomic<int64_t> suspendedSinceNanos_{0}; // start of the present one
    std::atomic<uint64_t> overrun_{0}, parity_{0}, framing_{0}, break_{0};
    mutable std::mutex lostLock_;
    std::string binaryLost_;
    // Set once the stream has shown one undoubled 0xFF; the reader's alone.
    bool spoilt_ = false;
    std::atomic<uint64_t> spoiltSequences_{0};
    std::string firstSpoilt_; // under lostLock_
};

} // namespace zt_net
