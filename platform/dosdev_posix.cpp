// QueryDosDeviceA over /dev and sysfs: the machine's serial ports by bare /dev name.
#include "platform/device_root.h"
#include "platform/errno_map.h"
#include "platform/win32_api.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool PathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A tty with hardware behind it shows a device link in sysfs; ptys and virtual
// consoles never do. Legacy 8250 ports are registered whether or not a UART answers, and
// only a non-zero type says one does.
bool IsRealSerialPort(const std::string& name) {
    const std::string sysDir = platform::UnderRoot("/sys/class/tty/" + name);
    if (!PathExists(sysDir + "/device")) return false;
    if (name.rfind("ttyS", 0) == 0) {
        std::ifstream typeFile(sysDir + "/type");
        int type = 0;
        if (!(typeFile >> type) || type == 0) return false;
    }
    return true;
}

// Virtual ports, as `socat pty,link=/dev/ttyV0` makes them: a /dev entry that is a
// symbolic link to a pseudo-terminal slave.
bool IsPtyLink(const std::string& devPath) {
    struct stat st;
    if (lstat(devPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    char target[4096];
    const ssize_t n = readlink(devPath.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    std::string t(target, static_cast<size_t>(n));
    const std::string ptsDir = "pts/";
    size_t at = t.rfind(ptsDir);
    if (at == std::string::npos) return false;
    const bool underDev = at >= 4 && t.compare(at - 4, 4, "dev/") == 0;
    if (at != 0 && !underDev) return false;
    const std::string num = t.substr(at + ptsDir.size());
    if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos) return false;
    return true;
}

bool ListSerialPorts(std::vector<std::string>& names) {
    const std::string devDir = platform::UnderRoot("/dev");
    DIR* dir = opendir(devDir.c_str());
    if (!dir) return false;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (IsPtyLink(devDir + "/" + name) || IsRealSerialPort(name)) names.push_back(name);
    }
    closedir(dir);
    return true;
}

DWORD Store(const std::vector<std::string>& names, LPSTR buffer, DWORD size) {
    size_t needed = 1;
    for (const auto& n : names)
        needed += n.size() + 1;
    if (buffer == nullptr || needed > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char* p = buffer;
    for (const auto& n : names) {
        std::memcpy(p, n.c_str(), n.size() + 1);
        p += n.size() + 1;
    }
    *p = '\0';
    return static_cast<DWORD>(needed);
}

} // namespace

DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
    std::vector<std::string> names;
    if (!ListSerialPorts(names)) {
        platform::SetLastErrorFromErrno(errno);
        return 0;
    }
    if (lpDeviceName == nullptr) return Store(names, lpTargetPath, ucchMax);

    // One name asked for: its target path, as Windows gives \Device\Serial0 for COM1.
    for (const auto& n : names) {
        if (n == lpDeviceName) return Store({"/dev/" + n}, lpTargetPath, ucchMax);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
}
