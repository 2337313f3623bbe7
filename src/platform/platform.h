// The one seam between the program and the operating system. The program
// asks the platform only for what it needs; platform_linux.cpp and
// platform_win32.cpp answer with the system's own calls, and a test can put
// in a fake that scripts faults and logs the calls.
//
// What every platform guarantees, whatever its system calls:
//
// - Names are NUL-terminated bytes, used as they stand (no code page is
//   converted). Both "\" and "/" separate folders. A name without a folder
//   part names an entry of the current folder.
// - Error codes are the program's own (error_codes.h): 0 for success,
//   otherwise the system's number, with the failures that have messages of
//   their own given their codes.
// - The track list, while open (OpenForReading until Close), is the
//   program's for reading: no program may write it. (That the run's moves
//   leave it in place under all its names is the run's own doing: it tells
//   the move which files to keep.)
//
// The move itself is the program's own (src/move/), over the file-system
// seam of file_system.h. What the program decides for itself (a name with
// "*" or "?" is never moved, a directory or a file outside the dates of the
// existence test is left alone) is in src/run/, not here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace karsvren {

// An open file or device, as the platform names it: the number that the
// file system (file_system.h) gives the same open file as a TFile, so that
// its LookAt tells what file the track list is.
using Handle = std::intptr_t;
// No file at all: neither a valid descriptor nor a valid Windows handle.
inline constexpr Handle kNoHandle = -1;

// The module that holds a code address.
inline constexpr std::size_t kModulePathCapacity = 260;
struct TModule {
  char Path[kModulePathCapacity + 1] = {};  // full path, NUL-terminated
  std::uintptr_t LoadAddress = 0;
};

class IPlatform {
 public:
  virtual ~IPlatform() = default;

  // Memory: told of every large block the program takes, so that the system
  // can back it with large pages (fewer page faults for a very long line).
  virtual void AdviseLargeBlock(void* block, std::size_t size) = 0;

  // Process start, before anything else: the process is a console program
  // whose failure report goes to standard error; a write that the system
  // refuses (a pipe without reader, the file size limit) is a refused write,
  // not the end of the process; standard descriptors that are closed stay
  // closed and are not reused for the files the program opens; the time
  // zone is loaded while descriptors are free.
  virtual void PrepareProcess() = 0;
  virtual void EndProcess(int exitCode) = 0;

  // Standard output. Fails when there is no usable standard output; tells a
  // character device (console, terminal, null device) from the rest.
  [[nodiscard]] virtual bool OpenStandardOutput(Handle& handle, bool& isCharacterDevice) = 0;
  // Writes all bytes or fails; the count written is not reported.
  [[nodiscard]] virtual std::int32_t Write(Handle handle, const char* bytes, std::size_t count) = 0;

  // The track list file: opened for reading only, and the program's for
  // reading while it is open (see above). A directory is refused as
  // kAccessDenied.
  [[nodiscard]] virtual std::int32_t OpenForReading(const char* name, Handle& handle) = 0;
  // One read of at most `capacity` bytes; `count` 0 with success is the end.
  [[nodiscard]] virtual std::int32_t Read(Handle handle, char* block, std::size_t capacity,
                                          std::size_t& count) = 0;
  [[nodiscard]] virtual std::int32_t Close(Handle handle) = 0;

  // Existence test (the look at the name is the file system's FindEntry).
  // True when the last-write time, in local time, can be expressed as an
  // MS-DOS date and time (1980-01-01 00:00:00 to 2107-12-31 23:59:59).
  [[nodiscard]] virtual bool FitsDosDateTime(std::int64_t lastWrite) = 0;

  // Failure report.
  // Offers a failure to the platform's last-chance handling; false when the
  // platform takes it over and no report is to be written.
  [[nodiscard]] virtual bool OfferToLastChanceFilter(const void* location) = 0;
  [[nodiscard]] virtual bool FindModule(const void* address, TModule& module) = 0;
  // The byte that ends a module path's directory part, and whether a byte
  // starts a character of two bytes in the code page of module paths.
  [[nodiscard]] virtual char ModulePathSeparator() = 0;
  [[nodiscard]] virtual bool IsLeadByte(unsigned char byte) = 0;
  // Converts a NUL-terminated text in place to the console's code page.
  virtual void ConvertToOemCodePage(char* text) = 0;
  // Writes to standard error, asking for its handle each time; the outcome
  // is not reported.
  virtual void WriteStandardError(const char* bytes, std::size_t count) = 0;
};

// The platform the program runs on.
IPlatform& NativePlatform();

// The platform in use: the native one, unless a test has put in its own.
IPlatform& Platform();
void UsePlatform(IPlatform* platform);  // nullptr: back to the native one

}  // namespace karsvren
