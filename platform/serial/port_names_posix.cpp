// The POSIX Win32 layer opens "\\?\NAME" as DeviceRoot()/dev/NAME. Ports under one device
// root are opened there; any other path gets a link in a device root of the runner's own,
// which lives only until the ports are open. Its name carries the process's number, so that
// a later run can tell the folder of a run that was killed before it could remove it.
#include "platform/serial/port_names.h"

#include "platform/serial/device_root_posix.h"
#include "platform/serial/port_access.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

const char kLinkDirPrefix[] = "zembrak-cli-";

std::string TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

void RemoveLinkDir(const std::string& dir) {
    const std::string dev = dir + "/dev";
    if (DIR* d = ::opendir(dev.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // Only the links this program makes; anything else keeps the folder.
            if (name.rfind("port", 0) == 0) ::unlink((dev + "/" + name).c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dev.c_str());
    ::rmdir(dir.c_str());
}

// Folders of runs whose process is gone: "zembrak-cli-PID-XXXXXX", owned by this user.
void ClearStaleLinkDirs(const std::string& tmp) {
    DIR* d = ::opendir(tmp.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(kLinkDirPrefix, 0) != 0) continue;
        const std::string rest = name.substr(sizeof kLinkDirPrefix - 1);
        const size_t dash = rest.find('-');
        if (dash == std::string::npos || dash == 0 || dash > 9) continue;
        bool digits = true;
        for (size_t i = 0; i < dash; ++i)
            digits = digits && rest[i] >= '0' && rest[i] <= '9';
        if (!digits) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(rest.substr(0, dash).c_str()));
        struct stat st {};
        const std::string path = tmp + "/" + name;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        stale.push_back(path);
    }
    ::closedir(d);
    for (const std::string& s : stale)
        RemoveLinkDir(s);
}

// The kind of character device behind a device number, as sysfs names its class: "tty",
// "mem", "input"; empty when sysfs does not list it (pty slaves, for one).
std::string CharDeviceClass(dev_t rdev) {
    const std::string link = "/sys/dev/char/" + std::to_string(major(rdev)) + ":" +
                             std::to_string(minor(rdev)) + "/subsystem";
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    const std::string t(target, static_cast<size_t>(n));
    return t.substr(t.rfind('/') + 1);
}

// Why a path cannot be a serial port; empty when it may be one or does not exist at all (the
// open then says it was not found).
std::string NotAPort(const std::string& path, struct stat& st) {
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ELOOP) return path + " is a loop of symbolic links, not a serial port";
        return {};
    }
    const std::string no = ", not a serial port";
    if (S_ISDIR(st.st_mode)) return path + " is a directory" + no;
    if (S_ISREG(st.st_mode)) return path + " is a regular file" + no;
    if (S_ISFIFO(st.st_mode)) return path + " is a FIFO (named pipe)" + no;
    if (S_ISSOCK(st.st_mode)) return path + " is a socket" + no;
    if (S_ISBLK(st.st_mode)) return path + " is a block device" + no;
    if (!S_ISCHR(st.st_mode)) return path + " is not a device" + no;
    // Both are terminals that open without complaint: the first is whatever terminal the
    // runner was started from, the second makes a new pseudo-terminal with nobody behind it.
    if (st.st_rdev == makedev(5, 0)) return path + " is the controlling terminal" + no;
    if (st.st_rdev == makedev(5, 2))
        return path + " is the pseudo-terminal multiplexer" + no +
               " (name the slave end of a pseudo-terminal instead)";
    const std::string cls = CharDeviceClass(st.st_rdev);
    if (!cls.empty() && cls != "tty") return path + " is a character device (" + cls + ")" + no;
    return {};
}

} // namespace

bool TPortNames::Prepare(const std::vector<std::string>& typed, std::string& error) {
    const std::string tmp = TempDir();
    ClearStaleLinkDirs(tmp);

    std::string commonRoot;
    bool shared = true;
    std::vector<std::string> names;
    std::vector<struct stat> seen;
    for (const std::string& t : typed) {
        const std::string path = SerialDevicePath(t);
        struct stat st {};
        error = NotAPort(path, st);
        if (!error.empty()) return false;
        for (size_t j = 0; j < seen.size(); ++j)
            if (S_ISCHR(st.st_mode) && S_ISCHR(seen[j].st_mode) && st.st_rdev == seen[j].st_rdev) {
                error = "serial ports " + device_[j] + " and " + path + " are the same port";
                return false;
            }
        seen.push_back(st);
        device_.push_back(path);
        std::string root, name;
        if (!SplitDeviceRoot(path, root, name) || (!commonRoot.empty() && root != commonRoot))
            shared = false;
        else
            commonRoot = root;
        names.push_back(name);
    }
    if (shared) {
        SetDeviceRoot(commonRoot.empty() ? "/" : commonRoot);
        for (const std::string& n : names)
            open_.push_back("\\\\?\\" + n);
        return true;
    }
    std::string dir = tmp + "/" + kLinkDirPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        error = "cannot make a folder for the port links in " + tmp;
        return false;
    }
    linkDir_ = dir;
    if (::mkdir((dir + "/dev").c_str(), 0700) != 0) {
        error = "cannot make " + dir + "/dev";
        return false;
    }
    for (size_t i = 0; i < device_.size(); ++i) {
        std::string target = device_[i];
        if (target[0] != '/') {
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd)) target = std::string(cwd) + "/" + target;
        }
        const std::string name = "port" + std::to_string(i);
        const std::string link = dir + "/dev/" + name;
        if (::symlink(target.c_str(), link.c_str()) != 0) {
            error = "cannot link " + link + " to " + target;
            return false;
        }
        links_.push_back(link);
        open_.push_back("\\\\?\\" + name);
    }
    SetDeviceRoot(dir);
    return true;
}

void TPortNames::Release() {
    for (const std::string& l : links_)
        ::unlink(l.c_str());
    links_.clear();
    if (!linkDir_.empty()) {
        ::rmdir((linkDir_ + "/dev").c_str());
        ::rmdir(linkDir_.c_str());
        linkDir_.clear();
    }
}

TPortNames::~TPortNames() {
    Release();
}

std::string TPortNames::AccessHint(size_t i, DWORD lastError) const {
    return DeniedOpenText(device_[i], lastError, ReadDeviceAccess(device_[i]));
}

} // namespace platform
