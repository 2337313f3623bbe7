// The platform layer on POSIX systems (Linux first).
//
// It keeps the promises of platform.h with Linux's own calls: the program's
// error codes for the common failures (error_code_linux.cpp), and "\" and
// "/" both as folder separators (names_posix.h). The file is in divisions,
// one for each part of the seam: descriptors and signals, console, list
// file, the existence test's time, diagnostics.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <limits.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Linux/error_code_linux.h"
#include "platform/error_codes.h"
#include "platform/Posix/file_identity_posix.h"
#include "platform/platform.h"
#include "platform/Posix/names_posix.h"
#include "platform/Posix/uninterrupted_posix.h"

namespace karsvren {
namespace {

class TPosixPlatform final : public IPlatform {
 public:
  void PrepareProcess() override;
  void EndProcess(int exitCode) override;
  void AdviseLargeBlock(void* block, std::size_t size) override;

  bool OpenStandardOutput(Handle& handle, bool& isCharacterDevice) override;
  std::int32_t Write(Handle handle, const char* bytes, std::size_t count) override;
  void WriteStandardError(const char* bytes, std::size_t count) override;

  std::int32_t OpenForReading(const char* name, Handle& handle) override;
  std::int32_t Read(Handle handle, char* block, std::size_t capacity, std::size_t& count) override;
  std::int32_t Close(Handle handle) override;

  bool FitsDosDateTime(std::int64_t lastWrite) override;

  bool OfferToLastChanceFilter(const void* location) override;
  bool FindModule(const void* address, TModule& module) override;
  char ModulePathSeparator() override { return '/'; }
  bool IsLeadByte(unsigned char) override { return false; }
  void ConvertToOemCodePage(char*) override {}  // the terminal shows the program's bytes

 private:
  bool closedAtStart_[3] = {false, false, false};
};

// ---- Descriptors and signals ------------------------------------------------

void TPosixPlatform::PrepareProcess() {
  // A write to a pipe whose reader has gone, and one past the file size
  // limit, are refused writes, not the end of the process. A read lease
  // that another program breaks is checked by the move, not signalled.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGIO, SIG_IGN);
  // The time zone is loaded now, while descriptors are free: once the list
  // is open, a tight limit on open files could keep the zone's file from
  // being read, and local time would silently become UTC.
  tzset();
  // A standard descriptor that is closed at start stays closed for the
  // program, but its number is taken, so that no file the program opens
  // can land on it and receive output meant for the console.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int placeholder = open("/dev/null", O_RDONLY);
      if (placeholder == fd) {
        closedAtStart_[fd] = true;
      } else if (placeholder >= 0) {
        close(placeholder);
      }
    }
  }
}

void TPosixPlatform::EndProcess(int exitCode) { std::exit(exitCode); }

void TPosixPlatform::AdviseLargeBlock(void* block, std::size_t size) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// ---- Console ----------------------------------------------------------------

bool TPosixPlatform::OpenStandardOutput(Handle& handle, bool& isCharacterDevice) {
  if (closedAtStart_[STDOUT_FILENO]) return false;
  struct stat status {};
  if (fstat(STDOUT_FILENO, &status) != 0) return false;
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return false;
  handle = STDOUT_FILENO;
  isCharacterDevice = S_ISCHR(status.st_mode);
  return true;
}

std::int32_t TPosixPlatform::Write(Handle handle, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(static_cast<int>(handle), bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor set non-blocking by whoever shares it: wait until it
        // takes bytes again.
        pollfd writable{static_cast<int>(handle), POLLOUT, 0};
        if (poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return ProgramErrorCode(errno);
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return kNoError;
}

void TPosixPlatform::WriteStandardError(const char* bytes, std::size_t count) {
  if (closedAtStart_[STDERR_FILENO]) return;
  // The report's writes are not examined: there is nowhere left to say so.
  static_cast<void>(Write(STDERR_FILENO, bytes, count));
}

// ---- List file --------------------------------------------------------------

std::int32_t TPosixPlatform::OpenForReading(const char* name, Handle& handle) {
  const std::string path = FileSystemName(name);
  const int fd = Uninterrupted([&path] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return ProgramErrorCode(errno);
  struct stat status {};
  if (!StatusOfOpenFile(fd, status)) {
    const int error = errno;
    close(fd);
    return ProgramErrorCode(error);
  }
  if (S_ISDIR(status.st_mode)) {  // a directory is no file to read
    close(fd);
    return kAccessDenied;
  }
  handle = fd;
  return kNoError;
}

std::int32_t TPosixPlatform::Read(Handle handle, char* block, std::size_t capacity, std::size_t& count) {
  const ssize_t got = Uninterrupted([&] { return read(static_cast<int>(handle), block, capacity); });
  if (got < 0) return ProgramErrorCode(errno);
  count = static_cast<std::size_t>(got);
  return kNoError;
}

std::int32_t TPosixPlatform::Close(Handle handle) {
  const int fd = static_cast<int>(handle);
  // After an interrupted close the descriptor is gone all the same.
  if (close(fd) != 0 && errno != EINTR) return ProgramErrorCode(errno);
  return kNoError;
}

// ---- The existence test's time -------------------------------------------------

// Local time is the last-write time moved by the offset from UTC in force
// now, not the one in force at the file's date: a file's local time then
// agrees with the Windows build's in every zone and at every date.
bool TPosixPlatform::FitsDosDateTime(std::int64_t lastWrite) {
  const time_t now = time(nullptr);
  struct tm localNow {};
  if (localtime_r(&now, &localNow) == nullptr) return false;
  // A time near either end of the range of times plus the offset leaves
  // that range: such a file was not written between 1980 and 2107.
  std::int64_t localSeconds = 0;
  if (__builtin_add_overflow(lastWrite, static_cast<std::int64_t>(localNow.tm_gmtoff), &localSeconds)) {
    return false;
  }
  const time_t seconds = static_cast<time_t>(localSeconds);
  struct tm local {};
  if (gmtime_r(&seconds, &local) == nullptr) return false;
  const long year = 1900L + local.tm_year;
  return year >= 1980 && year <= 2107;
}

// ---- Diagnostics ------------------------------------------------------------

// The system marks the link to a program file that was removed while it
// runs (by an upgrade, say) with " (deleted)"; the report names the file as
// it was started. A file whose own name ends so keeps it.
void DropDeletedMark(char* path, std::size_t length) {
  static constexpr char kMark[] = " (deleted)";
  constexpr std::size_t kMarkLength = sizeof kMark - 1;
  if (length <= kMarkLength || std::strcmp(path + length - kMarkLength, kMark) != 0) return;
  struct stat named {};
  struct stat running {};
  if (stat(path, &named) == 0 && stat("/proc/self/exe", &running) == 0 && SameFile(named, running)) {
    return;
  }
  path[length - kMarkLength] = '\0';
}

// No last-chance handling of the system's own: the guard always reports.
bool TPosixPlatform::OfferToLastChanceFilter(const void*) { return true; }

// The loader names the main program by the argv[0] it was started with; its
// file is the one the system started, /proc/self/exe. Shared objects keep
// the loader's path, which is their file's.
bool TPosixPlatform::FindModule(const void* address, TModule& module) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  Dl_info program{};
  const void* entry = reinterpret_cast<const void*>(getauxval(AT_ENTRY));
  const bool inProgram = dladdr(entry, &program) != 0 && program.dli_fbase == info.dli_fbase;
  const ssize_t length = inProgram ? readlink("/proc/self/exe", module.Path, kModulePathCapacity) : -1;
  if (length > 0) {
    module.Path[length] = '\0';
    DropDeletedMark(module.Path, static_cast<std::size_t>(length));
  } else {
    std::strncpy(module.Path, info.dli_fname, kModulePathCapacity);
    module.Path[kModulePathCapacity] = '\0';
  }
  module.LoadAddress = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return true;
}

}  // namespace

IPlatform& NativePlatform() {
  static TPosixPlatform platform;
  return platform;
}

}  // namespace karsvren
