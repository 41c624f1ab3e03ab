/*
 * Gathers what the system says about a device and this process, and passes it on as advice.
 * PortAccessHint filters on the error code, ReadDeviceAccess fills the record from stat, the
 * access check and the user and group databases, and DeniedOpenText words the result.
 */
#include "platform/serial/device_root_posix.h"
#include "platform/serial/port_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

std::string UserName(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // A missing entry is reported as success with a null result, so both are checked. The name
    // points into buf and is copied out on return.
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return {};
    return pw.pw_name;
}

// The group's name and whether user is listed among its members.
std::pair<std::string, bool> GroupOf(gid_t gid, const std::string& user) {
    std::vector<char> buf(65536);
    group gr{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) != 0 || !found) return {};
    bool listed = false;
    for (char** m = gr.gr_mem; m && *m && !user.empty(); ++m)
        if (user == *m) listed = true;
    return {gr.gr_name, listed};
}

bool ProcessHoldsGroup(gid_t gid) {
    // The supplementary list from getgroups need not include the effective group, so that one is
    // compared first.
    if (::getegid() == gid) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.end();
}

} // namespace

DeviceAccess ReadDeviceAccess(const std::string& path) {
    DeviceAccess a;
    struct stat st {};
    // The record goes back with found still false, which makes DeniedOpenText return an empty
    // text.
    if (::stat(path.c_str(), &st) != 0) return a;
    a.found = true;
    a.mode = st.st_mode;
    a.uid = st.st_uid;
    a.gid = st.st_gid;
    a.owner = UserName(st.st_uid);
    a.privileged = ::geteuid() == 0;
    // The kernel's own verdict for this process's effective ids, access lists included.
    a.allowed = ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    // errno must be read here, before the lookups below can overwrite it.
    if (!a.allowed) a.reason = std::strerror(errno);
    a.user = UserName(::geteuid());
    // A user's primary group counts as membership although the group lists no members.
    passwd pw{};
    passwd* me = nullptr;
    std::vector<char> buf(16384);
    const bool primary = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &me) == 0 && me &&
                         pw.pw_gid == st.st_gid;
    auto [name, listed] = GroupOf(st.st_gid, a.user);
    a.group = name;
    a.listedInGroup = listed || primary;
    a.holdsGroup = ProcessHoldsGroup(st.st_gid);
    return a;
}

std::string PortAccessHint(const std::string& portName, DWORD lastError) {
    if (lastError != ERROR_ACCESS_DENIED) return {};
    const std::string path = UnderRoot("/dev/" + portName);
    // The file is examined under the device root, but the message shows the plain /dev path.
    return DeniedOpenText("/dev/" + portName, lastError, ReadDeviceAccess(path));
}

} // namespace platform
