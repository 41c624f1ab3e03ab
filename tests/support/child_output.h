// What a child process the tests start reads and writes: nothing in, and everything it prints
// into its own log file, never onto the terminal or the console the tests run from.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace zt::test {

inline void RedirectChildOutput(const std::string& log) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
    }
}

} // namespace zt::test
