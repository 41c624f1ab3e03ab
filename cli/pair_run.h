// One pair under test: its serial port (a port of its own, not the serial module's one port,
// driven by the same code) and its TCP connection, the pacing that sends through the core's
// ticks, and a reader per side that takes bytes as they come, so arrival times are not those
// of a timer. The readers run on the runner's one readiness loop and the window's pacing on
// its one pacing loop, both shared by all pairs; at full pace each side has a sender thread.
#pragma once

#include "cli/line_setup.h"
#include "cli/pacing_loop.h"
#include "cli/pair_probe.h"
#include "cli/pair_setup.h"
#include "cli/window_growth.h"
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

class TPairRun {
public:
    // line is the options' line (LineSetupOf), made once for all pairs of a run; it outlives
    // them.
    TPairRun(const TRunOptions& options, const TLineSetup& line, const TRunPair& pair,
             std::string openName, std::string device, platform::ReadyLoop& readers,
             TPacingLoop& pacing);
    ~TPairRun();
    TPairRun(const TPairRun&) = delete;
    TPairRun& operator=(const TPairRun&) = delete;

    // Opens the port with the line's settings and connects (a loopback plug only the side it
    // has); false with the failure. A stop asked for while connecting ends the attempt at once.
    bool Setup(TSetupFailure& failure, const std::atomic<int>& stop);
    // Readers on: whatever arrives is read and dropped until Count.
    void Listen();
    // Readers off, so that the probe alone reads; Listen turns them on again.
    void Unlisten();
    // Before Count, with the readers off: the probe's messages in direction d.
    TProbeResult Probe(TRunDirection d, const TProbePlan& plan, const std::atomic<int>& stop);
    // Counting and sending start now.
    void Count();
    // No more sending; readers go on.
    void StopSending();
    // Everything stops and both sides close.
    void Finish();

    // Ends the pair with one line naming the cause; the first cause is kept.
    void Fail(const std::string& why);
    bool SendingDone() const { return sending_.done; }
    bool Failed() const { return signals_.failed; }
    std::string Error() const;
    bool Sends(TRunDirection d) const;
    // A meter is named for the side whose sender feeds it; a loopback's readers feed the
    // meter of their own side's sender.
    TDirectionMeasure& Meter(TRunDirection d) { return LeavesFromTcp(d) ? toSerial_ : toTcp_; }
    const TDirectionMeasure& Meter(TRunDirection d) const {
        return const_cast<TPairRun*>(this)->Meter(d);
    }
    // When counting began, as MonoNanos.
    int64_t CountNanos() const { return sending_.countNanos; }
    // The share of a direction's sending time the window held its sender back: the line, not
    // the pacing, set the pace.
    double HeldShare(TRunDirection d, int64_t nowNanos) const;
    // A look at each sender's window, each turn of the runner's loop while it sends: a window
    // found during the run grows while it holds its sender back and the rate still rises.
    void SteerWindows(int64_t nowNanos);
    // The most a direction's sender kept in flight: its window now, which only ever grows.
    uint64_t WindowBytes(TRunDirection d) const { return SenderOf(d).window.load(); }
    TWindowSizing WindowSizing(TRunDirection d) const;
    // The pieces of a direction whose end came while the serial port rested: timed at the
    // read after the rest, late by at most the rest.
    uint64_t TimedAfterRest(TRunDirection d) const {
        return &Meter(d) == serialReader_.feeds ? serialReader_.rest.LateEnds() : 0;
    }
    // What the device reported or did (with --rfc2217), for the pair's report.
    void ReportDevice(TPairReport& report) const;

private:
    class TPortIo;

    // The pair's two ends as set up.
    struct TEnds {
        TComPort port;
        TTcpClient client;
        // With --rfc2217, payload goes through here and never straight to the client.
        std::unique_ptr<zt_net::TRfc2217Session> rfc;
        // The serial tick's calls on the port.
        std::unique_ptr<TPortIo> io;
    };

    // One side's sender: the block its tick sends from, the feed that counts what the tick
    // hands over in its direction's meter, and how long the window held it back; its window,
    // which the sender and the readers' wakes read and the runner's loop grows; at full pace
    // its thread and whether it waits for room, at the window's pace when it ticks next.
    struct TSender {
        TSenderFeed feed;
        std::atomic<uint64_t> window{0};
        // The runner's loop alone looks at it.
        TWindowGrowth growth;
        std::vector<uint8_t> block = std::vector<uint8_t>(TestBlockBytes);
        std::atomic<bool> waitsForRoom{false};
        // Nanoseconds the window held it back.
        std::atomic<int64_t> heldNanos{0};
        std::thread thread;
        TPacingLoop::TClock::time_point nextTick;
    };
    // With the state of its side's tick: TComSide or TTcpSide.
    template <class TSide> struct TSideSender : TSender { TSide tick; };

    // What the two senders share: when sending began and ended and whether both are done; at
    // full pace how many still have bytes to send, at the window's pace the pacing loop's step
    // that ticks them.
    struct TSending {
        int64_t countNanos = 0;
        int64_t endNanos = 0;
        std::atomic<bool> done{false};
        std::atomic<int> busy{0};
        int pacerStep = 0;
    };

    // One side's reader: the buffer it reads into, its watch on the readiness loop, and the
    // meter it feeds (the other side's sender's in bridge mode, its own side's in a loopback).
    struct TReader {
        std::vector<uint8_t> buffer = std::vector<uint8_t>(RxBufferBytes);
        int watch = 0;
        TDirectionMeasure* feeds = nullptr;
    };
    struct TSerialReader : TReader {
        explicit TSerialReader(double ceiling) : rest(ceiling) {}
        // How long its port may go unread with no piece timed late.
        TReadRest rest;
    };
    struct TTcpReader : TReader {
        // The first bytes from the TCP side, the TCP reader's alone.
        std::string firstBytes;
        // The device undid its set-up mid-run.
        std::atomic<bool> setupLost{false};
    };

    // What the threads tell one another. The flags are read without the lock; it guards the
    // error and the senders' waits.
    struct TSignals {
        std::atomic<bool> counting{false};
        std::atomic<bool> stopSend{false};
        std::atomic<bool> stopAll{false};
        std::atomic<bool> failed{false};
        mutable std::mutex m;
        // A sender's waits end on a stop.
        std::condition_variable wake;
        // Readers wake a sender that waits for room in its window.
        std::condition_variable roomWake;
        std::string error;
    };

    TSender& SenderOf(TRunDirection d) {
        return LeavesFromTcp(d) ? static_cast<TSender&>(tcp_) : static_cast<TSender&>(com_);
    }
    const TSender& SenderOf(TRunDirection d) const {
        return const_cast<TPairRun*>(this)->SenderOf(d);
    }
    // The window a side's sender starts with, and how it may grow.
    void StartWindow(TSender& sender, bool tcpSide);
    // At the window's pace: the ticks due now, on the runner's pacing loop.
    bool PaceStep(TPacingLoop::TClock::time_point now, TPacingLoop::TClock::time_point& next);
    void StopPacing();
    // Once a stop is set: wakes both senders, ends the pacing and joins them.
    void EndSenders();
    void ComSender();
    void TcpSender();
    void SenderEnded(bool finished);
    void FlushTelnetQueue();
    // One read of a side, waiting at most waitMs; false once the side is to be read no more.
    bool SerialRead(DWORD waitMs);
    bool TcpRead(DWORD waitMs);
    bool Suspended() const { return ends_.rfc && ends_.rfc->FlowSuspended(); }
    bool SenderDone(TRunDirection d) const;
    // What the window leaves a direction's sender to offer now; 0 while it is full.
    uint32_t Room(TRunDirection d) const;
    // At full pace: whether the window has the room a sender waits for before it sends
    // again (a quarter of the window, a block at most); waits until it has or sending is over, and
    // counts the wait as held back; wakes the sender that waits once its room has come.
    bool RoomToSend(TRunDirection d) const;
    void WaitForRoom(TRunDirection d);
    void WakeForRoom();

    const TRunOptions& options_;
    const TLineSetup& line_;
    TRunPair pair_;
    std::string openName_;
    std::string device_;
    platform::ReadyLoop& readers_;
    TPacingLoop& pacing_;

    TEnds ends_;
    TDirectionMeasure toSerial_;
    TDirectionMeasure toTcp_;
    TSideSender<TComSide> com_;
    TSideSender<TTcpSide> tcp_;
    TSending sending_;
    TSerialReader serialReader_;
    TTcpReader tcpReader_;
    TSignals signals_;
};
