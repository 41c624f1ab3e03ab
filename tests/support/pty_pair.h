// Pseudo-terminals as serial ports for tests. Qt-free.
//
// Both helpers make a temporary device root: DIR/dev holds the port links, so that
// platform::SetDeviceRoot(root()) makes CreateFileA("\\\\?\\ttyA") open DIR/dev/ttyA.
#pragma once

#include <string>
#include <sys/types.h>

namespace zt::test {

// A temporary directory with a dev/ subdirectory, removed with everything in it.
class TempDeviceRoot {
public:
    TempDeviceRoot();
    ~TempDeviceRoot();
    TempDeviceRoot(const TempDeviceRoot&) = delete;
    TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;

    bool ok() const { return !root_.empty(); }
    const std::string& root() const { return root_; }
    std::string devPath(const std::string& name) const { return root_ + "/dev/" + name; }
    // Makes dev/name a symbolic link to target.
    bool link(const std::string& target, const std::string& name) const;

private:
    std::string root_;
};

// A socat null-modem: bytes written to dev/ttyA come out of dev/ttyB and back.
//   socat -d -d pty,raw,echo=0,link=DIR/dev/ttyA pty,raw,echo=0,link=DIR/dev/ttyB
// The constructor waits (up to 5 s) until both links exist; the destructor kills socat
// by its PID.
class PtyPair {
public:
    enum class TFarEnd {
        Pty,    // the null-modem
        Echo,   // a loopback plug: what dev/ttyA sends comes back into it (socat pty exec:cat);
                // there is no ttyB
        Device, // a USB serial adapter: dev/ttyA reaches the port at the path given (an end
                // of another null-modem), which stays when kill() unplugs the adapter; there
                // is no ttyB
    };
    explicit PtyPair(TFarEnd far = TFarEnd::Pty, const std::string& device = {});
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return pid_ > 0 && ready_; }
    const std::string& error() const { return error_; }
    const std::string& root() const { return dir_.root(); }
    std::string pathA() const { return dir_.devPath("ttyA"); }
    std::string pathB() const { return dir_.devPath("ttyB"); }
    static const char* nameA() { return "ttyA"; }
    static const char* nameB() { return "ttyB"; }
    // Ends socat now: both ptys hang up, the model of an unplugged adapter.
    void kill();

private:
    TempDeviceRoot dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string error_;
};

// An in-process pty pair from openpty(), raw, both ends non-blocking unless asked
// otherwise. linkAs() makes the slave reachable through a TempDeviceRoot.
class OpenPty {
public:
    explicit OpenPty(bool nonBlockingMaster = true);
    ~OpenPty();
    OpenPty(const OpenPty&) = delete;
    OpenPty& operator=(const OpenPty&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string& slavePath() const { return slavePath_; }
    // Links dev/name in the helper's own device root to the slave.
    bool linkAs(const std::string& name) { return dir_.link(slavePath_, name); }
    const std::string& root() const { return dir_.root(); }
    void closeMaster();
    void closeSlave();

private:
    TempDeviceRoot dir_;
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

// Writes all of buf to a descriptor, waiting with poll() when it is non-blocking.
// Gives up after timeoutMs without progress; returns the bytes written.
size_t WriteAll(int fd, const void* buf, size_t n, int timeoutMs = 5000);
// Reads exactly n bytes unless timeoutMs pass without progress; returns the bytes read.
size_t ReadAll(int fd, void* buf, size_t n, int timeoutMs = 5000);

} // namespace zt::test
