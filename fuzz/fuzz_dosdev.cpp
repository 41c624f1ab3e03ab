// The Linux device listing over any /dev and sysfs tree: the input describes entries (files,
// folders, symbolic links with any target text, sysfs attribute files with any contents) that
// are made in a temporary tree of this process, emptied before each input and removed at
// exit. The listing names only entries of /dev, each once, and answers every buffer size
// consistently.
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/serial/device_root_posix.h"
#include "platform/win32_api.h"

#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string treeRoot;

void RemoveTree() {
    std::error_code ignored;
    if (!treeRoot.empty()) fs::remove_all(treeRoot, ignored);
}

// One path component: no '/', no NUL, not "." or ".."; any other byte, UTF-8 or not.
std::string Component(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 40))
        if (c != '\0') out += c == '/' ? '_' : c;
    if (out.empty() || out == "." || out == "..") out = "tty" + out;
    return out;
}

// A pty slave of this process's own, open from start to exit: the one live pty a link can
// reach. A link into the machine's /dev/pts would reach whatever ptys other programs hold at
// that moment, and the listing would change between two calls of one input.
std::string livePty;

std::string PtsTarget(unsigned variant, const std::string& extra) {
    switch (variant % 3) {
    case 0:
        return "pts/" + extra;
    case 1:
        return treeRoot + "/dev/pts/" + extra;
    default:
        return livePty;
    }
}

std::string NoNul(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return s;
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Layout: entries, each a kind byte (low nibble: kind, high: a variant), a name and an extra
// text, both as a length byte and the bytes.
void BuildTree(TFuzzInput& in) {
    static const char* const kAttributes[] = {"type", "dev", "uevent", "active"};
    const std::string dev = treeRoot + "/dev";
    const std::string tty = treeRoot + "/sys/class/tty";
    fs::create_directories(dev + "/pts");
    fs::create_directories(tty);
    for (int e = 0; e < 32 && !in.Empty(); ++e) {
        const uint8_t kind = in.Byte();
        const std::string name = Component(in.Text());
        const std::string extra = NoNul(in.Text());
        std::error_code ignored;
        switch ((kind & 15) % 9) {
        case 0: // a device node stand-in
            Write(dev + "/" + name, "");
            break;
        case 1: // a link with any target text, relative to /dev
            (void)symlink(("x" + extra).c_str(), (dev + "/" + name).c_str());
            break;
        case 2: // a link as socat makes them: to a live pty, or any text after a pts folder
            (void)symlink(PtsTarget(kind >> 4, extra).c_str(), (dev + "/" + name).c_str());
            break;
        case 3: // a folder in /dev
            fs::create_directories(dev + "/" + name, ignored);
            break;
        case 4: // a tty with hardware behind it
            fs::create_directories(tty + "/" + name + "/device", ignored);
            break;
        case 5: // a tty without
            fs::create_directories(tty + "/" + name, ignored);
            break;
        case 6: // an attribute file with any contents
            fs::create_directories(tty + "/" + name, ignored);
            Write(tty + "/" + name + "/" + kAttributes[(kind >> 4) % 4], extra);
            break;
        case 7: // a sysfs class entry as a link, as sysfs makes them, dangling or not
            (void)symlink(("../../devices/" + Component(extra)).c_str(),
                          (tty + "/" + name).c_str());
            break;
        default: // a device link that dangles
            fs::create_directories(tty + "/" + name, ignored);
            (void)symlink("../../nowhere", (tty + "/" + name + "/device").c_str());
            break;
        }
    }
}

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < list.size() && list[at] != '\0') {
        const size_t nul = list.find('\0', at);
        FUZZ_CHECK(nul != std::string::npos);
        names.push_back(list.substr(at, nul - at));
        at = nul + 1;
    }
    FUZZ_CHECK(at + 1 == list.size());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zt_fuzz_dosdev.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    treeRoot = pattern;
    std::atexit(RemoveTree);
    int master = -1, slave = -1;
    char slaveName[256];
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::abort();
    }
    livePty = slaveName;
    platform::SetDeviceRoot(treeRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    std::error_code ignored;
    fs::remove_all(treeRoot + "/dev", ignored);
    fs::remove_all(treeRoot + "/sys", ignored);
    BuildTree(in);

    SetLastError(ERROR_SUCCESS);
    FUZZ_CHECK(QueryDosDeviceA(nullptr, nullptr, 0) == 0);
    FUZZ_CHECK(GetLastError() == ERROR_INSUFFICIENT_BUFFER);

    // 32 entries of at most 40 characters fit.
    char big[4096];
    SetLastError(ERROR_SUCCESS);
    const DWORD count = QueryDosDeviceA(nullptr, big, sizeof big);
    FUZZ_CHECK(count >= 1 && count <= sizeof big);
    FUZZ_CHECK(GetLastError() == ERROR_SUCCESS);
    const std::string list(big, count);
    const std::vector<std::string> names = Split(list);

    std::set<std::string> seen;
    for (const std::string& n : names) {
        FUZZ_CHECK(seen.insert(n).second);
        struct stat st;
        FUZZ_CHECK(n.find('/') == std::string::npos &&
                   lstat((treeRoot + "/dev/" + n).c_str(), &st) == 0);
    }

    // Exactly the room the list needs works; one character less is "insufficient buffer",
    // and nothing is written past the buffer (each buffer is a heap block of its own size).
    auto exact = std::make_unique<char[]>(count);
    FUZZ_CHECK(QueryDosDeviceA(nullptr, exact.get(), count) == count);
    FUZZ_CHECK(std::memcmp(exact.get(), list.data(), count) == 0);
    auto shorter = std::make_unique<char[]>(count);
    SetLastError(ERROR_SUCCESS);
    FUZZ_CHECK(QueryDosDeviceA(nullptr, shorter.get(), count - 1) == 0);
    FUZZ_CHECK(GetLastError() == ERROR_INSUFFICIENT_BUFFER);

    // Each listed name can be asked for by itself.
    for (size_t i = 0; i < names.size() && i < 4; ++i) {
        char target[512];
        SetLastError(ERROR_SUCCESS);
        FUZZ_CHECK(QueryDosDeviceA(names[i].c_str(), target, sizeof target) > 0);
    }
    return 0;
}
