/*
 * Runs the client side of a remote serial port over one TCP connection. Outgoing bytes, both
 * payload and Telnet commands, go through outbox_, which sendLock_ guards together with
 * outboxSent_. Incoming bytes go through Take, which has the parser split them into payload for
 * inbox_ and events for Handle; Handle updates the option states, the notices and the list of
 * answers. Negotiate and Exchange send their requests, then call Pump until that state shows what
 * they wait for or the time is up. The order is Negotiate, Configure, Purge, and then Send and
 * Receive. The reading side has no lock, so it belongs to one thread at a time.
 */
#include "net/rfc2217_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zt_net {

using namespace telnet;
using namespace rfc2217;

namespace {

constexpr const char* kPrefix = "RFC 2217: ";
constexpr size_t kReadBytes = 4096;
// Limits one read in Receive, and with it the size raw_ can grow to, whatever size the caller
// passes.
constexpr size_t kMaxRead = 65536;
// Payload that arrives before the purge predates it; keeping some is only for a caller that
// reads without purging, and a device that floods during the set-up cannot grow it further.
constexpr size_t kMaxInbox = size_t(1) << 20;
// A hostile device could answer without end; a real one answers each command once.
constexpr size_t kMaxAnswers = 64;

// Never negative, and part of a millisecond counts as 0, which callers take as time run out.
int MsLeft(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

} // namespace

// The session keeps a reference to the client, so the client must outlive it.
TRfc2217Session::TRfc2217Session(TTcpClient& client, TRfc2217Config config)
    : client_(client), config_(config) {
    options_.Support(kOptBinary, true, true);
    // Without go-aheads is how every character stream runs; agreeing costs nothing.
    options_.Support(kOptSuppressGoAhead, true, true);
    // The device performs the option only because the client offers it; the reverse is not
    // defined.
    options_.Support(kOptComPort, false, true);
}

// Take keeps only the first 16 raw bytes, so the dots mean that more arrived than is shown. Raw
// bytes let an error message show what a peer that does not speak Telnet sent.
std::string TRfc2217Session::Received() const {
    if (rawReceived_ == 0) return "nothing received";
    std::string s = "received " + std::to_string(rawReceived_) + " bytes: " + HexBytes(firstBytes_);
    if (rawReceived_ > firstBytes_.size()) s += " ...";
    return s;
}

// The caller must hold sendLock_. True does not mean that everything went out, only that the
// socket did not fail; outbox_ is empty once nothing waits. outboxSent_ marks the sent part, so a
// partial send need not move the rest: after 30 of 100 bytes the next call starts at offset 30.
bool TRfc2217Session::FlushSome() {
    if (outboxSent_ < outbox_.size()) {
        const int n = client_.SendBuf(outbox_.data() + outboxSent_,
                                      static_cast<int>(outbox_.size() - outboxSent_), 0);
        if (n < 0) return false;
        outboxSent_ += static_cast<size_t>(n);
    }
    if (outboxSent_ == outbox_.size()) {
        outbox_.clear();
        outboxSent_ = 0;
    }
    return true;
}

// The lock is released before Flush, which takes the same non-recursive mutex. On failure the
// unsent bytes stay queued.
bool TRfc2217Session::SendNow(const std::string& bytes) {
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        outbox_ += bytes;
    }
    return Flush(config_.AnswerTimeoutMs);
}

bool TRfc2217Session::Flush(int timeoutMs) {
    const auto until = TClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(sendLock_);
            if (!FlushSome()) return false;
            if (outbox_.empty()) return true;
        }
        // The lock is not held while waiting, so another thread can use the queue meanwhile. Since
        // the send comes before this check, a timeout of 0 still makes one attempt.
        const int left = MsLeft(until);
        if (left == 0) return false;
        bool writable = false;
        client_.Poll(nullptr, &writable, nullptr, left);
    }
}

size_t TRfc2217Session::Queued() const {
    std::lock_guard<std::mutex> lock(sendLock_);
    return outbox_.size() - outboxSent_;
}

// A result of 0 for a non-empty payload means that older bytes still wait and nothing was taken,
// so the caller must offer the same data again. This keeps the queue from growing with each call.
// The result counts payload, not escaped bytes: 41 FF is queued as 41 FF FF and returns 2, even if
// part of it is still unsent.
int TRfc2217Session::Send(const void* data, int size) {
    if (size < 0) return -1;
    std::lock_guard<std::mutex> lock(sendLock_);
    if (!FlushSome()) return -1;
    if (!outbox_.empty()) return 0;
    AppendEscaped(outbox_, data, static_cast<size_t>(size));
    if (!FlushSome()) return -1;
    return size;
}

void TRfc2217Session::Handle(const TTelnetEvent& e) {
    using K = TTelnetEvent::TKind;
    switch (e.Kind) {
    case K::Will:
    case K::Wont:
    case K::Do:
    case K::Dont: {
        // DO and DONT speak about this side's option, WILL and WONT about the device's own. The
        // state is read before Receive changes it, because only a refusal that meets WantYes
        // answers a request of ours. The first such refusal is kept.
        const bool local = e.Kind == K::Do || e.Kind == K::Dont;
        const auto before = local ? options_.Local(e.Code) : options_.Peer(e.Code);
        const std::string reply = options_.Receive(e);
        const bool refused = e.Kind == K::Wont || e.Kind == K::Dont;
        if (refused && before == TTelnetOptions::TState::WantYes && refusal_.empty()) {
            refusal_ = "asked " + VerbName(local ? kWill : kDo) + " " + OptionName(e.Code) +
                       ", the device answered " + VerbName(local ? kDont : kWont) + " " +
                       OptionName(e.Code);
        }
        if (!reply.empty()) {
            // The reply goes behind whatever is queued, so it cannot split an escaped payload or
            // another command. What the socket does not take now goes out with a later send.
            std::lock_guard<std::mutex> lock(sendLock_);
            outbox_ += reply;
            FlushSome();
        }
        break;
    }
    case K::Subnegotiation: {
        TComPortMessage m;
        if (e.Code != kOptComPort || !Decode(e.Body, m)) break;
        // A body cut short could still happen to have the expected length, so it must not pass as
        // a good answer.
        if (e.Truncated) m.WellFormed = false;
        switch (m.Code) {
        case kServerOffset + kSignature:
            signature_ = m.Text;
            break;
        case kServerOffset + kNotifyLineState:
            ++lineNotices_;
            lastLine_ = static_cast<uint8_t>(m.Value);
            if (OnNotice) OnNotice(m);
            break;
        case kServerOffset + kNotifyModemState:
            ++modemNotices_;
            lastModem_ = static_cast<uint8_t>(m.Value);
            if (OnNotice) OnNotice(m);
            break;
        case kServerOffset + kFlowControlSuspend:
        case kServerOffset + kFlowControlResume:
            // The state is only recorded and passed on; Send does not look at it, so acting on a
            // suspend is up to the caller.
            suspended_ = m.Code == kServerOffset + kFlowControlSuspend;
            if (OnNotice) OnNotice(m);
            break;
        // Malformed answers are kept too, so that Exchange can name them instead of waiting until
        // the time runs out.
        default:
            // Answers no command takes (a mask's, say) go once newer ones need the room.
            if (answers_.size() == kMaxAnswers) answers_.erase(answers_.begin());
            answers_.push_back(m);
            break;
        }
        break;
    }
    case K::Command:
        // NOP, go-ahead, data mark and the like carry nothing for a binary stream.
        break;
    }
}

void TRfc2217Session::Take(const char* raw, size_t size) {
    rawReceived_ += size;
    if (firstBytes_.size() < 16) firstBytes_.append(raw, std::min(size, 16 - firstBytes_.size()));
    events_.clear();
    // The limit is tested before the read is parsed, so inbox_ can pass it by less than one read.
    // Beyond it payload is dropped, but the parser still gets the bytes: otherwise answers in them
    // would be lost.
    if (inbox_.size() < kMaxInbox) {
        parser_.Feed(raw, size, inbox_, events_);
    } else {
        std::string dropped;
        parser_.Feed(raw, size, dropped, events_);
    }
    // The payload of the whole read is already in inbox_ when the first event is handled. An
    // OnNotice handler must not call a method that reads, since Take would clear events_ during
    // this loop. It may call Send, as no lock is held when it runs.
    for (const auto& e : events_)
        Handle(e);
}

bool TRfc2217Session::Pump(int timeoutMs) {
    bool readable = false;
    // Waiting in vain gives true while the connection stands, so true does not promise new bytes;
    // callers check their state and the clock again.
    if (!client_.Poll(&readable, nullptr, nullptr, timeoutMs) || !readable)
        return client_.Connected();
    char raw[kReadBytes];
    const int n = client_.RecvBuf(raw, sizeof raw, 0);
    if (n < 0) return false;
    if (n == 0) {
        closed_ = true;
        return false;
    }
    Take(raw, static_cast<size_t>(n));
    return true;
}

int TRfc2217Session::Receive(void* buf, int size) {
    if (size <= 0) return 0;
    // Payload left from the set-up or an earlier call is given out first, without reading the
    // socket. With 10 bytes waiting and a size of 4, three calls return 4, 4 and 2.
    if (inbox_.empty()) {
        // Payload never outgrows the bytes that carry it, so size raw bytes fit in buf.
        const size_t want = std::min<size_t>(static_cast<size_t>(size), kMaxRead);
        if (raw_.size() < want) raw_.resize(want);
        const int n = client_.RecvBuf(raw_.data(), static_cast<int>(want), 0);
        if (n < 0) return -1;
        if (n == 0) {
            closed_ = true;
            return 0;
        }
        Take(raw_.data(), static_cast<size_t>(n));
    }
    const size_t take = std::min(inbox_.size(), static_cast<size_t>(size));
    std::memcpy(buf, inbox_.data(), take);
    if (take == inbox_.size())
        inbox_.clear();
    else
        inbox_.erase(0, take);
    return static_cast<int>(take);
}

// The three requests go out together, and the answers may come in any order, because each pass
// looks at the option states and not at single replies.
bool TRfc2217Session::Negotiate() {
    error_.clear();
    std::string ask = options_.RequestLocal(kOptBinary);
    ask += options_.RequestPeer(kOptBinary);
    ask += options_.RequestLocal(kOptComPort);
    if (!SendNow(ask)) {
        error_ = std::string(kPrefix) + "could not send the option negotiation";
        return false;
    }
    using S = TTelnetOptions::TState;
    const auto until = TClock::now() + std::chrono::milliseconds(config_.AnswerTimeoutMs);
    for (;;) {
        // A refusal ends the wait at once; without this test it would be reported as a missing
        // answer after the full timeout.
        if (!refusal_.empty()) {
            error_ = kPrefix + refusal_;
            return false;
        }
        // Named in the order asked, so that the first one missing is the one reported.
        std::string missing;
        if (options_.Local(kOptBinary) != S::Yes)
            missing = "WILL BINARY";
        else if (options_.Peer(kOptBinary) != S::Yes)
            missing = "DO BINARY";
        else if (options_.Local(kOptComPort) != S::Yes)
            missing = "WILL COM-PORT-OPTION";
        if (missing.empty()) return true;
        const int left = MsLeft(until);
        // When the time runs out inside Pump, the next pass finds left at 0 and reports the
        // timeout. A failure with time left is therefore the connection's, which is how the
        // message below tells them apart.
        const bool alive = left > 0 && Pump(left);
        if (!alive) {
            error_ = kPrefix + std::string("asked ") + missing + ", " +
                     (closed_ ? std::string("the device closed the connection")
                      : left > 0
                          ? std::string("the connection failed")
                          : "no answer within " + std::to_string(config_.AnswerTimeoutMs) + " ms") +
                     " (" + Received() + ")";
            return false;
        }
    }
}

// The list must not be empty, since the send error names its first command. The time for answers
// starts after sending, which has the same limit of its own, so with the default 3000 ms a call
// can take about 6000 ms.
bool TRfc2217Session::Exchange(const std::vector<TComPortCommand>& commands) {
    error_.clear();
    std::string frames;
    for (const auto& c : commands)
        frames += Encode(c);
    if (!SendNow(frames)) {
        error_ = std::string(kPrefix) + "could not send " + CommandText(commands.front());
        return false;
    }
    const auto until = TClock::now() + std::chrono::milliseconds(config_.AnswerTimeoutMs);
    for (;;) {
        // Each command takes the first answer with its code not taken yet: a device answers
        // in order, and SET-CONTROL comes more than once.
        const TComPortCommand* waiting = nullptr;
        // Matching starts afresh on each pass, and answers_ stays unchanged until all commands are
        // matched. For SET-CONTROL 3 and then 14, the first takes the first answer with code 105;
        // the second skips that one as used and takes the next.
        std::vector<bool> used(answers_.size());
        for (size_t i = 0; i < commands.size() && !waiting; ++i) {
            const auto& c = commands[i];
            const TComPortMessage* answer = nullptr;
            for (size_t k = 0; k < answers_.size() && !answer; ++k) {
                if (used[k] || answers_[k].Code != c.Code + kServerOffset) continue;
                used[k] = true;
                answer = &answers_[k];
            }
            if (!answer) {
                waiting = &c;
            } else if (!answer->WellFormed) {
                error_ = kPrefix + std::string("asked ") + CommandText(c) +
                         ", the device answered a malformed " + CommandName(answer->Code);
                return false;
            } else if (answer->Value != c.Value) {
                // The device must repeat the value exactly. Asked for 115200 and answering 9600,
                // it has kept another rate, and the step fails with both values named.
                error_ = kPrefix + std::string("asked ") + CommandText(c) +
                         ", the device answered " + ValueText(c.Code, answer->Value);
                return false;
            }
        }
        if (!waiting) {
            // Answers no command here took stay for the exchange that asks for them.
            std::vector<TComPortMessage> left;
            for (size_t k = 0; k < answers_.size(); ++k)
                if (!used[k]) left.push_back(answers_[k]);
            answers_ = std::move(left);
            return true;
        }
        const int left = MsLeft(until);
        const bool alive = left > 0 && Pump(left);
        if (!alive) {
            error_ = kPrefix + std::string("asked ") + CommandText(*waiting) + ", " +
                     (closed_ ? std::string("the device closed the connection")
                      : left > 0
                          ? std::string("the connection failed")
                          : "no answer within " + std::to_string(config_.AnswerTimeoutMs) + " ms");
            return false;
        }
    }
}

// The DCB is converted before anything is sent, so settings without an RFC 2217 form leave the
// device untouched.
bool TRfc2217Session::Configure(const DCB& dcb) {
    TComPortSettings settings;
    const std::string why = SettingsFromDcb(dcb, settings);
    if (!why.empty()) {
        error_ = std::string(kPrefix) + "the local port's settings have no RFC 2217 form: " + why;
        return false;
    }
    // The masks only ask for notices, and devices answer them loosely: ser2net 4 answers the
    // line-state mask with 0 whatever was asked and the modem-state mask with a modem-state
    // notice. So they go unchecked, ahead of the settings.
    if (!SendNow(Encode({kSetLineStateMask, config_.LineStateMask}) +
                 Encode({kSetModemStateMask, config_.ModemStateMask}))) {
        error_ = std::string(kPrefix) + "could not send SET-LINESTATE-MASK";
        return false;
    }
    // Late answers to the masks have codes 110 and 111, which match none of these commands, so
    // they cannot be taken for a setting's answer.
    return Exchange(SetupCommands(settings, config_.ModemLines));
}

// The inbox is cleared after the device has answered, because payload read during that wait may be
// older than the purge. If the exchange fails, the payload is kept.
bool TRfc2217Session::Purge(uint8_t which) {
    if (!Exchange({{kPurgeData, which}})) return false;
    inbox_.clear();
    return true;
}

} // namespace zt_net
