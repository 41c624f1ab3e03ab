// One bridge under test: its serial port (a port of its own, not the serial module's one
// port, driven by the same code) and its TCP connection, the pacing that sends through the
// core's ticks, and a reader per side that takes bytes as they come, so arrival times are not
// those of a timer. The readers run on the runner's one readiness loop and the window's pacing
// on its one pacing loop, both shared by all pairs; at full pace each side has a sender thread.
#pragma once

#include "cli/cli_options.h"
#include "cli/pacing_loop.h"
#include "net/TcpClient.h"
#include "net/rfc2217_session.h"
#include "platform/loop/ready_loop.h"
#include "platform/win32_api.h"
#include "report/run_report.h"
#include "serial/ComPort.h"
#include "traffic/direction_measure.h"
#include "traffic/read_rest.h"
#include "traffic/serial_tick.h"
#include "traffic/tcp_tick.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The line settings the runner asks for: the window's start-up settings with the command
// line's rate, frame and flow control.
DCB RunnerDcb(const TRunOptions& options);
// The bytes in flight a sender keeps at most: --window, or about a second at the line's
// ceiling and never less than kWindowFloor.
uint64_t RunnerWindow(const TRunOptions& options);
constexpr uint64_t kWindowFloor = 1024;

class TPairRun {
public:
    TPairRun(const TRunOptions& options, const TRunPair& pair, std::string openName,
             std::string device, platform::ReadyLoop& readers, TPacingLoop& pacing);
    ~TPairRun();
    TPairRun(const TPairRun&) = delete;
    TPairRun& operator=(const TPairRun&) = delete;

    // Opens the port with the settings and connects (a loopback plug only the side it has);
    // false with one line naming the cause. openError receives the system's error when the
    // port did not open. A stop asked for while connecting ends the attempt at once.
    bool Setup(std::string& error, DWORD& openError, const std::atomic<int>& stop);
    // After a failed Setup: the port or the device would not take the line settings, as
    // opposed to being missing, unreachable or not speaking the protocol.
    bool SettingsRefused() const { return refused_; }
    // After a failed Setup: the device spoke RFC 2217 and then failed while being set
    // (silent, closed, malformed answers).
    bool DeviceFault() const { return deviceFault_; }
    // Readers on: whatever arrives is read and dropped until Count.
    void Listen();
    // Counting and sending start now.
    void Count();
    // No more sending; readers go on.
    void StopSending();
    // Everything stops and both sides close.
    void Finish();

    // Ends the pair with one line naming the cause; the first cause is kept.
    void Fail(const std::string& why);
    bool SendingDone() const { return sendDone_; }
    bool Failed() const { return failed_; }
    std::string Error() const;
    bool Sends(TRunDirection d) const;
    // A meter is named for the side whose sender feeds it; a loopback's readers feed the
    // meter of their own side's sender.
    TDirectionMeasure& Meter(TRunDirection d) {
        return d == TRunDirection::TcpToSerial || d == TRunDirection::TcpRoundTrip ? toSerial_
                                                                                   : toTcp_;
    }
    const TDirectionMeasure& Meter(TRunDirection d) const {
        return const_cast<TPairRun*>(this)->Meter(d);
    }
    // When counting began, as MonoNanos.
    int64_t CountNanos() const { return countNanos_; }
    const TRunPair& Pair() const { return pair_; }
    const std::string& Device() const { return device_; }
    // The bytes a sender keeps in flight at most, and the share of its sending time the
    // window held it back: the line, not the pacing, set the pace.
    uint64_t Window() const { return window_; }
    double HeldShare(TRunDirection d, int64_t nowNanos) const;
    // The pieces of a direction whose end came while the serial port rested: timed at the
    // read after the rest, late by at most the rest.
    uint64_t TimedAfterRest(TRunDirection d) const {
        return &Meter(d) == serialIn_ ? serialRest_.LateEnds() : 0;
    }
    // With --rfc2217: the line-state and modem-state notices the bridge sent.
    uint64_t LineStateNotices() const { return rfc_ ? rfc_->LineStateNotices() : 0; }
    uint64_t ModemStateNotices() const { return rfc_ ? rfc_->ModemStateNotices() : 0; }
    // With --rfc2217: what else the device reported or did, for the pair's report.
    void ReportDevice(TPairReport& report) const;
    // The device undid its set-up mid-run.
    bool SetupLost() const { return setupLost_; }

private:
    class TPortIo;

    // At the window's pace: the ticks due now, on the runner's pacing loop.
    bool PaceStep(TPacingLoop::TClock::time_point now, TPacingLoop::TClock::time_point& next);
    void StopPacing();
    void ComSender();
    void TcpSender();
    void SenderEnded(bool finished);
    void FlushTelnetQueue();
    // One read of a side, waiting at most waitMs; false once the side is to be read no more.
    bool SerialRead(DWORD waitMs);
    bool TcpRead(DWORD waitMs);
    bool OpenPort(std::string& error, DWORD& openError);
    bool Connect(std::string& error, const std::atomic<int>& stop);
    bool StartRfc2217(std::string& error, const std::atomic<int>& stop);
    bool Suspended() const { return rfc_ && rfc_->FlowSuspended(); }
    bool SenderDone(TRunDirection d) const;
    // What the window leaves a direction's sender to offer now; 0 while it is full.
    uint32_t Room(TRunDirection d) const;
    // At full pace: whether the window has the room a sender waits for before it sends
    // again; waits until it has or sending is over, and counts the wait as held back; wakes
    // the sender that waits once its room has come.
    bool RoomToSend(TRunDirection d) const;
    void WaitForRoom(TRunDirection d);
    void WakeForRoom();

    const TRunOptions& options_;
    TRunPair pair_;
    std::string openName_;
    std::string device_;
    TComPort port_;
    TTcpClient client_;
    // With --rfc2217, payload goes through here and never straight to the client.
    std::unique_ptr<zt_net::TRfc2217Session> rfc_;
    std::unique_ptr<TPortIo> io_;
    TSenderFeed comFeed_;
    TSenderFeed tcpFeed_;
    uint64_t window_ = 0;
    uint64_t roomStep_ = 1;
    // At full pace: whether the serial side's, the TCP side's sender waits for room.
    std::atomic<bool> roomWaits_[2] = {false, false};
    // Nanoseconds each sender was held back by the window: serial side's, TCP side's.
    std::atomic<int64_t> comHeld_{0}, tcpHeld_{0};
    int64_t countNanos_ = 0;
    int64_t sendEndNanos_ = 0;

    TDirectionMeasure toSerial_;
    TDirectionMeasure toTcp_;
    // What each side's reader feeds: the other side's sender's meter in a bridge, its own
    // side's in a loopback.
    TDirectionMeasure* serialIn_ = nullptr;
    TDirectionMeasure* tcpIn_ = nullptr;
    bool refused_ = false;
    bool deviceFault_ = false;
    std::atomic<bool> setupLost_{false};
    std::string firstTcpBytes_; // the TCP reader's alone
    TComSide com_;
    TTcpSide tcp_;
    std::vector<uint8_t> comTx_, tcpTx_, serialRx_, tcpRx_;
    // The serial reader's: how long its port may go unread with no piece timed late.
    TReadRest serialRest_;

    std::atomic<bool> counting_{false};
    std::atomic<bool> stopSend_{false};
    std::atomic<bool> stopAll_{false};
    std::atomic<bool> sendDone_{false};
    std::atomic<bool> failed_{false};
    // At full pace: the sides whose sender still has bytes to send.
    std::atomic<int> sendersBusy_{0};
    mutable std::mutex m_;
    std::condition_variable wake_;
    // Readers wake a sender that waits for room in its window.
    std::condition_variable roomWake_;
    std::string error_;
    std::thread comSender_, tcpSender_;
    platform::ReadyLoop& readers_;
    int serialWatch_ = 0, tcpWatch_ = 0;
    TPacingLoop& pacing_;
    int pacerStep_ = 0;
    TPacingLoop::TClock::time_point nextTcp_, nextCom_;
};
