// Setting a pair up before anything is measured: its serial port opened with the line's
// settings, its TCP side connected, and with --rfc2217 the device's UART set to the line over
// Telnet; and the words of each failure, which say what was asked and what came back.
#pragma once

#include "cli/line_setup.h"
#include "net/TcpClient.h"
#include "net/rfc2217_session.h"
#include "platform/win32_api.h"
#include "serial/ComPort.h"
#include "terms/run_terms.h"

#include <atomic>
#include <memory>
#include <string>

// How long a reader waits for bytes before it looks whether the run is over; the port's read
// timeouts are set to it when it opens.
constexpr DWORD kReaderWaitMs = 50;

// Why a pair could not be set up.
struct TSetupFailure {
    std::string error;   // one line naming the cause
    DWORD openError = 0; // the system's error when the port did not open
    // The port or the device would not take the line settings, as opposed to being missing,
    // unreachable or not speaking the protocol.
    bool refused = false;
    // The device spoke RFC 2217 and then failed while being set (silent, closed, malformed
    // answers).
    bool deviceFault = false;
};

// "127.0.0.1:4001": the pair's TCP side as the runner's lines name it.
std::string TcpAddress(const TRunPair& pair);
// The socket layer's error with its number: "Connection refused (error 111)".
std::string SocketErrorText(int code);

// Opens the port at openName (device is its name as typed, for the words) with the line's
// settings and the reader's timeouts.
bool OpenPairPort(TComPort& port, const std::string& openName, const std::string& device,
                  const TRunOptions& options, const TLineSetup& line, TSetupFailure& failure);
// Connects to the pair's TCP side, waiting a bounded time; a stop asked for while connecting
// ends the attempt at once.
bool ConnectPair(TTcpClient& client, const TRunPair& pair, const std::atomic<int>& stop,
                 TSetupFailure& failure);
// Over the connected client: the Telnet session that has set the device's UART to the line
// and purged it, or null with the failure.
std::unique_ptr<zt_net::TRfc2217Session> StartRfc2217(TTcpClient& client, const TRunPair& pair,
                                                      const TLineSetup& line,
                                                      const std::atomic<int>& stop,
                                                      TSetupFailure& failure);
