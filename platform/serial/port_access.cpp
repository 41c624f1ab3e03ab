/*
 * Explains a refused open from facts gathered beforehand, without any system call of its own.
 * DeniedOpenText first rules out failures that permissions do not explain, then states the reason,
 * owner, group and mode, and ends with one piece of advice chosen by the group's bits and the
 * user's membership.
 */
#include "platform/serial/port_access.h"

namespace platform {

namespace {

// POSIX permission bits, spelled out here because Windows' headers do not have them all.
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kCharDevice = 0020000;
constexpr unsigned kDirectory = 0040000;
constexpr unsigned kGroupReadWrite = 0060;

// Renders a mode as ls does: 0020660 has type 0020000, giving "c", and 0660 sets the first two
// bits of the owner and group triplets, giving "crw-rw----".
std::string ModeText(unsigned mode) {
    std::string s;
    switch (mode & kTypeMask) {
    case kCharDevice:
        s = "c";
        break;
    case kDirectory:
        s = "d";
        break;
    default:
        s = "-";
        break;
    }
    const char* letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        s += (mode & (0400u >> i)) ? letters[i] : '-';
    return s;
}

std::string NameOr(const std::string& name, unsigned id) {
    return name.empty() ? std::to_string(id) : name;
}

} // namespace

std::string DeniedOpenText(const std::string& path, DWORD lastError, const DeviceAccess& a) {
    // A port held by another program is reported with the same code; the permission bits
    // tell the two apart.
    if (lastError != ERROR_ACCESS_DENIED || !a.found || a.privileged || a.allowed) return {};

    const std::string group = NameOr(a.group, a.gid);
    // With no known name, the suggested command keeps $USER for the user's shell to expand.
    const std::string user = a.user.empty() ? std::string("$USER") : a.user;
    std::string text = path + ": " + (a.reason.empty() ? "Permission denied" : a.reason) + ".\n";
    text += "It belongs to user " + NameOr(a.owner, a.uid) + " and group " + group + " (" +
            ModeText(a.mode) + ").\n";

    // Both bits must be set: 0640 leaves 0040 after the mask and fails. A group without a name
    // fails too, since the advice below has to name it.
    const bool groupMayUse = (a.mode & kGroupReadWrite) == kGroupReadWrite && !a.group.empty();
    if (!groupMayUse) {
        text += "Its group may not read and write it either: ask the administrator for access, "
                "for example a udev rule that gives the device MODE=\"0660\" and a group you "
                "belong to.";
    } else if (a.listedInGroup && !a.holdsGroup) {
        text += "You are a member of group " + group +
                ", but this session started before you were added: log out and log in again "
                "(or restart) so that it takes effect.";
    } else if (!a.holdsGroup) {
        text += "Members of group " + group + " may use it. Add yourself to the group:\n" +
                "    sudo usermod -aG " + group + " " + user + "\n" +
                "then log out and log in again: a session takes up its groups when it starts.";
    } else {
        text += "You are in group " + group +
                ", yet the system refuses: ask the administrator whether an access list or a "
                "security policy keeps you out.";
    }
    return text;
}

} // namespace platform
