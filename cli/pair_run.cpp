#include "cli/pair_run.h"

#include "traffic/line_ceiling.h"
#include "traffic/startup_settings.h"

#include <algorithm>

#include <chrono>
#include <system_error>

namespace {

using Clock = TPacingLoop::TClock;

constexpr auto kSerialTick = std::chrono::milliseconds(SerialTickMs);
constexpr auto kTcpTick = std::chrono::milliseconds(TcpTickMs);
// How long a reader waits for bytes before it looks whether the run is over.
constexpr DWORD kReaderWaitMs = 50;
// How long a sender at full pace waits for room before it looks whether sending is over.
constexpr DWORD kSenderWaitMs = kReaderWaitMs;
// A bridge that does not answer a connection within this long is not going to: without a
// bound, the system's own retries would hold the run for minutes before it began.
constexpr int kConnectBoundMs = 5000;
// What the port is asked to queue: a block and the threshold's worth, many times over.
constexpr DWORD kQueueBytes = 65536;

// How often a sender the bridge suspended looks whether it may go on.
constexpr int kSuspendedLookMs = 10;
// The first bytes from the TCP side, kept to show a bridge's refusal text.
constexpr size_t kFirstBytes = 120;

// The bytes as one line of text when they are printable text alone (a bridge's message),
// else empty.
std::string TextOnly(const std::string& bytes) {
    std::string line;
    for (unsigned char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!line.empty() && line.back() != ' ') line += ' ';
            continue;
        }
        if (c < 0x20 || c > 0x7E) return {};
        line += static_cast<char>(c);
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

std::string SocketErrorText(int code) {
    return std::system_category().message(code) + " (error " + std::to_string(code) + ")";
}

} // namespace

DCB RunnerDcb(const TRunOptions& o) {
    return LineSettings(o.baud, o.frame.dataBits, o.frame.parity, o.frame.stopHalves, o.flow);
}

uint64_t RunnerWindow(const TRunOptions& o) {
    if (o.window > 0) return o.window;
    // A second of the line: enough to keep a bridge's buffers busy however it forwards, little
    // enough that latency measures the bridge and not a queue in front of it. The floor is a
    // few pieces of a slow line's send, not whole blocks: 8 KiB would wait 8.5 s at 9600.
    return std::max<uint64_t>(kWindowFloor, static_cast<uint64_t>(LineCeiling(RunnerDcb(o))));
}

// The serial tick's calls on this pair's own port. Input belongs to the serial reader,
// so the tick is shown an empty input queue and only ever writes.
class TPairRun::TPortIo final : public TComIo {
public:
    explicit TPortIo(TComPort& port) : port_(port) {}
    bool Opened() override { return port_.IsOpen(); }
    bool Status(COMSTAT& stat, DWORD& error) override {
        if (!port_.Status(stat, error)) return false;
        stat.cbInQue = 0;
        return true;
    }
    bool Write(const void* bytes, DWORD count, DWORD& written) override {
        return port_.Write(bytes, count, written);
    }
    bool Read(void*, DWORD, DWORD& got) override {
        got = 0;
        return false;
    }

private:
    TComPort& port_;
};

TPairRun::TPairRun(const TRunOptions& options, const TRunPair& pair, std::string openName,
                   std::string device, platform::ReadyLoop& readers, TPacingLoop& pacing)
    : options_(options), pair_(pair), openName_(std::move(openName)), device_(std::move(device)),
      comTx_(TestBlockBytes), tcpTx_(TestBlockBytes), serialRx_(RxBufferBytes),
      tcpRx_(RxBufferBytes), serialRest_(LineCeiling(RunnerDcb(options))), readers_(readers),
      pacing_(pacing) {
    comFeed_.FeedInto(&toTcp_);
    tcpFeed_.FeedInto(&toSerial_);
    // Each direction's blocks carry values of a key of its own, new for every run, so what
    // arrives counts only if it is the stream that was sent, not one a device made up.
    com_.Key = TPatternKey::Drawn();
    tcp_.Key = TPatternKey::Drawn();
    toTcp_.UseKey(com_.Key);
    toSerial_.UseKey(tcp_.Key);
    window_ = RunnerWindow(options_);
    // At full pace, the room a sender waits for before it sends again: a quarter of the
    // window, a block at most. The rest of the window keeps the line busy meanwhile, and the
    // sender sends in pieces instead of the few bytes each read of the far side frees, which
    // on a line that keeps time comes a millisecond's worth at a time.
    roomStep_ = std::max<uint64_t>(1, std::min<uint64_t>(window_ / 4, TestBlockBytes));
    serialIn_ = pair_.mode == TRunMode::LoopbackSerial ? &toTcp_ : &toSerial_;
    tcpIn_ = pair_.mode == TRunMode::LoopbackTcp ? &toSerial_ : &toTcp_;
}

TPairRun::~TPairRun() {
    Finish();
}

bool TPairRun::Sends(TRunDirection d) const {
    switch (pair_.mode) {
    case TRunMode::LoopbackTcp:
        return d == TRunDirection::TcpToSerial;
    case TRunMode::LoopbackSerial:
        return d == TRunDirection::SerialToTcp;
    default:
        return options_.direction == TRunDirection::Both || options_.direction == d;
    }
}

std::string TPairRun::Error() const {
    std::lock_guard<std::mutex> lock(m_);
    return error_;
}

void TPairRun::Fail(const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (error_.empty()) error_ = why;
    }
    failed_ = true;
    stopSend_ = true;
    stopAll_ = true;
    wake_.notify_all();
}

bool TPairRun::Setup(std::string& error, DWORD& openError, const std::atomic<int>& stop) {
    openError = 0;
    refused_ = false;
    deviceFault_ = false;
    if (pair_.HasSerial() && !OpenPort(error, openError)) return false;
    if (pair_.HasTcp() && !Connect(error, stop)) return false;
    com_.TxBlock = comTx_.data();
    com_.RxBuffer = serialRx_.data();
    com_.Observer = &comFeed_;
    com_.Notify = [this](TTickNote note) {
        if (note == TTickNote::PortLost) Fail("serial port " + device_ + " is gone");
    };
    ComSideOpened(com_);
    tcp_.TxBlock = tcpTx_.data();
    tcp_.RxBuffer = tcpRx_.data();
    tcp_.Observer = &tcpFeed_;
    if (rfc_) {
        // The block goes escaped into the session's queue, all of it or, while the queue
        // still holds the last one, none; an offer taken in part never happens.
        tcp_.Send = [this](const uint8_t* bytes, int size) { return rfc_->Send(bytes, size); };
    }
    tcp_.TcpConnected = pair_.HasTcp();
    return true;
}

bool TPairRun::OpenPort(std::string& error, DWORD& openError) {
    // The serial reader waits on the port itself, so the bytes come to it from the device
    // with no thread of the port layer handing them over.
    if (!port_.Open(openName_, kQueueBytes, kQueueBytes, platform::PortShape::Direct)) {
        const DWORD e = GetLastError();
        openError = e;
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            error = "serial port " + device_ + " not found";
        else if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION)
            error = "serial port " + device_ + ": access denied or in use by another program";
        else
            error = "serial port " + device_ + " did not open: " + SysErrorMessage(e);
        return false;
    }
    if (!port_.SetState(RunnerDcb(options_))) {
        const DWORD e = GetLastError();
        refused_ = true;
        error = "serial port " + device_ + " refused " + std::to_string(options_.baud) + " baud " +
                FrameText(options_.frame) + " with flow " + FlowName(options_.flow) + ": " +
                SysErrorMessage(e);
        return false;
    }
    // Return with what is there at once, or wait for the first byte up to the reader's wait.
    if (!port_.SetTimeouts({MAXDWORD, MAXDWORD, kReaderWaitMs, 0, 0})) {
        error =
            "serial port " + device_ + " refused its timeouts: " + SysErrorMessage(GetLastError());
        return false;
    }
    io_ = std::make_unique<TPortIo>(port_);
    return true;
}

bool TPairRun::Connect(std::string& error, const std::atomic<int>& stop) {
    client_.SetRemoteHost(pair_.host);
    client_.SetRemotePort(std::to_string(pair_.port));
    const TTcpClient::TConnectOutcome c =
        client_.ConnectWithin(kConnectBoundMs, [&stop] { return stop.load() != 0; });
    const std::string to = "cannot connect to " + pair_.host + ":" + std::to_string(pair_.port);
    switch (c.kind) {
    case TTcpClient::TConnectOutcome::Connected:
        break;
    case TTcpClient::TConnectOutcome::Unresolved:
        error = to + ": " + c.words;
        return false;
    case TTcpClient::TConnectOutcome::TimedOut:
        error = to + ": no answer within " + std::to_string(kConnectBoundMs / 1000) + " s";
        return false;
    case TTcpClient::TConnectOutcome::Stopped:
        error =
            "connecting to " + pair_.host + ":" + std::to_string(pair_.port) + " was interrupted";
        return false;
    case TTcpClient::TConnectOutcome::Failed:
        error = to + ": " + SocketErrorText(c.error);
        return false;
    }
    if (options_.rfc2217 && !StartRfc2217(error, stop)) return false;
    client_.OnError = [this](TTcpClient*, int code) {
        Fail("TCP " + pair_.host + ":" + std::to_string(pair_.port) + ": " + SocketErrorText(code));
    };
    // The tick takes a send credit per block and the send notification gives it back.
    client_.OnSend = [this](TTcpClient*, char*, int&) { ++tcp_.TcpSendCredits; };

    return true;
}

bool TPairRun::StartRfc2217(std::string& error, const std::atomic<int>& stop) {
    zt_net::TRfc2217Config config;
    // A signal ends any wait for the device at once.
    config.StopAsked = [&stop] { return stop.load() != 0; };
    rfc_ = std::make_unique<zt_net::TRfc2217Session>(client_, config);
    // Set-up is over before the readers start, so the session reads alone here. A device
    // that speaks the option but answers other settings has refused them.
    const bool spoken = rfc_->Negotiate();
    const bool set = spoken && rfc_->Configure(RunnerDcb(options_));
    if (set && rfc_->Purge()) return true;
    using F = zt_net::TRfc2217Session::TFailure;
    // Only an answer with another value refuses a setting; a device that goes silent or
    // hangs up while being set has failed, and a signal is nobody's fault.
    refused_ = spoken && rfc_->Refused();
    deviceFault_ = spoken && !refused_ && rfc_->Failure() != F::Interrupted;
    error = pair_.host + ":" + std::to_string(pair_.port) + ": " + rfc_->Error();
    return false;
}

void TPairRun::Listen() {
    if (pair_.HasSerial()) {
        serialWatch_ =
            readers_.WatchPort(port_.Handle(), [this](DWORD w) { return SerialRead(w); });
        if (!serialWatch_)
            Fail("serial port " + device_ +
                 " cannot be waited on: " + SysErrorMessage(GetLastError()));
    }
    if (pair_.HasTcp()) {
        tcpWatch_ = readers_.WatchSocket(client_.Socket(), [this](DWORD w) { return TcpRead(w); });
        if (!tcpWatch_)
            Fail("TCP " + pair_.host + ":" + std::to_string(pair_.port) +
                 ": the connection cannot be waited on: " + SysErrorMessage(GetLastError()));
    }
}

void TPairRun::Count() {
    const int64_t now = MonoNanos();
    toSerial_.Start(now);
    toTcp_.Start(now);
    countNanos_ = now;
    counting_ = true;
    if (Sends(TRunDirection::SerialToTcp)) ComTestStart(com_);
    if (Sends(TRunDirection::TcpToSerial)) TcpTestStart(tcp_);
    if (options_.pace == TRunPace::Window) {
        nextTcp_ = nextCom_ = Clock::now();
        pacerStep_ = pacing_.Add(
            [this](Clock::time_point now, Clock::time_point& next) { return PaceStep(now, next); });
        return;
    }
    // At full pace each side has a sender of its own that waits for its own line's room: the
    // socket's through poll, the port's through its transmit queue. One thread waiting on
    // both would need the port as a descriptor, which a Windows port is not, and a short
    // clock wait for either caps the other.
    sendersBusy_ = int(com_.ComTestOn) + int(tcp_.TcpTestOn);
    if (com_.ComTestOn) comSender_ = std::thread([this] { ComSender(); });
    if (tcp_.TcpTestOn) tcpSender_ = std::thread([this] { TcpSender(); });
}

void TPairRun::StopSending() {
    stopSend_ = true;
    wake_.notify_all();
    roomWake_.notify_all();
    StopPacing();
    for (std::thread* t : {&comSender_, &tcpSender_})
        if (t->joinable()) t->join();
    // A run by time stops its senders here; one by bytes stopped them when they were done.
    if (sendEndNanos_ == 0) sendEndNanos_ = MonoNanos();
}

void TPairRun::Finish() {
    stopSend_ = true;
    stopAll_ = true;
    wake_.notify_all();
    roomWake_.notify_all();
    StopPacing();
    for (std::thread* t : {&comSender_, &tcpSender_})
        if (t->joinable()) t->join();
    // Neither side is read once this is over, so both may close.
    for (int* id : {&serialWatch_, &tcpWatch_}) {
        if (*id) readers_.Unwatch(*id);
        *id = 0;
    }
    client_.OnError = nullptr;
    client_.OnSend = nullptr;
    // Bytes still queued for a bridge that stopped reading would keep the connection (and
    // the bridge's port) held for minutes after the run: a reset frees it for the next run.
    // Measuring is over, so nothing is lost by it.
    if (client_.Connected() && client_.Unsent() != 0)
        client_.Abort();
    else
        client_.Disconnect();
    port_.Close();
}

bool TPairRun::SenderDone(TRunDirection d) const {
    return options_.bytes > 0 && Meter(d).SentBytes() >= options_.bytes;
}

uint32_t TPairRun::Room(TRunDirection d) const {
    const uint64_t unanswered = Meter(d).Unanswered();
    const uint64_t room = unanswered < window_ ? window_ - unanswered : 0;
    return static_cast<uint32_t>(std::min<uint64_t>(room, UINT32_MAX));
}

double TPairRun::HeldShare(TRunDirection d, int64_t nowNanos) const {
    const bool tcp = d == TRunDirection::TcpToSerial || d == TRunDirection::TcpRoundTrip;
    const int64_t held = tcp ? tcpHeld_.load() : comHeld_.load();
    const int64_t end = sendEndNanos_ > 0 ? sendEndNanos_ : nowNanos;
    return end > countNanos_ ? std::min(1.0, double(held) / double(end - countNanos_)) : 0;
}

bool TPairRun::RoomToSend(TRunDirection d) const {
    return Room(d) >= roomStep_;
}

void TPairRun::WaitForRoom(TRunDirection d) {
    const int64_t from = MonoNanos();
    std::atomic<bool>& waits = roomWaits_[d == TRunDirection::SerialToTcp ? 0 : 1];
    waits = true;
    std::unique_lock<std::mutex> lock(m_);
    roomWake_.wait_for(lock, std::chrono::milliseconds(kSenderWaitMs),
                       [&] { return stopSend_.load() || RoomToSend(d); });
    lock.unlock();
    waits = false;
    (d == TRunDirection::SerialToTcp ? comHeld_ : tcpHeld_) += MonoNanos() - from;
}

// Called by a reader after it counted bytes in: a sender waiting for room is woken only once
// the step it waits for has come, not for every read that freed a few bytes of it.
void TPairRun::WakeForRoom() {
    const TRunDirection dirs[2] = {TRunDirection::SerialToTcp, TRunDirection::TcpToSerial};
    for (int i = 0; i < 2; ++i) {
        if (!roomWaits_[i] || !RoomToSend(dirs[i])) continue;
        // Taken once, so that the wake cannot fall between the sender's look at its room
        // and its wait.
        { std::lock_guard<std::mutex> lock(m_); }
        roomWake_.notify_all();
        return;
    }
}

bool TPairRun::PaceStep(Clock::time_point now, Clock::time_point& next) {
    if (stopSend_) return false;
    const TRunDirection tcpDir = TRunDirection::TcpToSerial, comDir = TRunDirection::SerialToTcp;
    if (sendDone_) {
        // A block counts as sent once the session has queued it; the rest of the last one
        // still has to reach the wire, a tick's worth at a time, without holding other pairs.
        if (!rfc_ || rfc_->Queued() == 0 || stopAll_ || rfc_->Flush(0)) return false;
        next = now + kTcpTick;
        return true;
    }
    // A tick the window kept from offering what the pacing would have: held for that tick.
    const auto held = [](const TOwedBlock& owed, uint32_t room) {
        return room < (owed.Rest > 0 ? owed.Rest : uint32_t(TestBlockBytes));
    };
    if (tcp_.TcpTestOn && now >= nextTcp_) {
        tcp_.Room = Room(tcpDir);
        if (held(tcp_.Owed, tcp_.Room)) tcpHeld_ += int64_t(kTcpTick.count()) * 1'000'000;
        // A bridge that asked for no data gets none; its ticks pass unused.
        if (!Suspended()) TcpSendStep(tcp_, client_);
        if (SenderDone(tcpDir)) tcp_.TcpTestOn = false;
        // A late tick is followed by one quick catch-up tick, not by a burst.
        nextTcp_ += kTcpTick;
        if (nextTcp_ < now) nextTcp_ = now;
    }
    if (com_.ComTestOn && now >= nextCom_) {
        com_.Room = Room(comDir);
        if (held(com_.Owed, com_.Room)) comHeld_ += int64_t(kSerialTick.count()) * 1'000'000;
        ComTick(com_, *io_);
        if (SenderDone(comDir)) com_.ComTestOn = false;
        nextCom_ += kSerialTick;
        if (nextCom_ < now) nextCom_ = now;
    }
    if (!tcp_.TcpTestOn && !com_.ComTestOn) {
        sendEndNanos_ = MonoNanos();
        sendDone_ = true;
        next = now;
        return true;
    }
    next = Clock::time_point::max();
    if (tcp_.TcpTestOn) next = std::min(next, nextTcp_);
    if (com_.ComTestOn) next = std::min(next, nextCom_);
    return true;
}

// The tick writes while fewer than the threshold's bytes wait for the line; the port says when
// that is so again, so the queue is topped up as soon as the line has taken enough of it.
void TPairRun::ComSender() {
    while (!stopSend_) {
        if (!RoomToSend(TRunDirection::SerialToTcp)) {
            WaitForRoom(TRunDirection::SerialToTcp);
            continue;
        }
        com_.Room = Room(TRunDirection::SerialToTcp);
        ComTick(com_, *io_);
        if (SenderDone(TRunDirection::SerialToTcp)) {
            com_.ComTestOn = false;
            break;
        }
        if (port_.WaitWritable(ComTxQueueThreshold, kSenderWaitMs) ||
            GetLastError() == WAIT_TIMEOUT)
            continue;
        // A port that failed is the serial reader's to report; until it has, no spinning here.
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait_for(lock, std::chrono::milliseconds(kSenderWaitMs),
                       [this] { return stopSend_.load(); });
    }
    SenderEnded(!com_.ComTestOn);
}

// A send takes what the socket has room for; poll says when there is room again.
void TPairRun::TcpSender() {
    while (!stopSend_) {
        if (Suspended()) {
            std::unique_lock<std::mutex> lock(m_);
            wake_.wait_for(lock, std::chrono::milliseconds(kSuspendedLookMs),
                           [this] { return stopSend_.load(); });
            continue;
        }
        if (!RoomToSend(TRunDirection::TcpToSerial)) {
            WaitForRoom(TRunDirection::TcpToSerial);
            continue;
        }
        tcp_.Room = Room(TRunDirection::TcpToSerial);
        TcpSendStep(tcp_, client_);
        if (SenderDone(TRunDirection::TcpToSerial)) {
            tcp_.TcpTestOn = false;
            break;
        }
        bool writable = false;
        client_.Poll(nullptr, &writable, nullptr, static_cast<int>(kSenderWaitMs));
    }
    FlushTelnetQueue();
    SenderEnded(!tcp_.TcpTestOn);
}

void TPairRun::StopPacing() {
    if (!pacerStep_) return;
    pacing_.Remove(pacerStep_);
    pacerStep_ = 0;
    FlushTelnetQueue();
}

void TPairRun::SenderEnded(bool finished) {
    if (finished && --sendersBusy_ == 0) {
        sendEndNanos_ = MonoNanos();
        sendDone_ = true;
    }
}

// A block counts as sent once the session has queued it; the rest of the last one still has
// to reach the wire, or the other side would count it missing.
void TPairRun::FlushTelnetQueue() {
    while (rfc_ && rfc_->Queued() > 0 && !stopAll_)
        rfc_->Flush(static_cast<int>(kReaderWaitMs));
}

bool TPairRun::SerialRead(DWORD waitMs) {
    if (stopAll_) return false;
    DWORD got = 0;
    if (!port_.Read(serialRx_.data(), RxBufferBytes, got, waitMs)) {
        const DWORD e = GetLastError();
        if (stopAll_) return false;
        Fail("serial port " + device_ + (ComErrorMeansGone(e) ? " is gone: " : " failed: ") +
             SysErrorMessage(e));
        return false;
    }
    if (!counting_) return true;
    const int64_t now = MonoNanos();
    uint32_t timed = 0;
    if (got > 0) {
        timed = serialIn_->Received(serialRx_.data(), got, now);
        WakeForRoom();
    }
    // A read that filled the buffer may have left bytes behind, which are to be read at once.
    const bool filled = got == DWORD(RxBufferBytes);
    const int64_t rest = serialRest_.After(got, timed, filled ? 0 : serialIn_->ToPieceEnd(), now);
    if (rest > 0) readers_.Rest(serialWatch_, now + rest);
    return true;
}

bool TPairRun::TcpRead(DWORD waitMs) {
    if (stopAll_) return false;
    // The loop calls with no wait once the socket is readable; a reader on a thread of its own
    // waits here.
    if (waitMs > 0) {
        bool readable = false;
        if (!client_.Poll(&readable, nullptr, nullptr, static_cast<int>(waitMs)) || !readable)
            return !stopAll_;
    }
    int got = 0;
    if (rfc_) {
        // Telnet commands and the bridge's notices are taken out here; only payload counts.
        got = rfc_->Receive(tcpRx_.data(), static_cast<int>(RxBufferBytes));
        const std::string lost = rfc_->BinaryLost();
        if (!lost.empty()) {
            setupLost_ = true;
            Fail(pair_.host + ":" + std::to_string(pair_.port) + ": " + lost);
            return false;
        }
        if (got == 0 && !rfc_->Closed()) return true;
    } else {
        got = client_.RecvBuf(tcpRx_.data(), RxBufferBytes, 0);
    }
    if (got == 0) {
        // A bridge that turns a client away says why in plain text first, as ser2net's
        // "Port already in use"; that is worth more than the close itself.
        const std::string said = TextOnly(firstTcpBytes_);
        Fail("TCP " + pair_.host + ":" + std::to_string(pair_.port) +
             ": the bridge closed the connection" +
             (said.empty() ? std::string() : ", saying \"" + said + "\""));
        return false;
    }
    if (got < 0) return false; // the error notification has ended the pair
    if (firstTcpBytes_.size() < kFirstBytes)
        firstTcpBytes_.append(
            reinterpret_cast<const char*>(tcpRx_.data()),
            std::min<size_t>(static_cast<size_t>(got), kFirstBytes - firstTcpBytes_.size()));
    if (counting_) {
        tcpIn_->Received(tcpRx_.data(), static_cast<uint32_t>(got), MonoNanos());
        WakeForRoom();
    }
    return true;
}

void TPairRun::ReportDevice(TPairReport& report) const {
    report.lineStateNotices = LineStateNotices();
    report.modemStateNotices = ModemStateNotices();
    report.setupLost = setupLost_;
    if (!rfc_) return;
    const zt_net::TLineErrorCounts e = rfc_->LineErrors();
    report.lineErrors = {e.Overrun, e.Parity, e.Framing, e.Break};
    report.suspensions = rfc_->Suspensions();
    report.suspendedS = rfc_->SuspendedSeconds();
    report.warnings = rfc_->Deviations();
    if (const std::string spoilt = rfc_->StreamSpoilt(); !spoilt.empty())
        report.warnings.push_back(spoilt);
}
