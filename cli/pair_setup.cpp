#include "cli/pair_setup.h"

#include <system_error>

namespace {

// A bridge that does not answer a connection within this long is not going to: without a
// bound, the system's own retries would hold the run for minutes before it began.
constexpr int kConnectBoundMs = 5000;
// What the port is asked to queue: a block and the threshold's worth, many times over.
constexpr DWORD kQueueBytes = 65536;

} // namespace

std::string TcpAddress(const TRunPair& pair) {
    return pair.host + ":" + std::to_string(pair.port);
}

std::string SocketErrorText(int code) {
    return std::system_category().message(code) + " (error " + std::to_string(code) + ")";
}

bool OpenPairPort(TComPort& port, const std::string& openName, const std::string& device,
                  const TRunOptions& options, const TLineSetup& line, TSetupFailure& failure) {
    // The serial reader waits on the port itself, so the bytes come to it from the device
    // with no thread of the port layer handing them over.
    if (!port.Open(openName, kQueueBytes, kQueueBytes, platform::PortShape::Direct)) {
        const DWORD e = GetLastError();
        failure.openError = e;
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            failure.error = "serial port " + device + " not found";
        else if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION)
            failure.error =
                "serial port " + device + ": access denied or in use by another program";
        else
            failure.error = "serial port " + device + " did not open: " + SysErrorMessage(e);
        return false;
    }
    if (!port.SetState(line.dcb)) {
        const DWORD e = GetLastError();
        failure.refused = true;
        failure.error = "serial port " + device + " refused " + std::to_string(options.baud) +
                        " baud " + FrameText(options.frame) + " with flow " +
                        FlowName(options.flow) + ": " + SysErrorMessage(e);
        return false;
    }
    // Return with what is there at once, or wait for the first byte up to the reader's wait.
    if (!port.SetTimeouts({MAXDWORD, MAXDWORD, kReaderWaitMs, 0, 0})) {
        failure.error =
            "serial port " + device + " refused its timeouts: " + SysErrorMessage(GetLastError());
        return false;
    }
    return true;
}

bool ConnectPair(TTcpClient& client, const TRunPair& pair, const std::atomic<int>& stop,
                 TSetupFailure& failure) {
    client.SetRemoteHost(pair.host);
    client.SetRemotePort(std::to_string(pair.port));
    const TTcpClient::TConnectOutcome c =
        client.ConnectWithin(kConnectBoundMs, [&stop] { return stop.load() != 0; });
    const std::string to = "cannot connect to " + TcpAddress(pair);
    switch (c.kind) {
    case TTcpClient::TConnectOutcome::Connected:
        break;
    case TTcpClient::TConnectOutcome::Unresolved:
        failure.error = to + ": " + c.words;
        return false;
    case TTcpClient::TConnectOutcome::TimedOut:
        failure.error = to + ": no answer within " + std::to_string(kConnectBoundMs / 1000) + " s";
        return false;
    case TTcpClient::TConnectOutcome::Stopped:
        failure.error = "connecting to " + TcpAddress(pair) + " was interrupted";
        return false;
    case TTcpClient::TConnectOutcome::Failed:
        failure.error = to + ": " + SocketErrorText(c.error);
        return false;
    }
    return true;
}

std::unique_ptr<zt_net::TRfc2217Session> StartRfc2217(TTcpClient& client, const TRunPair& pair,
                                                      const TLineSetup& line,
                                                      const std::atomic<int>& stop,
                                                      TSetupFailure& failure) {
    zt_net::TRfc2217Config config;
    // A signal ends any wait for the device at once.
    config.StopAsked = [&stop] { return stop.load() != 0; };
    auto session = std::make_unique<zt_net::TRfc2217Session>(client, config);
    // Set-up is over before the readers start, so the session reads alone here. A device
    // that speaks the option but answers other settings has refused them.
    const bool spoken = session->Negotiate();
    const bool set = spoken && session->Configure(line.dcb);
    if (set && session->Purge()) return session;
    using F = zt_net::TRfc2217Session::TFailure;
    // Only an answer with another value refuses a setting; a device that goes silent or
    // hangs up while being set has failed, and a signal is nobody's fault.
    failure.refused = spoken && session->Refused();
    failure.deviceFault = spoken && !failure.refused && session->Failure() != F::Interrupted;
    failure.error = TcpAddress(pair) + ": " + session->Error();
    return nullptr;
}
