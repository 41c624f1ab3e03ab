#include "net/rfc2217_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

namespace zt_net {

using namespace telnet;
using namespace rfc2217;

namespace {

constexpr const char* kPrefix = "RFC 2217: ";
constexpr size_t kReadBytes = 4096;
constexpr size_t kMaxRead = 65536;
// The device's first bytes, kept to tell what it said when it did not speak the option; the
// first few of them in hex when they are no text.
constexpr size_t kFirstBytes = 120;
constexpr size_t kHexShown = 16;
// Payload that arrives before the purge predates it; keeping some is only for a caller that
// reads without purging, and a device that floods during the set-up cannot grow it further.
constexpr size_t kMaxInbox = size_t(1) << 20;
// A hostile device could answer without end; a real one answers each command once.
constexpr size_t kMaxAnswers = 64;

// The longest a wait for the device goes without asking whether to stop: a signal is
// honoured well within 0.2 s.
constexpr int kSliceMs = 50;

int64_t NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Never negative, and part of a millisecond counts as 0, which callers take as time run out.
int MsLeft(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

} // namespace

TRfc2217Session::TRfc2217Session(TTcpClient& client, TRfc2217Config config)
    : client_(client), config_(std::move(config)) {
    options_.Support(kOptBinary, true, true);
    // Without go-aheads is how every character stream runs; agreeing costs nothing.
    options_.Support(kOptSuppressGoAhead, true, true);
    // The device performs the option only because the client offers it; the reverse is not
    // defined.
    options_.Support(kOptComPort, false, true);
}

std::string TRfc2217Session::Received() const {
    if (rawReceived_ == 0) return "nothing received";
    // A bridge that turns a client away says why in plain text (ser2net: "Port already in
    // use"): that is shown as the text it is.
    bool printable = rawReceived_ <= firstBytes_.size();
    std::string text;
    for (unsigned char c : firstBytes_) {
        if (c == '\r' || c == '\n') continue;
        printable = printable && c >= 0x20 && c <= 0x7E;
        text += static_cast<char>(c);
    }
    if (printable && !text.empty()) return "received \"" + text + "\"";
    const size_t shown = std::min<size_t>(firstBytes_.size(), kHexShown);
    std::string s = "received " + std::to_string(rawReceived_) +
                    " bytes: " + HexBytes(std::string_view(firstBytes_).substr(0, shown));
    if (rawReceived_ > shown) s += " ...";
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

// A bridge that passes its data's 0xFF on without doubling it makes every such byte an IAC,
// and whatever follows it reads as a Telnet command: in the counting pattern mostly a byte no
// command has (FF 00 .. FF EF), in time FF FB 00 (WILL BINARY) and FF FC 00 (WONT BINARY).
// The position of a sequence among payload bytes cannot tell such a pair from a real command:
// TCP and the device's own buffering put a real WONT BINARY anywhere between data bytes, and
// Telnet lets a device negotiate at any time. What does tell is a sequence no sender that
// doubles its 0xFF ever sends: IAC followed by a byte that is no command, or a stray SE. That
// is a data byte the bridge spoilt, and once one has come the stream is known to carry
// undoubled 0xFF, so from the option's agreement on no other Telnet command or negotiation in
// it is taken as the device's word either: acting on one would end a run as a set-up error
// for a byte of its data, or answer it to the device. (Before the agreement the set-up needs
// the device's negotiation, and a refusal read there is told as one.) Such sequences are
// dropped as a Telnet reader drops them, so the data they spoilt counts where the stream is
// checked, as the faults of the direction that carried it. Subnegotiations are still read: a
// spoilt one needs IAC SB COM-PORT-OPTION and an IAC SE within its bound, and a bridge that
// spoils its data still sends its own notices, which are worth more.
bool TRfc2217Session::Spoilt(const TTelnetEvent& e) {
    using K = TTelnetEvent::TKind;
    if (e.Kind == K::Subnegotiation) return false;
    const bool noCommand = e.Kind == K::Command && e.Code <= kSe;
    if (!noCommand && !(spoilt_ && negotiated_)) return false;
    spoilt_ = true;
    if (spoiltSequences_ == 0) {
        std::string bytes(1, static_cast<char>(kIac));
        if (e.Kind == K::Command) {
            bytes.push_back(static_cast<char>(e.Code));
        } else {
            bytes.push_back(static_cast<char>(e.Kind == K::Will   ? kWill
                                              : e.Kind == K::Wont ? kWont
                                              : e.Kind == K::Do   ? kDo
                                                                  : kDont));
            bytes.push_back(static_cast<char>(e.Code));
        }
        std::lock_guard<std::mutex> lock(lostLock_);
        firstSpoilt_ = HexBytes(bytes);
    }
    ++spoiltSequences_;
    return true;
}

void TRfc2217Session::Handle(const TTelnetEvent& e) {
    using K = TTelnetEvent::TKind;
    if (Spoilt(e)) return;
    switch (e.Kind) {
    case K::Will:
    case K::Wont:
    case K::Do:
    case K::Dont: {
        const bool local = e.Kind == K::Do || e.Kind == K::Dont;
        const auto before = local ? options_.Local(e.Code) : options_.Peer(e.Code);
        const std::string reply = options_.Receive(e);
        const bool refused = e.Kind == K::Wont || e.Kind == K::Dont;
        // Once set up, BINARY off either way would change what crosses (0xFF, CR NUL): the
        // stream is no longer the one the run was set up for.
        if (refused && negotiated_ && e.Code == kOptBinary &&
            before == TTelnetOptions::TState::Yes) {
            std::lock_guard<std::mutex> lock(lostLock_);
            if (binaryLost_.empty())
                binaryLost_ = std::string(kPrefix) + "the device turned BINARY off mid-run (" +
                              VerbName(local ? kDont : kWont) + " BINARY)";
        }
        if (refused && before == TTelnetOptions::TState::WantYes && refusal_.empty()) {
            refusal_ = "asked " + VerbName(local ? kWill : kDo) + " " + OptionName(e.Code) +
                       ", the device answered " + VerbName(local ? kDont : kWont) + " " +
                       OptionName(e.Code);
        }
        if (!reply.empty()) {
            std::lock_guard<std::mutex> lock(sendLock_);
            outbox_ += reply;
            FlushSome();
        }
        break;
    }
    case K::Subnegotiation: {
        TComPortMessage m;
        if (e.Code != kOptComPort || !Decode(e.Body, m)) break;
        if (e.Truncated) m.WellFormed = false;
        switch (m.Code) {
        case kServerOffset + kSignature:
            // Nothing here asks for it, and nothing depends on what a device calls itself.
            break;
        case kServerOffset + kNotifyLineState:
            ++lineNotices_;
            lastLine_ = static_cast<uint8_t>(m.Value);
            if (m.Value & kLineOverrun) ++overrun_;
            if (m.Value & kLineParity) ++parity_;
            if (m.Value & kLineFraming) ++framing_;
            if (m.Value & kLineBreak) ++break_;
            if (OnNotice) OnNotice(m);
            break;
        case kServerOffset + kNotifyModemState:
            ++modemNotices_;
            lastModem_ = static_cast<uint8_t>(m.Value);
            if (OnNotice) OnNotice(m);
            break;
        case kServerOffset + kFlowControlSuspend:
            if (!suspended_) {
                ++suspensions_;
                suspendedSinceNanos_ = NowNanos();
                suspended_ = true;
            }
            if (OnNotice) OnNotice(m);
            break;
        case kServerOffset + kFlowControlResume:
            if (suspended_) {
                suspendedNanos_ += NowNanos() - suspendedSinceNanos_;
                suspended_ = false;
            }
            if (OnNotice) OnNotice(m);
            break;
        default:
            // Answers no command takes (a mask's, say) go once newer ones need the room.
            if (answers_.size() == kMaxAnswers) answers_.erase(answers_.begin());
            answers_.push_back({m, askedOut_});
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
    if (firstBytes_.size() < kFirstBytes)
        firstBytes_.append(raw, std::min(size, kFirstBytes - firstBytes_.size()));
    events_.clear();
    if (inbox_.size() < kMaxInbox) {
        parser_.Feed(raw, size, inbox_, events_);
    } else {
        std::string dropped;
        parser_.Feed(raw, size, dropped, events_);
    }
    for (const auto& e : events_)
        Handle(e);
}

TRfc2217Session::TWaitEnd TRfc2217Session::WaitForBytes(TClock::time_point deadline) {
    for (;;) {
        if (config_.StopAsked && config_.StopAsked()) return TWaitEnd::Stopped;
        const int left = MsLeft(deadline);
        if (left == 0) return TWaitEnd::TimedOut;
        bool readable = false;
        if (!client_.Poll(&readable, nullptr, nullptr, std::min(left, kSliceMs)))
            if (!client_.Connected()) return TWaitEnd::Broken;
        if (!readable) continue;
        char raw[kReadBytes];
        const int n = client_.RecvBuf(raw, sizeof raw, 0);
        if (n < 0) return TWaitEnd::Broken;
        if (n == 0) {
            closed_ = true;
            return TWaitEnd::Closed;
        }
        Take(raw, static_cast<size_t>(n));
        return TWaitEnd::Bytes;
    }
}

bool TRfc2217Session::Fail(TFailure failure, const std::string& asked,
                           const std::string& happened) {
    failure_ = failure;
    error_ = kPrefix + (asked.empty() ? happened : "asked " + asked + ", " + happened);
    return false;
}

bool TRfc2217Session::FailWait(TWaitEnd end, const std::string& asked, bool withReceived) {
    const std::string received = withReceived ? " (" + Received() + ")" : "";
    switch (end) {
    case TWaitEnd::Closed:
        return Fail(TFailure::Closed, asked, "the device closed the connection" + received);
    case TWaitEnd::Broken: {
        // A reset after the device's own words is common: it closed with our bytes unread.
        // A socket that was never there has no system reason to give.
        const int e = client_.LastError();
        return Fail(TFailure::Broken, asked,
                    "the connection failed" +
                        (e != 0 ? ": " + std::system_category().message(e) : std::string()) +
                        received);
    }
    case TWaitEnd::Stopped:
        return Fail(TFailure::Interrupted, asked, "interrupted while waiting for the answer");
    default:
        return Fail(TFailure::NoAnswer, asked,
                    "no answer within " + std::to_string(config_.AnswerTimeoutMs) + " ms" +
                        received);
    }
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

bool TRfc2217Session::Negotiate() {
    error_.clear();
    failure_ = TFailure::None;
    std::string ask = options_.RequestLocal(kOptBinary);
    ask += options_.RequestPeer(kOptBinary);
    ask += options_.RequestLocal(kOptComPort);
    if (!SendNow(ask)) return Fail(TFailure::NotSent, "", "could not send the option negotiation");
    using S = TTelnetOptions::TState;
    auto deadline = TClock::now() + std::chrono::milliseconds(config_.AnswerTimeoutMs);
    int agreed = 0;
    for (;;) {
        if (!refusal_.empty()) return Fail(TFailure::OptionRefused, "", refusal_);
        // Checked in the order asked, so that the first one missing is the one reported.
        const struct {
            bool on;
            const char* asked;
        } steps[] = {{options_.Local(kOptBinary) == S::Yes, "WILL BINARY"},
                     {options_.Peer(kOptBinary) == S::Yes, "DO BINARY"},
                     {options_.Local(kOptComPort) == S::Yes, "WILL COM-PORT-OPTION"}};
        int first = 0;
        while (first < 3 && steps[first].on)
            ++first;
        if (first == 3) {
            negotiated_ = true;
            return true;
        }
        // Each answer has its own time, counted from the one before it.
        if (first > agreed) {
            agreed = first;
            deadline = TClock::now() + std::chrono::milliseconds(config_.AnswerTimeoutMs);
        }
        const char* missing = steps[first].asked;
        const TWaitEnd end = WaitForBytes(deadline);
        if (end != TWaitEnd::Bytes) return FailWait(end, missing, true);
    }
}

namespace {

// "SET-BAUDRATE 9600" for what a device sent, its value as read.
std::string AnswerText(const TComPortMessage& m) {
    if (!m.WellFormed) return "a malformed " + CommandName(m.Code) + " (" + HexBytes(m.Raw) + ")";
    // 0 is how a command asks; as an answer it is no setting at all, not a question.
    return CommandName(m.Code) + " " + (m.Value == 0 ? "0" : ValueText(m.Code, m.Value));
}

// " (before it was asked, it had sent SET-BAUDRATE 1000000)": what the device sent with the
// code of a command it failed before that command went out, which a person reading the
// device's own log would take for its answer.
std::string UnaskedBefore(const TAnswerMatch& m, const TComPortCommand& c) {
    std::string sent;
    for (const TComPortMessage& u : m.Unasked)
        if (u.Code == c.Code + kServerOffset) sent += (sent.empty() ? "" : ", ") + AnswerText(u);
    return sent.empty() ? sent : " (before it was asked, it had sent " + sent + ")";
}

} // namespace

bool TRfc2217Session::Exchange(const std::vector<TComPortCommand>& commands) {
    const bool agreed = ExchangeAnswers(commands);
    // What these commands left untaken answers nothing: the next questions have not gone out,
    // and whatever is read until they do is marked as read before them.
    answers_.clear();
    askedOut_ = 0;
    return agreed;
}

bool TRfc2217Session::ExchangeAnswers(const std::vector<TComPortCommand>& commands) {
    error_.clear();
    failure_ = TFailure::None;
    std::string frames;
    for (const auto& c : commands)
        frames += Encode(c);
    if (!SendNow(frames))
        return Fail(TFailure::NotSent, "", "could not send " + CommandText(commands.front()));
    // Sent as one: every command has gone out before anything more is read.
    askedOut_ = commands.size();
    auto deadline = TClock::now() + std::chrono::milliseconds(config_.AnswerTimeoutMs);
    size_t agreed = 0;
    for (;;) {
        const TAnswerMatch m = MatchAnswers(commands, answers_);
        if (m.Kind == TAnswerMatch::Agreed) {
            std::vector<std::string> lines = m.Deviations;
            for (const TComPortMessage& u : m.Unasked)
                lines.push_back("the device sent " + AnswerText(u) +
                                " before it was asked; not taken as the answer");
            for (const std::string& d : lines)
                if (std::find(deviations_.begin(), deviations_.end(), d) == deviations_.end())
                    deviations_.push_back(d);
            return true;
        }
        const TComPortCommand& c = commands[m.Command];
        const std::string before = UnaskedBefore(m, c);
        if (m.Kind == TAnswerMatch::OtherValue) {
            refusedSetting_ = c.Code != kPurgeData;
            // 0 is how a command asks; as an answer it is no setting at all, not a question.
            const std::string value = m.Answer.Value == 0 ? "0" : ValueText(c.Code, m.Answer.Value);
            return Fail(TFailure::OtherValue, CommandText(c),
                        "the device answered " + value + before);
        }
        if (m.Kind == TAnswerMatch::Malformed)
            return Fail(TFailure::Malformed, CommandText(c),
                        "the device answered a malformed " + CommandName(m.Answer.Code) + " (" +
                            HexBytes(m.Answer.Raw) + ")" + before);
        // Each command has its own answer time, counted from the answer before it: a device
        // that takes its time over each one is slow, not silent.
        if (m.Command > agreed) {
            agreed = m.Command;
            deadline = TClock::now() + std::chrono::milliseconds(config_.AnswerTimeoutMs);
        }
        const TWaitEnd end = WaitForBytes(deadline);
        if (end != TWaitEnd::Bytes) {
            FailWait(end, CommandText(c), false);
            error_ += before;
            return false;
        }
    }
}

bool TRfc2217Session::Configure(const DCB& dcb) {
    TComPortSettings settings;
    const std::string why = SettingsFromDcb(dcb, settings);
    if (!why.empty())
        return Fail(TFailure::NoForm, "",
                    "the local port's settings have no RFC 2217 form: " + why);
    // The masks only ask for notices, and devices answer them loosely: ser2net 4 answers the
    // line-state mask with 0 whatever was asked and the modem-state mask with a modem-state
    // notice. So they go unchecked, ahead of the settings.
    if (!SendNow(Encode({kSetLineStateMask, config_.LineStateMask}) +
                 Encode({kSetModemStateMask, config_.ModemStateMask})))
        return Fail(TFailure::NotSent, "", "could not send SET-LINESTATE-MASK");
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

namespace zt_net {

TLineErrorCounts TRfc2217Session::LineErrors() const {
    return {overrun_, parity_, framing_, break_};
}

double TRfc2217Session::SuspendedSeconds() const {
    int64_t nanos = suspendedNanos_;
    if (suspended_) nanos += NowNanos() - suspendedSinceNanos_;
    return static_cast<double>(nanos) / 1e9;
}

std::string TRfc2217Session::BinaryLost() const {
    std::lock_guard<std::mutex> lock(lostLock_);
    return binaryLost_;
}

std::string TRfc2217Session::StreamSpoilt() const {
    const uint64_t n = spoiltSequences_;
    if (n == 0) return {};
    std::lock_guard<std::mutex> lock(lostLock_);
    return "the bridge does not double 0xFF in its data: " + std::to_string(n) +
           (n == 1 ? " Telnet sequence" : " Telnet sequences") +
           " in it read as corrupt data (the first " + firstSpoilt_ + ")";
}

} // namespace zt_net
