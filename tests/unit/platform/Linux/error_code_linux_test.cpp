// The error codes that the POSIX layer reports for Linux error numbers.
#include "platform/Linux/error_code_linux.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/error_codes.h"

namespace karsvren {
namespace {

struct TErrorCase {
  int Error;
  std::int32_t Code;
};

void PrintTo(const TErrorCase& error, std::ostream* out) { *out << "errno " << error.Error; }

class ErrorCodes : public ::testing::TestWithParam<TErrorCase> {};

TEST_P(ErrorCodes, AreTheProgramsOwnOrPassedOn) {
  EXPECT_EQ(ProgramErrorCode(GetParam().Error), GetParam().Code);
}

INSTANTIATE_TEST_SUITE_P(
    Linux, ErrorCodes,
    ::testing::Values(
        // The table's messages.
        TErrorCase{ENOENT, kFileNotFound}, TErrorCase{ENOTDIR, kPathNotFound},
        TErrorCase{EMFILE, kTooManyOpenFiles}, TErrorCase{ENFILE, kTooManyOpenFiles},
        TErrorCase{EACCES, kAccessDenied}, TErrorCase{EPERM, kAccessDenied}, TErrorCase{EISDIR, kAccessDenied},
        TErrorCase{EIO, kDeviceIoError},
        // Numbers that mean something else to the program: never "Read beyond
        // end of file", "Disk full", no usable output, "Invalid numeric
        // input" or the end of the list.
        TErrorCase{ENETDOWN, kNetworkDown}, TErrorCase{ENETUNREACH, kNetworkUnreachable},
        TErrorCase{ENOBUFS, kNoBufferSpace}, TErrorCase{EISCONN, kAlreadyConnected},
        TErrorCase{ETOOMANYREFS, kTooManyReferences},
        // Everything else unchanged, as the system numbers it.
        TErrorCase{EFBIG, 27}, TErrorCase{ENOSPC, 28}, TErrorCase{EPIPE, 32}, TErrorCase{EAGAIN, 11},
        TErrorCase{ENOTCONN, 107}, TErrorCase{0, kNoError}));

// The rule, over every Linux error number: a number reaches a code that has
// a meaning of its own only when it is that very failure. EINTR (4) and
// ESRCH (3) are the two exceptions that cannot arise: every call that can be
// interrupted is made again, and no file call reports a missing process.
TEST(ErrorCodeRule, NoLinuxNumberTakesTheMeaningOfAnotherFailure) {
  const std::set<std::int32_t> meaningful = {kFileNotFound,        kPathNotFound,   kTooManyOpenFiles,
                                             kAccessDenied,        kReadBeyondEndOfFile, kDiskFull,
                                             kStandardOutputUnusable, kInvalidNumericInput, kBrokenPipe};
  const std::set<int> intended = {ENOENT, ENOTDIR, EMFILE, ENFILE, EACCES, EPERM, EISDIR, EINTR, ESRCH};
  for (int error = 1; error < 4096; ++error) {
    if (meaningful.count(ProgramErrorCode(error)) != 0) {
      EXPECT_EQ(intended.count(error), 1u) << "errno " << error << " (" << std::strerror(error) << ")";
    }
  }
}

}  // namespace
}  // namespace karsvren
