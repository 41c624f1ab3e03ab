// QueryDosDeviceA over /dev and sysfs: the machine's serial ports by bare /dev name.
#include "platform/errno_map.h"
#include "platform/serial/device_root_posix.h"
#include "platform/win32_api.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
// symbolic link to a pseudo-terminal slave. What counts is the device the link reaches
// (Unix98 pty slaves have majors 136 to 143), not how its target reads: a dangling link,
// one to /dev/null, a FIFO or a directory whose text ends in pts/N is no port.
bool IsPtyLink(const std::string& devPath) {
    struct stat st;
    if (lstat(devPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    if (stat(devPath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned int kind = major(st.st_rdev);
    return kind >= 136 && kind <= 143;
}

// The kernel's active consoles (console=ttyS0 on a VM's command line): the kernel writes
// its messages to them and often a login runs there, so they are no test port.
std::vector<std::string> ActiveConsoles() {
    std::ifstream active(platform::UnderRoot("/sys/class/tty/console/active"));
    std::vector<std::string> names;
    std::string name;
    while (active >> name)
        names.push_back(name);
    return names;
}

// Callers carry names as UTF-8 text; a name that is not UTF-8 would come back from
// them altered and open another path, so such a name is left out rather than listed broken.
bool IsUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2, cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, cp = c & 0x07u;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0u) != 0x80u) return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Overlong forms, UTF-16 surrogates and code points beyond Unicode.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

bool ListSerialPorts(std::vector<std::string>& names) {
    const std::string devDir = platform::UnderRoot("/dev");
    DIR* dir = opendir(devDir.c_str());
    if (!dir) return false;
    const std::vector<std::string> consoles = ActiveConsoles();
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || !IsUtf8(name)) continue;
        if (std::find(consoles.begin(), consoles.end(), name) != consoles.end()) continue;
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
