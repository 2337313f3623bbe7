/*
 * Maps a Linux errno to the program's error code through one switch, where several numbers fold
 * into one code: EACCES, EPERM and EISDIR all become kAccessDenied.
 */
#include "platform/Linux/error_code_linux.h"

#include <cerrno>

#include "platform/error_codes.h"

namespace karsvren {

std::int32_t ProgramErrorCode(int error) {
  switch (error) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    // EMFILE is the process's own descriptor limit and ENFILE the system's; both become one code.
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kAccessDenied;
    // Numbers that equal codes of other failures (error_codes.h).
    case EIO: return kDeviceIoError;
    case ENETDOWN: return kNetworkDown;
    case ENETUNREACH: return kNetworkUnreachable;
    case ENOBUFS: return kNoBufferSpace;
    case EISCONN: return kAlreadyConnected;
    case ETOOMANYREFS: return kTooManyReferences;
    default: return error;
  }
}

}  // namespace karsvren
