// The error codes that the POSIX layer hands to the program.
#pragma once

#include <cstdint>

namespace karsvren {

// The program's error code (error_codes.h) for a Linux error number: the
// failures with messages of their own get their codes, the numbers that
// would collide with a code get codes of their own, and every other number
// is passed on unchanged.
std::int32_t ProgramErrorCode(int error);

}  // namespace karsvren
