// The Windows adapter's calls on open files (see handles_win32.h).
#include "platform/Win32/handles_win32.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>

namespace karsvren {
namespace {

// The bytes of a copy are read and written in pieces of this size.
constexpr DWORD kPiece = 1 << 20;

}  // namespace

// The size is asked first with a null buffer, then the name is converted into a string of exactly
// that many units; any other count from the second call is a failure. An empty name is refused
// before either call.
bool WideName(const std::string& name, std::wstring& wide) {
  if (name.empty()) return false;
  const int units = MultiByteToWideChar(NameCodePage(), 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (units <= 0) return false;
  wide.assign(static_cast<std::size_t>(units), L'\0');
  return MultiByteToWideChar(NameCodePage(), 0, name.data(), static_cast<int>(name.size()), wide.data(), units) ==
         units;
}

bool FullWidePath(const std::string& name, std::wstring& path) {
  std::wstring wide;
  if (!WideName(name, wide)) return false;
  // With no buffer the call returns the size including the terminator, and afterwards the length
  // without it. So "a.txt" in C:\d needs 11 and gives 10. A length at or above `needed` means the
  // path grew between the calls, which is a failure.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  path.assign(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, path.data(), nullptr);
  if (length == 0 || length >= needed) return false;
  path.resize(length);
  return true;
}

std::wstring PathOf(HANDLE file) {
  // Some redirectors cannot normalize a path; the path as opened is as good
  // for opening the file again.
  for (const DWORD flags : {DWORD{FILE_NAME_NORMALIZED}, DWORD{FILE_NAME_OPENED}}) {
    // The same two calls as in FullWidePath. A failure under one flag tries the next, and if both
    // fail the result is an empty string.
    const DWORD needed = GetFinalPathNameByHandleW(file, nullptr, 0, flags | VOLUME_NAME_DOS);
    if (needed == 0) continue;
    std::wstring path(needed, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file, path.data(), needed, flags | VOLUME_NAME_DOS);
    if (length == 0 || length >= needed) continue;
    path.resize(length);
    return path;
  }
  return std::wstring();
}

std::uint64_t VolumeOf(HANDLE file, DWORD serialNumber) {
  // A nonzero serial number is returned as it is, so it stays below 2^32.
  if (serialNumber != 0) return serialNumber;
  const std::wstring path = PathOf(file);
  if (path.empty()) return 0;
  std::wstring root(path.size() + 1, L'\0');
  if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return 0;
  // The result is cut at the first terminator the call wrote.
  root.resize(root.find(L'\0'));
  // The mount point's own path has no final separator; a path within it does.
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  // This is the 64-bit FNV-1a hash over the UTF-16 units of the root. Setting the top bit also
  // keeps the result from ever being 0.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const wchar_t unit : root) hash = (hash ^ static_cast<std::uint16_t>(unit)) * 1099511628211ULL;
  return hash | 1ULL << 63;
}

bool EntryOfOpenFile(HANDLE file, TEntry& entry) {
  entry = TEntry{};
  BY_HANDLE_FILE_INFORMATION info{};
  // When this call fails, only a character device or a pipe counts as success, and it is of kind
  // Other. Any other handle fails.
  if (!GetFileInformationByHandle(file, &info)) {
    const DWORD type = GetFileType(file);
    entry.Kind = TEntry::TKind::Other;
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
  }
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return false;
  entry.Device = VolumeOf(file, info.dwVolumeSerialNumber);
  // The two halves make one 64-bit index, so high 1 and low 2 give 0x100000002.
  entry.Index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  // The reparse point is tested first, so a linked directory is a Link.
  entry.Kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? TEntry::TKind::Link
               : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? TEntry::TKind::Directory
                                                                           : TEntry::TKind::Regular;
  entry.Size = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
  // The times are raw 100-nanosecond counts, copied without conversion.
  entry.Modified = basic.LastWriteTime.QuadPart;
  entry.Changed = basic.ChangeTime.QuadPart;
  entry.Accessed = basic.LastAccessTime.QuadPart;
  entry.Links = info.nNumberOfLinks;
  // Windows' files have no permission bits, and a file that the runner may
  // open for deletion is the runner's to move.
  entry.Mode = 0;
  entry.RunnersOwn = true;
  return true;
}

bool OpenOnOneFile(HANDLE one, HANDLE other) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  // Only the raw serial numbers are compared, not VolumeOf. The second handle is not asked when
  // the first call fails.
  return GetFileInformationByHandle(one, &first) && GetFileInformationByHandle(other, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

bool MarkForDeletion(HANDLE file, bool deleteIt) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleteIt ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

bool SetAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // times of 0: left as they are
  // An attribute value of 0 in this structure would leave the attributes unchanged, so "none" is
  // sent as NORMAL.
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

bool DeleteThroughHandle(HANDLE file) {
  // The plain attempt comes first. The read-only attribute is cleared only when that fails and the
  // file has it.
  if (MarkForDeletion(file, true)) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return false;
  }
  if (!SetAttributes(file, info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) return false;
  if (MarkForDeletion(file, true)) return true;
  // The original attributes are restored on a best-effort basis; a failure here is not reported.
  SetAttributes(file, info.dwFileAttributes);
  return false;
}

bool WriteAll(HANDLE file, const char* bytes, DWORD count) {
  while (count > 0) {
    DWORD written = 0;
    // A write that reports more bytes than it was given is treated as a failure too.
    if (!WriteFile(file, bytes, count, &written, nullptr) || written == 0 || written > count) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

bool CopyBytes(HANDLE from, HANDLE to, std::int64_t limit, const std::function<bool()>& mayGoOn,
               std::int64_t& copied) {
  // The buffer is 1 MiB on the heap. A failed allocation returns false instead of throwing.
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPiece]);
  if (!buffer) return false;
  copied = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer.get(), kPiece, &got, nullptr)) return false;
    if (got == 0) return true;
    // The limit is checked after counting, so the piece that crosses it is never written. With a
    // limit of 1,048,576 and a file of exactly that size, the copy succeeds. On failure, `copied`
    // includes the piece that failed.
    copied += got;
    if (copied > limit || !WriteAll(to, buffer.get(), got)) return false;
    // An empty `mayGoOn` is never called.
    if (mayGoOn && !mayGoOn()) return false;
  }
}

}  // namespace karsvren
