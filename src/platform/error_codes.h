// The program's own error codes: the numbers that a failed operation
// records as the pending error code, that the I/O failure's message is
// chosen by, and that "I/O error <n>." shows. Each is named here and only
// here.
//
// The codes are the Windows build's system error numbers, passed on as the
// system gives them. The POSIX layer gives the same codes for the same
// failures, and passes every other Linux error number on unchanged. A Linux
// number that equals a code below but means another failure would be shown
// with that code's message, so it is given a code of its own from the lower
// half below: EIO (5) becomes kDeviceIoError, and ENETDOWN, ENETUNREACH,
// ENOBUFS, EISCONN and ETOOMANYREFS (100, 101, 105, 106, 109) become the
// network codes, the system's numbers of those failures on Windows.
#pragma once

#include <cstdint>

namespace karsvren {

// No failure.
inline constexpr std::int32_t kNoError = 0;

// The failures that have messages of their own.
inline constexpr std::int32_t kFileNotFound = 2;          // "File not found"
inline constexpr std::int32_t kPathNotFound = 3;          // "Invalid filename"
inline constexpr std::int32_t kTooManyOpenFiles = 4;      // "Too many open files"
inline constexpr std::int32_t kAccessDenied = 5;          // "File access denied"
inline constexpr std::int32_t kReadBeyondEndOfFile = 100;  // "Read beyond end of file"
inline constexpr std::int32_t kDiskFull = 101;            // "Disk full"
inline constexpr std::int32_t kInvalidNumericInput = 106;  // "Invalid numeric input"

// Codes the program gives a meaning of its own.
// No usable standard output, whatever the system said.
inline constexpr std::int32_t kStandardOutputUnusable = 105;
// A read from a pipe whose writer has gone: the end of the data.
inline constexpr std::int32_t kBrokenPipe = 109;

// Linux numbers that would collide with the codes above.
inline constexpr std::int32_t kDeviceIoError = 1117;         // EIO
inline constexpr std::int32_t kNetworkDown = 10050;          // ENETDOWN
inline constexpr std::int32_t kNetworkUnreachable = 10051;   // ENETUNREACH
inline constexpr std::int32_t kNoBufferSpace = 10055;        // ENOBUFS
inline constexpr std::int32_t kAlreadyConnected = 10056;     // EISCONN
inline constexpr std::int32_t kTooManyReferences = 10059;    // ETOOMANYREFS

}  // namespace karsvren
