// ser2net 4 as the bridge device under test: one connection from a TCP accepter on
// 127.0.0.1 to a serial device, run as a child process and ended by its PID. Qt-free, so
// that the benchmark can share it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zt::test {

class Ser2NetProcess {
public:
    // Serves 127.0.0.1 on a free port and drives devicePath, by default as plain TCP at
    // 1000000 baud, 8N1. accepter is ser2net's accepter up to its address, such as
    // "telnet(rfc2217),tcp"; line is its serial settings, such as "9600n81". charDelayUs above
    // 0 turns on ser2net's packing timer (chardelay, with chardelay-min at that many
    // microseconds), as device servers hold small messages before passing them on.
    // The constructor returns once the port listens (or gives up after a few seconds).
    explicit Ser2NetProcess(const std::string& devicePath, const std::string& accepter = "tcp",
                            const std::string& line = "1000000n81", int charDelayUs = 0);
    // One ser2net serving many bridges at once: a plain TCP accepter on a port of its own for
    // each device, in the order given (port(i)).
    explicit Ser2NetProcess(const std::vector<std::string>& devicePaths);
    ~Ser2NetProcess();
    Ser2NetProcess(const Ser2NetProcess&) = delete;
    Ser2NetProcess& operator=(const Ser2NetProcess&) = delete;

    bool ok() const { return pid_ > 0 && !ports_.empty(); }
    const std::string& error() const { return error_; }
    int port(size_t i = 0) const { return i < ports_.size() ? ports_[i] : 0; }
    pid_t pid() const { return pid_; }
    // True once ser2net holds the (first) device open, which it does only while a client is
    // connected; bytes sent to the device before that may be flushed by its open.
    bool holdsDeviceOpen() const;
    // Ends ser2net now (SIGTERM, then SIGKILL after a short grace) and reaps it.
    void kill();

private:
    void start();
    bool startOn(const std::vector<int>& ports);

    std::string dir_;
    std::vector<std::string> devices_;
    std::string accepter_;
    std::string line_;
    int charDelayUs_ = 0;
    pid_t pid_ = -1;
    std::vector<int> ports_;
    std::string error_;
};

// A port on 127.0.0.1 that nothing listens on at the moment of asking.
int FreeLoopbackPort();
// True while something listens on 127.0.0.1:port, as the kernel's socket table shows it;
// connecting to find out would make ser2net open its device.
bool ListensOnLoopback(int port);

} // namespace zt::test
