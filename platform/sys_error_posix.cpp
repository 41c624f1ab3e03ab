/*
 * Puts POSIX failures into the terms of Win32 errors. An errno value is mapped to a Win32 code,
 * SetLastErrorFromErrno stores that code with SetLastError, and SysErrorMessage gives the text for
 * a code. Several errno values share one code, so the errno cannot be recovered from it. Both
 * switches have a default, so an unlisted value still gets a code or a text.
 */
#include "platform/errno_map.h"
#include "platform/win32_api.h"

#include <cerrno>

namespace platform {

DWORD Win32ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    // A missing name and a name with no device behind it look the same to the caller.
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    // On Linux EAGAIN has the same value and lands here too; a case of its own would be a
    // duplicate label and not compile.
    case EWOULDBLOCK:
        return ERROR_SHARING_VIOLATION;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOTTY:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    case EIO:
        return ERROR_IO_DEVICE;
    case ENAMETOOLONG:
    case ERANGE:
        return ERROR_INSUFFICIENT_BUFFER;
    // Values without a closer match end here, ECONNRESET for one.
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Taking err as an argument lets a caller save errno before clean-up calls that may change it.
void SetLastErrorFromErrno(int err) {
    SetLastError(Win32ErrorFromErrno(err));
}

} // namespace platform

std::string SysErrorMessage(DWORD code) {
    // The texts Windows gives for the codes this layer produces, so that a message reads
    // the same on both systems.
    switch (code) {
    case ERROR_SUCCESS:
        return "The operation completed successfully";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified";
    case ERROR_PATH_NOT_FOUND:
        return "The system cannot find the path specified";
    case ERROR_ACCESS_DENIED:
        return "Access is denied";
    case ERROR_INVALID_HANDLE:
        return "The handle is invalid";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "Not enough memory resources are available to process this command";
    // The errno mapping above does not yield this code, ERROR_OPERATION_ABORTED or
    // ERROR_DEVICE_REMOVED; they have texts for code that sets them directly.
    case ERROR_BAD_COMMAND:
        return "The device does not recognize the command";
    case ERROR_GEN_FAILURE:
        return "A device attached to the system is not functioning";
    case ERROR_SHARING_VIOLATION:
        return "The process cannot access the file because it is being used by another process";
    case ERROR_NOT_SUPPORTED:
        return "The request is not supported";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect";
    case ERROR_INSUFFICIENT_BUFFER:
        return "The data area passed to a system call is too small";
    case ERROR_OPERATION_ABORTED:
        return "The I/O operation has been aborted because of either a thread exit or an "
               "application request";
    case ERROR_IO_DEVICE:
        return "The request could not be performed because of an I/O device error";
    case ERROR_DEVICE_REMOVED:
        return "The device has been removed";
    default:
        // The number is kept, so code 1234 reads "System error 1234".
        return "System error " + std::to_string(code);
    }
}
