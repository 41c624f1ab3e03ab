// A second process for the comm layer's tests: a program of its own, so that its layer
// knows nothing of the ports the test process holds, and its exit is a real process exit.
//
//   comm_probe refused ROOT NAME   exit 0 when opening dev/NAME under ROOT is refused as
//                                  taken (ERROR_ACCESS_DENIED), 3 when it opens, 4 else
//   comm_probe exit STATE          makes its own pty, leaves a handle in STATE and returns
//                                  from main; STATE is open, writing, reading, held, hungup
#include "platform/serial/device_root_posix.h"
#include "platform/win32_api.h"
#include "support/dcb_fixture.h"
#include "support/pty_pair.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

HANDLE Open(const std::string& name) {
    const std::string path = "\\\\?\\" + name;
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int Refused(const char* root, const char* name) {
    platform::SetDeviceRoot(root);
    HANDLE h = Open(name);
    if (h != INVALID_HANDLE_VALUE) return 3;
    return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 4;
}

int Exit(const std::string& state) {
    // Lives until the process ends, so that the port is still open when main returns.
    static zt::test::OpenPty ownPty;
    zt::test::OpenPty* pty = &ownPty;
    if (!pty->ok() || !pty->linkAs("ttyP")) return 10;
    platform::SetDeviceRoot(pty->root());
    HANDLE h = Open("ttyP");
    if (h == INVALID_HANDLE_VALUE) return 11;
    DCB dcb = StartupDcb();
    if (state == "held") {
        // A pty refuses 7 data bits: the handle stays, the settings are not applied.
        dcb.ByteSize = 7;
        return SetCommState(h, &dcb) ? 12 : 0;
    }
    if (!SetCommState(h, &dcb)) return 13;
    COMMTIMEOUTS none{};
    if (!SetCommTimeouts(h, &none)) return 14;
    if (state == "open") return 0;
    if (state == "writing") {
        // Nobody reads the pty: the queue fills, output stalls, a writer waits.
        std::thread([h] {
            std::vector<char> block(1 << 20, 'w');
            DWORD n = 0;
            WriteFile(h, block.data(), DWORD(block.size()), &n, nullptr);
        }).detach();
        const char bytes[] = "from the far end";
        return zt::test::WriteAll(pty->master(), bytes, sizeof bytes) == sizeof bytes ? 0 : 15;
    }
    if (state == "reading") {
        // All-zero timeouts: the read waits for a count that never comes.
        std::thread([h] {
            char buf[100];
            DWORD n = 0;
            ReadFile(h, buf, sizeof buf, &n, nullptr);
        }).detach();
        return 0;
    }
    if (state == "hungup") {
        pty->closeMaster();
        // Until the layer has seen the hang-up; its I/O thread has ended by then.
        COMSTAT st{};
        DWORD errors = 0;
        for (int i = 0; i < 5000 && ClearCommError(h, &errors, &st); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return GetLastError() == ERROR_DEVICE_REMOVED ? 0 : 16;
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "refused") == 0) return Refused(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "exit") == 0) return Exit(argv[2]);
    std::fprintf(stderr, "usage: comm_probe refused ROOT NAME | comm_probe exit STATE\n");
    return 2;
}
