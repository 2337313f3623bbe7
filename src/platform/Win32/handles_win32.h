// What the Windows adapter asks of an open file, and does through it: the
// handle that closes itself, names as the wide calls take them, the path a
// handle is open on, the volume and identity of a file, its deletion
// through the handle, and writes that take every byte.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_system.h"

namespace karsvren {

inline HANDLE AsHandle(TFile file) { return reinterpret_cast<HANDLE>(file); }
inline TFile AsFile(HANDLE handle) { return reinterpret_cast<TFile>(handle); }

// A handle that is closed when it goes out of scope.
class THandle {
 public:
  explicit THandle(HANDLE handle) : handle_(handle) {}
  ~THandle() {
    if (IsOpen()) CloseHandle(handle_);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  HANDLE Get() const { return handle_; }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Every other opening allowed: for looks that must stand in no one's way.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether a call failed for want of the name (or of its folder).
inline bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The seam's outcome of a call that failed with `error`.
inline TOutcome MissingOrFailed(DWORD error) { return IsMissing(error) ? TOutcome::Missing : TOutcome::Failed; }

// The code page in which the ANSI calls read names.
inline UINT NameCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

// A name as the wide calls take it, converted as the ANSI calls convert it.
bool WideName(const std::string& name, std::wstring& wide);

// The full path of `name`, as wide characters.
bool FullWidePath(const std::string& name, std::wstring& path);

// The path of the file that `file` is open on, as it is named now.
std::wstring PathOf(HANDLE file);

// The volume a file is on. Most volumes have a serial number. Where a volume
// reports none (wine's folders of some unix mounts, such as tmpfs under Z:,
// all report 0, and two such mounts may number their files alike), the
// volume is told by the path of its mount point: the same for every file of
// one volume, whichever name the file was opened by. Its hash has the top
// bit set, which no serial number of 32 bits has. Where that path cannot be
// had either, two files are compared by their indexes alone, which holds
// for the names of one folder.
std::uint64_t VolumeOf(HANDLE file, DWORD serialNumber);

// What the open file `file` is. A handle on something other than a file on
// a disk (a device, a pipe) is of kind Other, with nothing else known. Its
// type is asked only of such a handle: under wine, asking a file's type
// makes it the file's last access, and a look must leave that time as it
// was for the copy to take over.
bool EntryOfOpenFile(HANDLE file, TEntry& entry);

// Whether two handles are open on the same file.
bool OpenOnOneFile(HANDLE one, HANDLE other);

// Marks the file that `file` is open on to be deleted when its last handle
// is closed, or lifts that mark.
bool MarkForDeletion(HANDLE file, bool deleteIt);

// Gives the file its attributes (none: FILE_ATTRIBUTE_NORMAL), its times
// left as they are.
bool SetAttributes(HANDLE file, DWORD attributes);

// Deletes the file that `file` is open on, under whatever name it has by
// now; it goes when its last handle is closed. The handle needs DELETE and
// FILE_WRITE_ATTRIBUTES access. A read-only file loses that attribute first
// (as a name on POSIX goes whatever the file's permissions), and gets it
// back when it cannot be deleted all the same.
bool DeleteThroughHandle(HANDLE file);

// Writes all `count` bytes at the file's position. A write may take fewer
// bytes than it was given (a pipe, a redirector): the rest is written
// again. A write that takes none is a failure, or this would never end.
bool WriteAll(HANDLE file, const char* bytes, DWORD count);

// Copies what remains to be read of `from` to `to`, in pieces, asking
// `mayGoOn` after each; the count of bytes in `copied`. False where a read
// or write fails, the run may not go on, or more than `limit` bytes come.
bool CopyBytes(HANDLE from, HANDLE to, std::int64_t limit, const std::function<bool()>& mayGoOn,
               std::int64_t& copied);

}  // namespace karsvren
