/* write_timeout_probe PORT: how a port answers an overlapped write that its write timeouts end,
 * outside the tester. The port's far end must not be read (a socat pty pair whose other end
 * nobody reads), so that the line's buffers fill. The probe writes blocks of 4096 bytes with a
 * write timeout of 200 ms and no multiplier until three in a row have moved nothing, and prints
 * what GetOverlappedResult answered for each: its result, GetLastError() and the count.
 *
 * Windows' serial driver ends a timed-out write as done, with the bytes it moved: the result is
 * TRUE and the count short, also 0. Wine 8 answers a write that moved some bytes before its
 * timeout the same way, but one that moved none with FALSE and ERROR_TIMEOUT (1460). */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
    char path[64];
    snprintf(path, sizeof path, "\\\\?\\%s", argc > 1 ? argv[1] : "COM5");
    HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, NULL);
    if (port == INVALID_HANDLE_VALUE) {
        printf("CreateFileA(%s): error %lu\n", path, GetLastError());
        return 2;
    }
    COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 0, 200};
    if (!SetCommTimeouts(port, &timeouts)) {
        printf("SetCommTimeouts: error %lu\n", GetLastError());
        return 2;
    }
    static char block[4096];
    memset(block, 'x', sizeof block);
    OVERLAPPED ov;
    HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
    unsigned long total = 0;
    int idle = 0, writes = 0;
    while (idle < 3 && writes < 10000) {
        memset(&ov, 0, sizeof ov);
        ov.hEvent = event;
        DWORD done = 0;
        BOOL ok = WriteFile(port, block, sizeof block, NULL, &ov);
        if (!ok && GetLastError() != ERROR_IO_PENDING) {
            printf("WriteFile: error %lu\n", GetLastError());
            return 2;
        }
        ok = GetOverlappedResult(port, &ov, &done, TRUE);
        const DWORD error = ok ? 0 : GetLastError();
        ++writes;
        total += done;
        /* The full blocks that went at once say nothing; every other answer is printed. */
        if (done != sizeof block || !ok)
            printf("write %d: GetOverlappedResult %s, error %lu, %lu of %u bytes (%lu in all)\n",
                   writes, ok ? "TRUE" : "FALSE", error, done, (unsigned)sizeof block, total);
        idle = done == 0 ? idle + 1 : 0;
    }
    CloseHandle(event);
    CloseHandle(port);
    return 0;
}
