#include "cli/pair_run.h"

#include "traffic/crawl_watch.h"
#include "traffic/test_block.h"

#include <algorithm>

#include <chrono>

namespace {

using Clock = TPacingLoop::TClock;

constexpr auto kSerialTick = std::chrono::milliseconds(SerialTickMs);
constexpr auto kTcpTick = std::chrono::milliseconds(TcpTickMs);
// How long a sender at full pace waits for room before it looks whether sending is over.
constexpr DWORD kSenderWaitMs = kReaderWaitMs;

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

} // namespace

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

TPairRun::TPairRun(const TRunOptions& options, const TLineSetup& line, const TRunPair& pair,
                   std::string openName, std::string device, platform::ReadyLoop& readers,
                   TPacingLoop& pacing)
    : options_(options), line_(line), pair_(pair), openName_(std::move(openName)),
      device_(std::move(device)), readers_(readers), pacing_(pacing), serialReader_(line.ceiling) {
    com_.feed.FeedInto(&toTcp_);
    tcp_.feed.FeedInto(&toSerial_);
    // Each direction's blocks carry values of a key of its own, new for every run, so what
    // arrives counts only if it is the stream that was sent, not one a device made up.
    com_.tick.Key = TPatternKey::Drawn();
    tcp_.tick.Key = TPatternKey::Drawn();
    toTcp_.UseKey(com_.tick.Key);
    toSerial_.UseKey(tcp_.tick.Key);
    StartWindow(tcp_, true);
    StartWindow(com_, false);
    serialReader_.feeds = pair_.mode == TRunMode::LoopbackSerial ? &toTcp_ : &toSerial_;
    tcpReader_.feeds = pair_.mode == TRunMode::LoopbackTcp ? &toSerial_ : &toTcp_;
}

void TPairRun::StartWindow(TSender& sender, bool tcpSide) {
    if (line_.window > 0) {
        sender.growth = TWindowGrowth(line_.window, line_.window, 0);
    } else {
        // What the direction can carry: the line, or the window's pacing of this side where
        // that is lower; the pacing hands a tick's bytes over at once, which the window must
        // take while the line still carries the tick before.
        const bool paced = options_.pace == TRunPace::Window;
        const double rate =
            paced ? PacedRate(line_.ceiling, tcpSide ? TcpPaceCeiling : SerialPaceCeiling)
                  : line_.ceiling;
        const int64_t tick = paced ? int64_t(tcpSide ? TcpTickMs : SerialTickMs) * 1'000'000 : 0;
        sender.growth =
            TWindowGrowth(FirstWindow(rate, tick, line_.windowMost), line_.windowMost, rate);
    }
    sender.window = sender.growth.Window();
}

void TPairRun::SteerWindows(int64_t nowNanos) {
    if (!signals_.counting || sending_.done || line_.window > 0) return;
    bool grew = false;
    for (TRunDirection d : {TRunDirection::TcpToSerial, TRunDirection::SerialToTcp}) {
        TSender& sender = SenderOf(d);
        if (sender.growth.Look(nowNanos, Meter(d).Answered(), sender.heldNanos.load())) {
            sender.window = sender.growth.Window();
            grew = true;
        }
    }
    // A sender waiting for room may have it now.
    if (grew) WakeForRoom();
}

TWindowSizing TPairRun::WindowSizing(TRunDirection d) const {
    if (line_.window > 0) return TWindowSizing::Given;
    const TWindowGrowth& g = SenderOf(d).growth;
    if (!g.Grew()) return TWindowSizing::Found;
    return g.AtMost() ? TWindowSizing::Most : TWindowSizing::Grown;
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
    std::lock_guard<std::mutex> lock(signals_.m);
    return signals_.error;
}

void TPairRun::Fail(const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(signals_.m);
        if (signals_.error.empty()) signals_.error = why;
    }
    signals_.failed = true;
    signals_.stopSend = true;
    signals_.stopAll = true;
    signals_.wake.notify_all();
}

bool TPairRun::Setup(TSetupFailure& failure, const std::atomic<int>& stop) {
    failure = {};
    if (pair_.HasSerial()) {
        if (!OpenPairPort(ends_.port, openName_, device_, options_, line_, failure)) return false;
        ends_.io = std::make_unique<TPortIo>(ends_.port);
    }
    if (pair_.HasTcp()) {
        if (!ConnectPair(ends_.client, pair_, stop, failure)) return false;
        if (options_.rfc2217) {
            ends_.rfc = StartRfc2217(ends_.client, pair_, line_, stop, failure);
            if (!ends_.rfc) return false;
        }
        ends_.client.OnError = [this](TTcpClient*, int code) {
            Fail("TCP " + TcpAddress(pair_) + ": " + SocketErrorText(code));
        };
        // The tick takes a send credit per block and the send notification gives it back.
        ends_.client.OnSend = [this](TTcpClient*, char*, int&) { ++tcp_.tick.TcpSendCredits; };
    }
    TComSide& com = com_.tick;
    com.TxBlock = com_.block.data();
    com.RxBuffer = serialReader_.buffer.data();
    com.Observer = &com_.feed;
    com.Notify = [this](TTickNote note) {
        if (note == TTickNote::PortLost) Fail("serial port " + device_ + " is gone");
    };
    ComSideOpened(com);
    TTcpSide& tcp = tcp_.tick;
    tcp.TxBlock = tcp_.block.data();
    tcp.RxBuffer = tcpReader_.buffer.data();
    tcp.Observer = &tcp_.feed;
    if (ends_.rfc) {
        // The block goes escaped into the session's queue, all of it or, while the queue
        // still holds the last one, none; an offer taken in part never happens.
        tcp.Send = [this](const uint8_t* bytes, int size) { return ends_.rfc->Send(bytes, size); };
    }
    tcp.TcpConnected = pair_.HasTcp();
    return true;
}

void TPairRun::Listen() {
    if (pair_.HasSerial()) {
        serialReader_.watch =
            readers_.WatchPort(ends_.port.Handle(), [this](DWORD w) { return SerialRead(w); });
        if (!serialReader_.watch)
            Fail("serial port " + device_ +
                 " cannot be waited on: " + SysErrorMessage(GetLastError()));
    }
    if (pair_.HasTcp()) {
        tcpReader_.watch =
            readers_.WatchSocket(ends_.client.Socket(), [this](DWORD w) { return TcpRead(w); });
        if (!tcpReader_.watch)
            Fail("TCP " + TcpAddress(pair_) +
                 ": the connection cannot be waited on: " + SysErrorMessage(GetLastError()));
    }
}

void TPairRun::Unlisten() {
    for (int* id : {&serialReader_.watch, &tcpReader_.watch}) {
        if (*id) readers_.Unwatch(*id);
        *id = 0;
    }
}

TProbeResult TPairRun::Probe(TRunDirection d, const TProbePlan& plan,
                             const std::atomic<int>& stop) {
    TProbeEnds ends;
    if (pair_.HasSerial()) ends.port = &ends_.port;
    if (pair_.HasTcp()) ends.client = &ends_.client;
    ends.rfc = ends_.rfc.get();
    ends.device = device_;
    return ProbeDirection(ends, d, plan, stop);
}

void TPairRun::Count() {
    const int64_t now = MonoNanos();
    toSerial_.Start(now);
    toTcp_.Start(now);
    sending_.countNanos = now;
    signals_.counting = true;
    if (Sends(TRunDirection::SerialToTcp)) ComTestStart(com_.tick);
    if (Sends(TRunDirection::TcpToSerial)) TcpTestStart(tcp_.tick);
    if (options_.pace == TRunPace::Window) {
        tcp_.nextTick = com_.nextTick = Clock::now();
        sending_.pacerStep = pacing_.Add(
            [this](Clock::time_point now, Clock::time_point& next) { return PaceStep(now, next); });
        return;
    }
    // At full pace each side has a sender of its own that waits for its own line's room: the
    // socket's through poll, the port's through its transmit queue. One thread waiting on
    // both would need the port as a descriptor, which a Windows port is not, and a short
    // clock wait for either caps the other.
    sending_.busy = int(com_.tick.ComTestOn) + int(tcp_.tick.TcpTestOn);
    if (com_.tick.ComTestOn) com_.thread = std::thread([this] { ComSender(); });
    if (tcp_.tick.TcpTestOn) tcp_.thread = std::thread([this] { TcpSender(); });
}

void TPairRun::EndSenders() {
    signals_.wake.notify_all();
    signals_.roomWake.notify_all();
    StopPacing();
    for (std::thread* t : {&com_.thread, &tcp_.thread})
        if (t->joinable()) t->join();
}

void TPairRun::StopSending() {
    signals_.stopSend = true;
    EndSenders();
    // A run by time stops its senders here; one by bytes stopped them when they were done.
    if (sending_.endNanos == 0) sending_.endNanos = MonoNanos();
}

void TPairRun::Finish() {
    signals_.stopSend = true;
    signals_.stopAll = true;
    EndSenders();
    // Neither side is read once this is over, so both may close.
    Unlisten();
    TTcpClient& client = ends_.client;
    client.OnError = nullptr;
    client.OnSend = nullptr;
    // Bytes still queued for a bridge that stopped reading would keep the connection (and
    // the bridge's port) held for minutes after the run: a reset frees it for the next run.
    // Measuring is over, so nothing is lost by it.
    if (client.Connected() && client.Unsent() != 0)
        client.Abort();
    else
        client.Disconnect();
    ends_.port.Close();
}

bool TPairRun::SenderDone(TRunDirection d) const {
    return options_.bytes > 0 && Meter(d).SentBytes() >= options_.bytes;
}

uint32_t TPairRun::Room(TRunDirection d) const {
    const uint64_t unanswered = Meter(d).Unanswered();
    const uint64_t window = SenderOf(d).window.load();
    const uint64_t room = unanswered < window ? window - unanswered : 0;
    return static_cast<uint32_t>(std::min<uint64_t>(room, UINT32_MAX));
}

double TPairRun::HeldShare(TRunDirection d, int64_t nowNanos) const {
    const int64_t held = (LeavesFromTcp(d) ? tcp_.heldNanos : com_.heldNanos).load();
    const int64_t count = sending_.countNanos;
    const int64_t end = sending_.endNanos > 0 ? sending_.endNanos : nowNanos;
    return end > count ? std::min(1.0, double(held) / double(end - count)) : 0;
}

// A quarter of the window, a block at most: the rest of the window keeps the line busy
// meanwhile, and the sender sends in pieces instead of the few bytes each read of the far side
// frees, which on a line that keeps time comes a millisecond's worth at a time.
bool TPairRun::RoomToSend(TRunDirection d) const {
    const uint64_t step = std::clamp<uint64_t>(SenderOf(d).window.load() / 4, 1, TestBlockBytes);
    return Room(d) >= step;
}

void TPairRun::WaitForRoom(TRunDirection d) {
    const int64_t from = MonoNanos();
    TSender& sender = SenderOf(d);
    sender.waitsForRoom = true;
    std::unique_lock<std::mutex> lock(signals_.m);
    signals_.roomWake.wait_for(lock, std::chrono::milliseconds(kSenderWaitMs),
                               [&] { return signals_.stopSend.load() || RoomToSend(d); });
    lock.unlock();
    sender.waitsForRoom = false;
    sender.heldNanos += MonoNanos() - from;
}

// Called by a reader after it counted bytes in: a sender waiting for room is woken only once
// the step it waits for has come, not for every read that freed a few bytes of it.
void TPairRun::WakeForRoom() {
    const TRunDirection dirs[2] = {TRunDirection::SerialToTcp, TRunDirection::TcpToSerial};
    for (TRunDirection d : dirs) {
        if (!SenderOf(d).waitsForRoom || !RoomToSend(d)) continue;
        // Taken once, so that the wake cannot fall between the sender's look at its room
        // and its wait.
        { std::lock_guard<std::mutex> lock(signals_.m); }
        signals_.roomWake.notify_all();
        return;
    }
}

bool TPairRun::PaceStep(Clock::time_point now, Clock::time_point& next) {
    if (signals_.stopSend) return false;
    const TRunDirection tcpDir = TRunDirection::TcpToSerial, comDir = TRunDirection::SerialToTcp;
    TComSide& com = com_.tick;
    TTcpSide& tcp = tcp_.tick;
    if (sending_.done) {
        // A block counts as sent once the session has queued it; the rest of the last one
        // still has to reach the wire, a tick's worth at a time, without holding other pairs.
        const auto& rfc = ends_.rfc;
        if (!rfc || rfc->Queued() == 0 || signals_.stopAll || rfc->Flush(0)) return false;
        next = now + kTcpTick;
        return true;
    }
    // A tick the window kept from offering what the pacing would have: held for that tick.
    const auto held = [](const TOwedBlock& owed, uint32_t room) {
        return room < (owed.Rest > 0 ? owed.Rest : uint32_t(TestBlockBytes));
    };
    if (tcp.TcpTestOn && now >= tcp_.nextTick) {
        tcp.Room = Room(tcpDir);
        if (held(tcp.Owed, tcp.Room)) tcp_.heldNanos += int64_t(kTcpTick.count()) * 1'000'000;
        // A bridge that asked for no data gets none; its ticks pass unused.
        if (!Suspended()) TcpSendStep(tcp, ends_.client);
        if (SenderDone(tcpDir)) tcp.TcpTestOn = false;
        // A late tick is followed by one quick catch-up tick, not by a burst.
        tcp_.nextTick += kTcpTick;
        if (tcp_.nextTick < now) tcp_.nextTick = now;
    }
    if (com.ComTestOn && now >= com_.nextTick) {
        com.Room = Room(comDir);
        if (held(com.Owed, com.Room)) com_.heldNanos += int64_t(kSerialTick.count()) * 1'000'000;
        ComTick(com, *ends_.io);
        if (SenderDone(comDir)) com.ComTestOn = false;
        com_.nextTick += kSerialTick;
        if (com_.nextTick < now) com_.nextTick = now;
    }
    if (!tcp.TcpTestOn && !com.ComTestOn) {
        sending_.endNanos = MonoNanos();
        sending_.done = true;
        next = now;
        return true;
    }
    next = Clock::time_point::max();
    if (tcp.TcpTestOn) next = std::min(next, tcp_.nextTick);
    if (com.ComTestOn) next = std::min(next, com_.nextTick);
    return true;
}

// The tick writes while fewer than the threshold's bytes wait for the line; the port says when
// that is so again, so the queue is topped up as soon as the line has taken enough of it.
void TPairRun::ComSender() {
    const TRunDirection d = TRunDirection::SerialToTcp;
    TComSide& com = com_.tick;
    while (!signals_.stopSend) {
        if (!RoomToSend(d)) {
            WaitForRoom(d);
            continue;
        }
        com.Room = Room(d);
        ComTick(com, *ends_.io);
        if (SenderDone(d)) {
            com.ComTestOn = false;
            break;
        }
        if (ends_.port.WaitWritable(ComTxQueueThreshold, kSenderWaitMs) ||
            GetLastError() == WAIT_TIMEOUT)
            continue;
        // A port that failed is the serial reader's to report; until it has, no spinning here.
        std::unique_lock<std::mutex> lock(signals_.m);
        signals_.wake.wait_for(lock, std::chrono::milliseconds(kSenderWaitMs),
                               [this] { return signals_.stopSend.load(); });
    }
    SenderEnded(!com.ComTestOn);
}

// A send takes what the socket has room for; poll says when there is room again.
void TPairRun::TcpSender() {
    const TRunDirection d = TRunDirection::TcpToSerial;
    TTcpSide& tcp = tcp_.tick;
    while (!signals_.stopSend) {
        if (Suspended()) {
            std::unique_lock<std::mutex> lock(signals_.m);
            signals_.wake.wait_for(lock, std::chrono::milliseconds(kSuspendedLookMs),
                                   [this] { return signals_.stopSend.load(); });
            continue;
        }
        if (!RoomToSend(d)) {
            WaitForRoom(d);
            continue;
        }
        tcp.Room = Room(d);
        TcpSendStep(tcp, ends_.client);
        if (SenderDone(d)) {
            tcp.TcpTestOn = false;
            break;
        }
        bool writable = false;
        ends_.client.Poll(nullptr, &writable, nullptr, static_cast<int>(kSenderWaitMs));
    }
    FlushTelnetQueue();
    SenderEnded(!tcp.TcpTestOn);
}

void TPairRun::StopPacing() {
    if (!sending_.pacerStep) return;
    pacing_.Remove(sending_.pacerStep);
    sending_.pacerStep = 0;
    FlushTelnetQueue();
}

void TPairRun::SenderEnded(bool finished) {
    if (finished && --sending_.busy == 0) {
        sending_.endNanos = MonoNanos();
        sending_.done = true;
    }
}

// A block counts as sent once the session has queued it; the rest of the last one still has
// to reach the wire, or the other side would count it missing.
void TPairRun::FlushTelnetQueue() {
    while (ends_.rfc && ends_.rfc->Queued() > 0 && !signals_.stopAll)
        ends_.rfc->Flush(static_cast<int>(kReaderWaitMs));
}

bool TPairRun::SerialRead(DWORD waitMs) {
    if (signals_.stopAll) return false;
    TSerialReader& r = serialReader_;
    DWORD got = 0;
    if (!ends_.port.Read(r.buffer.data(), RxBufferBytes, got, waitMs)) {
        const DWORD e = GetLastError();
        if (signals_.stopAll) return false;
        Fail("serial port " + device_ + (ComErrorMeansGone(e) ? " is gone: " : " failed: ") +
             SysErrorMessage(e));
        return false;
    }
    if (!signals_.counting) return true;
    const int64_t now = MonoNanos();
    uint32_t timed = 0;
    if (got > 0) {
        timed = r.feeds->Received(r.buffer.data(), got, now);
        WakeForRoom();
    }
    // A read that filled the buffer may have left bytes behind, which are to be read at once.
    const bool filled = got == DWORD(RxBufferBytes);
    const int64_t rest = r.rest.After(got, timed, filled ? 0 : r.feeds->ToPieceEnd(), now);
    if (rest > 0) readers_.Rest(r.watch, now + rest);
    return true;
}

bool TPairRun::TcpRead(DWORD waitMs) {
    if (signals_.stopAll) return false;
    TTcpReader& r = tcpReader_;
    TTcpClient& client = ends_.client;
    // The loop calls with no wait once the socket is readable; a reader on a thread of its own
    // waits here.
    if (waitMs > 0) {
        bool readable = false;
        if (!client.Poll(&readable, nullptr, nullptr, static_cast<int>(waitMs)) || !readable)
            return !signals_.stopAll;
    }
    int got = 0;
    if (const auto& rfc = ends_.rfc) {
        // Telnet commands and the bridge's notices are taken out here; only payload counts.
        got = rfc->Receive(r.buffer.data(), static_cast<int>(RxBufferBytes));
        const std::string lost = rfc->BinaryLost();
        if (!lost.empty()) {
            r.setupLost = true;
            Fail(TcpAddress(pair_) + ": " + lost);
            return false;
        }
        if (got == 0 && !rfc->Closed()) return true;
    } else {
        got = client.RecvBuf(r.buffer.data(), RxBufferBytes, 0);
    }
    if (got == 0) {
        // A bridge that turns a client away says why in plain text first, as ser2net's
        // "Port already in use"; that is worth more than the close itself.
        const std::string said = TextOnly(r.firstBytes);
        Fail("TCP " + TcpAddress(pair_) + ": the bridge closed the connection" +
             (said.empty() ? std::string() : ", saying \"" + said + "\""));
        return false;
    }
    if (got < 0) return false; // the error notification has ended the pair
    if (r.firstBytes.size() < kFirstBytes)
        r.firstBytes.append(
            reinterpret_cast<const char*>(r.buffer.data()),
            std::min<size_t>(static_cast<size_t>(got), kFirstBytes - r.firstBytes.size()));
    if (signals_.counting) {
        r.feeds->Received(r.buffer.data(), static_cast<uint32_t>(got), MonoNanos());
        WakeForRoom();
    }
    return true;
}

void TPairRun::ReportDevice(TPairReport& report) const {
    const auto& rfc = ends_.rfc;
    report.lineStateNotices = rfc ? rfc->LineStateNotices() : 0;
    report.modemStateNotices = rfc ? rfc->ModemStateNotices() : 0;
    report.setupLost = tcpReader_.setupLost;
    if (!rfc) return;
    const zt_net::TLineErrorCounts e = rfc->LineErrors();
    report.lineErrors = {e.Overrun, e.Parity, e.Framing, e.Break};
    report.suspensions = rfc->Suspensions();
    report.suspendedS = rfc->SuspendedSeconds();
    report.warnings = rfc->Deviations();
    if (const std::string spoilt = rfc->StreamSpoilt(); !spoilt.empty())
        report.warnings.push_back(spoilt);
}
