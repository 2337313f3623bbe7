// The C library's functions, defined here so that the program's own calls
// reach them first. This file includes no header that declares them (their
// declarations there differ in what they say of exceptions): the types come
// from <sys/types.h>, and each call goes on to the C library's own through
// dlsym(RTLD_NEXT, ...).
#include "system_call_faults_linux.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

struct stat;
struct timespec;

namespace karsvren::testing {

const char* const kFaultableCalls[] = {
    "open",  "fstat",     "lstat",        "stat",       "renameat2", "rename", "link",
    "linkat", "unlink",   "fsync",        "fchmod",     "fchown",    "fsetxattr", "fremovexattr",
    "futimens", "ftruncate", "copy_file_range", "read", "write",     "pwrite", "lseek",
    "flock", "fcntl",     "ioctl",        "sync_file_range", "sendfile", "pread",
};
const std::size_t kFaultableCallCount = sizeof kFaultableCalls / sizeof kFaultableCalls[0];

namespace {

int gCounts[sizeof kFaultableCalls / sizeof kFaultableCalls[0]] = {};
int gFailing = -1;  // the index of the call to fail, -1: none
int gOrdinal = 0;
int gError = 0;
bool gCounting = false;
bool gMade = false;

int IndexOf(const char* call) {
  for (std::size_t index = 0; index < kFaultableCallCount; ++index) {
    if (std::strcmp(kFaultableCalls[index], call) == 0) return static_cast<int>(index);
  }
  return -1;
}

// Counts the call; true where it is the one to fail (errno then set, or
// with no error the call answers 0).
bool Fails(const char* call) {
  if (!gCounting) return false;
  const int index = IndexOf(call);
  if (index < 0) return false;
  const int count = ++gCounts[index];
  if (index != gFailing || count != gOrdinal) return false;
  gMade = true;
  if (gError != 0) errno = gError;
  return true;
}

// What the failed call answers.
long Failed() { return gError != 0 ? -1 : 0; }

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void ArmSystemCallFault(const char* call, int ordinal, int error) {
  for (int& count : gCounts) count = 0;
  gFailing = call == nullptr ? -1 : IndexOf(call);
  gOrdinal = ordinal;
  gError = error;
  gMade = false;
}

void BeginCounting() {
  gCounting = true;
  gMade = false;
}

void EndCounting() { gCounting = false; }

int SystemCallCount(const char* call) {
  const int index = IndexOf(call);
  return index < 0 ? 0 : gCounts[index];
}

bool FaultMadeInThisStretch() { return gMade; }

}  // namespace karsvren::testing

using karsvren::testing::Failed;
using karsvren::testing::Fails;

// stat is both a function and a struct in the C library, as here.
#pragma GCC diagnostic ignored "-Wshadow"

// Each: the fault where it is due, the C library's own call otherwise.
#define KARSVREN_PASS_ON(name, result, failed, parameters, arguments)            \
  extern "C" result name parameters {                                            \
    if (Fails(#name)) return static_cast<result>(Failed());                      \
    static const auto next = karsvren::testing::Next<result(*) parameters>(#name); \
    return next arguments;                                                       \
  }

KARSVREN_PASS_ON(fstat, int, -1, (int fd, struct stat* status), (fd, status))
KARSVREN_PASS_ON(lstat, int, -1, (const char* name, struct stat* status), (name, status))
KARSVREN_PASS_ON(stat, int, -1, (const char* name, struct stat* status), (name, status))
KARSVREN_PASS_ON(renameat2, int, -1, (int fromFolder, const char* from, int toFolder, const char* to, unsigned flags),
                 (fromFolder, from, toFolder, to, flags))
KARSVREN_PASS_ON(rename, int, -1, (const char* from, const char* to), (from, to))
KARSVREN_PASS_ON(link, int, -1, (const char* from, const char* to), (from, to))
KARSVREN_PASS_ON(linkat, int, -1, (int fromFolder, const char* from, int toFolder, const char* to, int flags),
                 (fromFolder, from, toFolder, to, flags))
KARSVREN_PASS_ON(unlink, int, -1, (const char* name), (name))
KARSVREN_PASS_ON(fsync, int, -1, (int fd), (fd))
KARSVREN_PASS_ON(fchmod, int, -1, (int fd, mode_t mode), (fd, mode))
KARSVREN_PASS_ON(fchown, int, -1, (int fd, uid_t owner, gid_t group), (fd, owner, group))
KARSVREN_PASS_ON(fsetxattr, int, -1, (int fd, const char* name, const void* value, size_t size, int flags),
                 (fd, name, value, size, flags))
KARSVREN_PASS_ON(fremovexattr, int, -1, (int fd, const char* name), (fd, name))
KARSVREN_PASS_ON(futimens, int, -1, (int fd, const struct timespec* times), (fd, times))
KARSVREN_PASS_ON(ftruncate, int, -1, (int fd, off_t length), (fd, length))
KARSVREN_PASS_ON(copy_file_range, ssize_t, -1,
                 (int in, loff_t* inAt, int out, loff_t* outAt, size_t count, unsigned flags),
                 (in, inAt, out, outAt, count, flags))
KARSVREN_PASS_ON(read, ssize_t, -1, (int fd, void* bytes, size_t count), (fd, bytes, count))
KARSVREN_PASS_ON(write, ssize_t, -1, (int fd, const void* bytes, size_t count), (fd, bytes, count))
KARSVREN_PASS_ON(pwrite, ssize_t, -1, (int fd, const void* bytes, size_t count, off_t at), (fd, bytes, count, at))
KARSVREN_PASS_ON(pread, ssize_t, -1, (int fd, void* bytes, size_t count, off_t at), (fd, bytes, count, at))
KARSVREN_PASS_ON(sendfile, ssize_t, -1, (int out, int in, off_t* at, size_t count), (out, in, at, count))
KARSVREN_PASS_ON(lseek, off_t, -1, (int fd, off_t at, int whence), (fd, at, whence))
KARSVREN_PASS_ON(flock, int, -1, (int fd, int operation), (fd, operation))
KARSVREN_PASS_ON(sync_file_range, int, -1, (int fd, off64_t at, off64_t count, unsigned flags),
                 (fd, at, count, flags))

// The three whose last argument is optional: the mode of a new file, the
// argument of a command.
extern "C" int open(const char* name, int flags, ...) {
  mode_t mode = 0;
  va_list more;
  va_start(more, flags);
  mode = static_cast<mode_t>(va_arg(more, int));
  va_end(more);
  if (Fails("open")) return static_cast<int>(Failed());
  static const auto next = karsvren::testing::Next<int (*)(const char*, int, ...)>("open");
  return next(name, flags, mode);
}

extern "C" int fcntl(int fd, int command, ...) {
  va_list more;
  va_start(more, command);
  void* argument = va_arg(more, void*);
  va_end(more);
  if (Fails("fcntl")) return static_cast<int>(Failed());
  static const auto next = karsvren::testing::Next<int (*)(int, int, ...)>("fcntl");
  return next(fd, command, argument);
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list more;
  va_start(more, request);
  void* argument = va_arg(more, void*);
  va_end(more);
  if (Fails("ioctl")) return static_cast<int>(Failed());
  static const auto next = karsvren::testing::Next<int (*)(int, unsigned long, ...)>("ioctl");
  return next(fd, request, argument);
}
