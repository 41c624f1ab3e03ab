// The explanation a user gets when a serial port refuses to open for lack of permission:
// the pure wording from a table of device and user facts, then a real pty whose mode keeps
// an unprivileged opener out.
#include <doctest/doctest.h>

#include "platform/serial/device_root_posix.h"
#include "platform/serial/port_access.h"
#include "serial/ComPort.h"
#include "support/pty_pair.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using platform::DeniedOpenText;
using platform::DeviceAccess;

namespace {

// A USB adapter as udev leaves it on Debian, and a user who is not in its group.
DeviceAccess Dialout() {
    DeviceAccess a;
    a.found = true;
    a.mode = 0020660;
    a.uid = 0;
    a.gid = 20;
    a.owner = "root";
    a.group = "dialout";
    a.reason = "Permission denied";
    a.user = "alice";
    return a;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_CASE("a refusal that is no matter of permission gets no explanation") {
    struct Case {
        const char* what;
        DWORD error;
        DeviceAccess access;
    };
    DeviceAccess missing = Dialout();
    missing.found = false;
    DeviceAccess root = Dialout();
    root.privileged = true;
    DeviceAccess held = Dialout(); // another program has the port; this user may open it
    held.allowed = true;
    const Case cases[] = {
        {"the device is missing", ERROR_FILE_NOT_FOUND, Dialout()},
        {"the driver refused", ERROR_GEN_FAILURE, Dialout()},
        {"the device vanished before it was examined", ERROR_ACCESS_DENIED, missing},
        {"permission bits do not bind the process", ERROR_ACCESS_DENIED, root},
        {"the port is held by another program", ERROR_ACCESS_DENIED, held},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        CHECK(DeniedOpenText("/dev/ttyUSB0", c.error, c.access).empty());
    }
}

TEST_CASE("a permission refusal names the reason, the owner and the remedy") {
    struct Case {
        const char* what;
        DeviceAccess access;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    DeviceAccess listed = Dialout();
    listed.listedInGroup = true;
    DeviceAccess ownerOnly = Dialout();
    ownerOnly.mode = 0020600;
    DeviceAccess holds = Dialout();
    holds.holdsGroup = true;
    holds.listedInGroup = true;
    DeviceAccess nameless = Dialout();
    nameless.group.clear();
    nameless.owner.clear();
    nameless.uid = 1234;
    DeviceAccess anonymous = Dialout();
    anonymous.user.clear();
    const Case cases[] = {
        {"not a member of the device's group",
         Dialout(),
         {"/dev/ttyUSB0: Permission denied.", "user root and group dialout (crw-rw----)",
          "sudo usermod -aG dialout alice", "log out and log in again"},
         {}},
        {"added to the group after this session began",
         listed,
         {"member of group dialout", "log out and log in again"},
         {"usermod"}},
        {"the group may not use the device",
         ownerOnly,
         {"(crw-------)", "administrator", "MODE=\"0660\""},
         {"usermod"}},
        {"in the group yet refused",
         holds,
         {"You are in group dialout", "access list"},
         {"usermod", "log in again"}},
        {"owner and group without names",
         nameless,
         {"user 1234 and group 20", "administrator"},
         {"usermod"}},
        {"a user without a name", anonymous, {"sudo usermod -aG dialout $USER"}, {}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        const std::string text = DeniedOpenText("/dev/ttyUSB0", ERROR_ACCESS_DENIED, c.access);
        CAPTURE(text);
        for (const std::string& part : c.says)
            CHECK(Has(text, part));
        for (const std::string& part : c.never)
            CHECK_FALSE(Has(text, part));
    }
}

namespace {

struct Outcome {
    bool opened = true;
    DWORD error = 0;
    std::string hint;
};

// With held, a first open takes the port and keeps it, as another program would.
Outcome TryOpen(const std::string& name, bool held) {
    HANDLE first = INVALID_HANDLE_VALUE;
    if (held) {
        ComOpen(name);
        first = ComHandle;
        ComHandle = INVALID_HANDLE_VALUE;
        ComOpened = false;
    }
    Outcome o;
    o.opened = ComOpen(name);
    o.error = GetLastError();
    o.hint = platform::PortAccessHint(name, o.error);
    ComClose();
    if (first != INVALID_HANDLE_VALUE) {
        ComHandle = first;
        ComClose();
    }
    return o;
}

// Root passes any permission bits, so as root the open runs in a child that has dropped
// to an unprivileged user with no groups; the child reports through a pipe.
Outcome TryOpenUnprivileged(const std::string& name, bool held = false) {
    if (::geteuid() != 0) return TryOpen(name, held);
    int fds[2];
    REQUIRE(::pipe(fds) == 0);
    const pid_t pid = ::fork();
    REQUIRE(pid >= 0);
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const Outcome o = TryOpen(name, held);
        const std::string msg =
            std::string(o.opened ? "1" : "0") + " " + std::to_string(o.error) + " " + o.hint;
        const ssize_t n = ::write(fds[1], msg.data(), msg.size());
        ::_exit(n == ssize_t(msg.size()) ? 0 : 3);
    }
    ::close(fds[1]);
    std::string msg;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        msg.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    REQUIRE(WIFEXITED(status));
    REQUIRE(WEXITSTATUS(status) == 0);
    Outcome o;
    const size_t a = msg.find(' ');
    const size_t b = msg.find(' ', a + 1);
    o.opened = msg.substr(0, a) == "1";
    o.error = DWORD(std::stoul(msg.substr(a + 1, b - a - 1)));
    o.hint = msg.substr(b + 1);
    return o;
}

std::string GroupName(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g ? g->gr_name : std::to_string(gid);
}

// An openpty slave reachable as dev/ttyP under a device root the unprivileged child can
// walk, with the given mode; as root also owned the way udev leaves a USB adapter.
struct GuardedPty {
    zt::test::OpenPty pty;
    explicit GuardedPty(mode_t mode) {
        REQUIRE(pty.ok());
        REQUIRE(pty.linkAs("ttyP"));
        REQUIRE(::chmod(pty.root().c_str(), 0755) == 0);
        REQUIRE(::chmod((pty.root() + "/dev").c_str(), 0755) == 0);
        if (::geteuid() == 0) {
            const group* dialout = ::getgrnam("dialout");
            REQUIRE(::chown(pty.slavePath().c_str(), 0, dialout ? dialout->gr_gid : 20) == 0);
        }
        REQUIRE(::chmod(pty.slavePath().c_str(), mode) == 0);
        platform::SetDeviceRoot(pty.root());
    }
    ~GuardedPty() { platform::SetDeviceRoot("/"); }
};

} // namespace

TEST_CASE("a real pty that the opener may not read and write") {
    // Not running as root, the test owns the pty, so only a mode of 0 keeps it out.
    GuardedPty guarded(::geteuid() == 0 ? 0660 : 0);
    struct stat st {};
    REQUIRE(::stat(guarded.pty.slavePath().c_str(), &st) == 0);

    const Outcome o = TryOpenUnprivileged("ttyP");
    CAPTURE(o.hint);
    CHECK_FALSE(o.opened);
    CHECK(o.error == ERROR_ACCESS_DENIED);
    CHECK(Has(o.hint, "/dev/ttyP: " + std::string(std::strerror(EACCES))));
    CHECK(Has(o.hint, "group " + GroupName(st.st_gid)));
    if (::geteuid() == 0) CHECK(Has(o.hint, "sudo usermod -aG " + GroupName(st.st_gid)));
}

TEST_CASE("a port the opener may use but another program holds gets no hint") {
    GuardedPty guarded(0666);
    const Outcome o = TryOpenUnprivileged("ttyP", true);
    CAPTURE(o.hint);
    CHECK_FALSE(o.opened);
    CHECK(o.error == ERROR_ACCESS_DENIED);
    CHECK(o.hint.empty());
}
