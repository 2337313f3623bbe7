#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/safe_move_win32.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

namespace karsvren::platform {
namespace {

constexpr std::size_t kPrefixLength = sizeof kCopyNamePrefix - 1;

// A handle that is closed when it goes out of scope.
class THandle {
 public:
  explicit THandle(HANDLE handle) : handle_(handle) {}
  ~THandle() { Close(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  HANDLE Get() const { return handle_; }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (IsOpen()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

bool Identify(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(file, &info) != FALSE;
}

// Two handles on one volume open on the same file. (The volume's serial
// number is not compared: the names compared here are in one folder, and
// wine reports no serial number for some handles.)
bool SameFile(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other) {
  return one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

// A file of data: no folder, and no link or other reparse point, which a
// copy would not reproduce.
bool IsPlainFile(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool MarkForDeletion(HANDLE file, bool deleteIt) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleteIt ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

bool SetAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // times of 0: left as they are
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// Deletes the file that `file` is open on, whatever name it has by now; it
// goes when the handle is closed. The handle needs DELETE and
// FILE_WRITE_ATTRIBUTES access. A read-only file loses that attribute first,
// and gets it back when it cannot be deleted all the same.
bool DeleteThroughHandle(HANDLE file) {
  if (MarkForDeletion(file, true)) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!Identify(file, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  if (!SetAttributes(file, info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) return false;
  if (MarkForDeletion(file, true)) return true;
  SetAttributes(file, info.dwFileAttributes);
  return false;
}

bool IsCopyName(const char* name) {
  if (std::strncmp(name, kCopyNamePrefix, kPrefixLength) != 0) return false;
  const char* digits = name + kPrefixLength;
  for (int index = 0; index < kCopyNameDigits; ++index) {
    const char digit = digits[index];
    if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'))) return false;
  }
  return digits[kCopyNameDigits] == '\0';
}

// Removes the copies in `folder` (its full path, ending with a separator)
// that runs cut off with their system left behind. A copy is opened sharing
// nothing: while a running program holds it (and a program holds its copy
// from the moment it makes it to its end), that open is refused and the
// copy stays.
void RemoveLeftoverCopies(const std::string& folder) {
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA((folder + kCopyNamePrefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!IsCopyName(found.cFileName)) continue;
    THandle leftover(CreateFileA((folder + found.cFileName).c_str(),
                                 DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (leftover.IsOpen() && Identify(leftover.Get(), info) && IsPlainFile(info.dwFileAttributes)) {
      DeleteThroughHandle(leftover.Get());
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// Where the target goes: its full path, where in it its own name starts and
// how many characters that name has. False when no file may bear the name
// (a character that names never hold), so that no copy is made in vain.
// The length of the whole path the system judges itself, when the copy is
// made and when it is renamed.
struct TPlace {
  std::string Path;
  std::size_t NameStart = 0;
  std::size_t NameLength = 0;
};

bool PlaceTarget(const char* target, TPlace& place) {
  const DWORD needed = GetFullPathNameA(target, 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::string full(needed, '\0');
  char* name = nullptr;
  const DWORD length = GetFullPathNameA(target, needed, full.data(), &name);
  if (length == 0 || length >= needed || name == nullptr || *name == '\0') return false;
  const int characters = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (characters <= 1) return false;
  std::wstring wide(static_cast<std::size_t>(characters), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), characters);
  wide.pop_back();
  for (const wchar_t character : wide) {
    if (character < 32 || std::wcschr(L"<>:\"/\\|?*", character) != nullptr) return false;
  }
  place.NameStart = static_cast<std::size_t>(name - full.data());
  place.NameLength = wide.size();
  full.resize(length);
  place.Path = std::move(full);
  return true;
}

bool NameIsFree(const std::string& path) {
  return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
}

std::string UniqueCopyName() {
  static DWORD counter = GetTickCount();
  const std::uint64_t number = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) | counter++;
  std::string name = kCopyNamePrefix;
  for (int shift = 4 * (kCopyNameDigits - 1); shift >= 0; shift -= 4) {
    name += "0123456789abcdef"[(number >> shift) & 0xF];
  }
  return name;
}

// The copy under way: a new hidden file in the target's folder, held open
// from its making to its end and shared only for deletion (which its own
// rename needs), and marked for deletion until it is finished. Unless it is
// kept, it is removed through its own handle, under whatever name it has.
class TCopy {
 public:
  explicit TCopy(const std::string& folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = folder + UniqueCopyName();
      handle_ = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
      if (handle_ != INVALID_HANDLE_VALUE) break;
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
    if (handle_ != INVALID_HANDLE_VALUE) pending_ = MarkForDeletion(handle_, true);
  }

  ~TCopy() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    if (!kept_ && !pending_) DeleteThroughHandle(handle_);
    CloseHandle(handle_);
  }

  TCopy(const TCopy&) = delete;
  TCopy& operator=(const TCopy&) = delete;

  bool IsReady() const { return handle_ != INVALID_HANDLE_VALUE && pending_; }
  HANDLE Get() const { return handle_; }

  // Whether the target's folder takes a name of `length` characters.
  bool Takes(std::size_t length) const {
    DWORD longest = 255;
    GetVolumeInformationByHandleW(handle_, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0);
    return length <= longest;
  }

  // Takes over the source's attributes and times.
  bool TakeOver(const BY_HANDLE_FILE_INFORMATION& source) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};
    basic.CreationTime = AsNumber(source.ftCreationTime);
    basic.LastAccessTime = AsNumber(source.ftLastAccessTime);
    basic.LastWriteTime = AsNumber(source.ftLastWriteTime);
    const DWORD attributes = source.dwFileAttributes & kKept;
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic) != FALSE;
  }

  // Gives the finished copy the name `target`, never replacing an entry,
  // and confirms that the name holds this copy: while it was open, another
  // program could have put a file of its own under the copy's name, and
  // that file is given its name back.
  bool GiveName(const std::string& target) {
    if (!MarkForDeletion(handle_, false)) return false;
    pending_ = false;
    if (!MoveFileExA(name_.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
    THandle named(CreateFileA(target.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION mine{};
    BY_HANDLE_FILE_INFORMATION there{};
    if (!named.IsOpen() || !Identify(handle_, mine) || !Identify(named.Get(), there)) return false;
    if (SameFile(mine, there)) return true;
    named.Close();
    MoveFileExA(target.c_str(), name_.c_str(), 0);
    return false;
  }

  void Keep() { kept_ = true; }

 private:
  static LARGE_INTEGER AsNumber(const FILETIME& time) {
    LARGE_INTEGER number{};
    number.LowPart = time.dwLowDateTime;
    number.HighPart = static_cast<LONG>(time.dwHighDateTime);
    return number;
  }

  std::string name_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool pending_ = false;  // marked for deletion: closing the handle removes it
  bool kept_ = false;
};

// Copies the whole of `from`, which holds `size` bytes, to `to`.
bool CopyData(HANDLE from, HANDLE to, std::uint64_t size) {
  alignas(4096) static char buffer[1 << 20];
  std::uint64_t copied = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return copied == size;
    DWORD put = 0;
    if (!WriteFile(to, buffer, got, &put, nullptr) || put != got) return false;
    copied += got;
  }
}

bool MoveAcrossVolumes(const char* source, const char* target) {
  TPlace place;
  if (!PlaceTarget(target, place)) return false;

  // Shared for reading only: refused while another program has the file
  // open for writing, and while it is held no program can open it for
  // writing, rename it or delete it.
  THandle from(CreateFileA(source, GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION original{};
  if (!from.IsOpen() || !Identify(from.Get(), original) || !IsPlainFile(original.dwFileAttributes)) return false;
  if (!NameIsFree(place.Path)) return false;

  const std::string folder = place.Path.substr(0, place.NameStart);
  RemoveLeftoverCopies(folder);
  TCopy copy(folder);
  if (!copy.IsReady() || !copy.Takes(place.NameLength)) return false;
  const std::uint64_t size = (static_cast<std::uint64_t>(original.nFileSizeHigh) << 32) | original.nFileSizeLow;
  if (!CopyData(from.Get(), copy.Get(), size) || !copy.TakeOver(original) || !FlushFileBuffers(copy.Get())) {
    return false;
  }
  if (!copy.GiveName(place.Path)) return false;
  // Exactly the file that was copied goes, whatever its name is by now.
  if (!DeleteThroughHandle(from.Get())) return false;
  copy.Keep();
  return true;
}

}  // namespace

bool MoveWithoutReplacing(const char* source, const char* target) {
  // Without MOVEFILE_COPY_ALLOWED: a move to another volume would otherwise
  // copy into the new name itself, and a copy cut off would stay there.
  if (MoveFileExA(source, target, 0)) return true;
  if (GetLastError() != ERROR_NOT_SAME_DEVICE) return false;
  return MoveAcrossVolumes(source, target);
}

}  // namespace karsvren::platform
