// The POSIX Win32 layer opens "\\?\NAME" as DeviceRoot()/dev/NAME. Ports under one device
// root are opened there; any other path gets a link in a device root of the runner's own,
// removed when the run ends.
#include "cli/port_names.h"

#include "platform/device_root.h"
#include "platform/port_access.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// Fills device_ and open_ in the order the ports were typed, so one index names the same port in
// both. An empty list takes the shared branch with "/" as the root.
bool TPortNames::Prepare(const std::vector<std::string>& typed, std::string& error) {
    std::string commonRoot;
    bool shared = true;
    std::vector<std::string> names;
    for (const std::string& t : typed) {
        const std::string path = SerialDevicePath(t);
        device_.push_back(path);
        std::string root, name;
        // A mismatch does not end the loop, because the link branch below needs device_ complete.
        if (!SplitDeviceRoot(path, root, name) || (!commonRoot.empty() && root != commonRoot))
            shared = false;
        else
            commonRoot = root;
        names.push_back(name);
    }
    if (shared) {
        platform::SetDeviceRoot(commonRoot.empty() ? "/" : commonRoot);
        for (const std::string& n : names)
            open_.push_back("\\\\?\\" + n);
        return true;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zembrak-cli-XXXXXX";
    // mkdtemp writes the final name over the X's in dir itself, so dir is the real folder from
    // here on.
    if (!::mkdtemp(dir.data())) {
        error = "cannot make a folder for the port links in " + dir;
        return false;
    }
    // Kept before the next steps can fail, so the destructor removes the folder even after a
    // half-done Prepare.
    linkDir_ = dir;
    if (::mkdir((dir + "/dev").c_str(), 0700) != 0) {
        error = "cannot make " + dir + "/dev";
        return false;
    }
    for (size_t i = 0; i < device_.size(); ++i) {
        std::string target = device_[i];
        // A relative link target would resolve from the link's own folder, so it is anchored to
        // the working directory: "x/tty" typed in /home becomes /home/x/tty.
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
    platform::SetDeviceRoot(dir);
    return true;
}

// rmdir takes only empty folders, hence links first, then dev, then its parent.
TPortNames::~TPortNames() {
    for (const std::string& l : links_)
        ::unlink(l.c_str());
    if (!linkDir_.empty()) {
        ::rmdir((linkDir_ + "/dev").c_str());
        ::rmdir(linkDir_.c_str());
    }
}

std::string TPortNames::AccessHint(size_t i, DWORD lastError) const {
    return platform::DeniedOpenText(device_[i], lastError, platform::ReadDeviceAccess(device_[i]));
}
