// The file-system seam on Windows, with Windows' own calls: names are given
// to the ANSI calls as the program has them. A rename refuses an existing
// name by itself (MoveFileExA without the replacing flag, and a rename
// through an open file that does not replace), so the move needs no links.
// The share modes do the holding and locking: the source is open for
// reading by others only, so no program writes, renames or deletes it while
// the move has it; the copy is open for deletion by others only, so no
// other program reads or writes it, and a run that finds it takes it for
// no leftover. A copy under way is marked to be deleted with its handle,
// so that it goes with a run that dies.
#define _CRT_RAND_S  // rand_s, the C runtime's draw from the system's generator
#include <stdlib.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace karsvren::platform {
namespace {

HANDLE AsHandle(TFile file) { return reinterpret_cast<HANDLE>(file); }
TFile AsFile(HANDLE handle) { return reinterpret_cast<TFile>(handle); }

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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes a copy takes over from its source; the others describe how
// a file is stored (compressed, sparse, a reparse point), not the file.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The bytes of a copy are read and written in pieces of this size.
constexpr DWORD kPiece = 1 << 20;

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

TOutcome MissingOrFailed(DWORD error) { return IsMissing(error) ? TOutcome::Missing : TOutcome::Failed; }

// The outcome of a call that gave a file a new name.
TOutcome RenameOutcome(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return TOutcome::Exists;
    case ERROR_NOT_SAME_DEVICE: return TOutcome::OtherDevice;
    default: return MissingOrFailed(error);
  }
}

// The code page in which the ANSI calls read names.
UINT NameCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

// A folder part as the calls take it: "." for the current folder.
std::string SystemFolder(const std::string& folder) { return folder.empty() ? std::string(".") : folder; }

// A name as the wide calls take it, converted as the ANSI calls convert it.
bool WideName(const std::string& name, std::wstring& wide) {
  if (name.empty()) return false;
  const int units = MultiByteToWideChar(NameCodePage(), 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (units <= 0) return false;
  wide.assign(static_cast<std::size_t>(units), L'\0');
  return MultiByteToWideChar(NameCodePage(), 0, name.data(), static_cast<int>(name.size()), wide.data(), units) ==
         units;
}

// The full path of `name`, as wide characters.
bool FullWidePath(const std::string& name, std::wstring& path) {
  std::wstring wide;
  if (!WideName(name, wide)) return false;
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  path.assign(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, path.data(), nullptr);
  if (length == 0 || length >= needed) return false;
  path.resize(length);
  return true;
}

// The path of the file that `file` is open on, as it is named now.
std::wstring PathOf(HANDLE file) {
  // Some redirectors cannot normalize a path; the path as opened is as good
  // for opening the file again.
  for (const DWORD flags : {DWORD{FILE_NAME_NORMALIZED}, DWORD{FILE_NAME_OPENED}}) {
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

// The volume a file is on. Most volumes have a serial number. Where a volume
// reports none (wine's folders of some unix mounts, such as tmpfs under Z:,
// all report 0, and two such mounts may number their files alike), the
// volume is told by the path of its mount point: the same for every file of
// one volume, whichever name the file was opened by. Its hash has the top
// bit set, which no serial number of 32 bits has. Where that path cannot be
// had either, two files are compared by their indexes alone, which holds
// for the names of one folder.
std::uint64_t VolumeOf(HANDLE file, DWORD serialNumber) {
  if (serialNumber != 0) return serialNumber;
  const std::wstring path = PathOf(file);
  if (path.empty()) return 0;
  std::wstring root(path.size() + 1, L'\0');
  if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return 0;
  root.resize(root.find(L'\0'));
  // The mount point's own path has no final separator; a path within it does.
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  std::uint64_t hash = 14695981039346656037ULL;
  for (const wchar_t unit : root) hash = (hash ^ static_cast<std::uint16_t>(unit)) * 1099511628211ULL;
  return hash | 1ULL << 63;
}

// What the open file `file` is. A handle on something other than a file on
// a disk (a device, a pipe) is of kind Other, with nothing else known. Its
// type is asked only of such a handle: under wine, asking a file's type
// makes it the file's last access, and a look must leave that time as it
// was for the copy to take over.
bool EntryOf(HANDLE file, TEntry& entry) {
  entry = TEntry{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    const DWORD type = GetFileType(file);
    entry.Kind = TEntry::TKind::Other;
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
  }
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return false;
  entry.Device = VolumeOf(file, info.dwVolumeSerialNumber);
  entry.Index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  entry.Kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? TEntry::TKind::Link
               : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? TEntry::TKind::Directory
                                                                           : TEntry::TKind::Regular;
  entry.Size = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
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

// Whether two handles are open on the same file.
bool SameFile(HANDLE one, HANDLE other) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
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
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// Deletes the file that `file` is open on, under whatever name it has by
// now; it goes when its last handle is closed. The handle needs DELETE and
// FILE_WRITE_ATTRIBUTES access. A read-only file loses that attribute first
// (as a name on POSIX goes whatever the file's permissions), and gets it
// back when it cannot be deleted all the same.
bool DeleteThroughHandle(HANDLE file) {
  if (MarkForDeletion(file, true)) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return false;
  }
  if (!SetAttributes(file, info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) return false;
  if (MarkForDeletion(file, true)) return true;
  SetAttributes(file, info.dwFileAttributes);
  return false;
}

// Writes all `count` bytes at the file's position. A write may take fewer
// bytes than it was given (a pipe, a redirector): the rest is written
// again. A write that takes none is a failure, or this would never end.
bool WriteAll(HANDLE file, const char* bytes, DWORD count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(file, bytes, count, &written, nullptr) || written == 0 || written > count) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

// The room a copy of `size` bytes takes where no holes are kept, with
// some to spare for the file system's own records, as the Linux copy
// counts it: whole blocks of 4 KiB, a sixty-fourth more, and 64 blocks.
std::int64_t RoomFor(std::int64_t size) {
  constexpr std::int64_t kBlock = 4096;
  const std::int64_t room = (size + kBlock - 1) / kBlock * kBlock;
  return room + room / 64 + 64 * kBlock;
}

// Copies what remains to be read of `from` to `to`, in pieces, asking
// `mayGoOn` after each; the count of bytes in `copied`. False where a read
// or write fails, the run may not go on, or more than `limit` bytes come.
bool CopyBytes(HANDLE from, HANDLE to, std::int64_t limit, const std::function<bool()>& mayGoOn,
               std::int64_t& copied) {
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPiece]);
  if (!buffer) return false;
  copied = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer.get(), kPiece, &got, nullptr)) return false;
    if (got == 0) return true;
    copied += got;
    if (copied > limit || !WriteAll(to, buffer.get(), got)) return false;
    if (mayGoOn && !mayGoOn()) return false;
  }
}

// ---- Named streams ----------------------------------------------------------

// The named data streams of the open file `file`, each as ":name:$DATA";
// false where they cannot be known.
//
// A volume that keeps no named streams (FAT, exFAT; and under wine every
// volume, which says so, and which would take "name:stream" for a file of
// that name) gives none. Where the volume says it keeps them, the file must
// tell which it has: a failure to tell is a failure, so that no stream is
// lost unseen. Where the volume answers neither what it keeps nor which
// streams a file has, it has none to tell of. ERROR_HANDLE_EOF is a file
// without any data stream.
bool NamedStreamsOf(HANDLE file, std::vector<std::wstring>& streams) {
  streams.clear();
  DWORD volumeFlags = 0;
  const bool volumeTold = GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0);
  if (volumeTold && (volumeFlags & FILE_NAMED_STREAMS) == 0) return true;
  std::vector<std::uint64_t> buffer(512);  // 8-byte aligned, as the entries are
  for (;;) {
    const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof buffer[0]);
    if (GetFileInformationByHandleEx(file, FileStreamInfo, buffer.data(), bytes)) break;
    const DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER) {
      if (bytes >= (1u << 24)) return false;
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == ERROR_HANDLE_EOF) return true;
    return !volumeTold && (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
                           error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED);
  }
  const char* const start = reinterpret_cast<const char*>(buffer.data());
  const char* const end = start + buffer.size() * sizeof buffer[0];
  static const std::wstring kDataType = L":$DATA";
  for (const char* at = start;;) {
    if (end - at < static_cast<std::ptrdiff_t>(sizeof(FILE_STREAM_INFO))) return false;
    const auto* info = reinterpret_cast<const FILE_STREAM_INFO*>(at);
    const std::size_t nameOffset = offsetof(FILE_STREAM_INFO, StreamName);
    if (static_cast<std::size_t>(end - at) < nameOffset + info->StreamNameLength) return false;
    const std::wstring name(info->StreamName, info->StreamNameLength / sizeof(WCHAR));
    // The unnamed stream is "::$DATA", the file's bytes themselves.
    if (name.size() > 2 + kDataType.size() && name[0] == L':' &&
        name.compare(name.size() - kDataType.size(), kDataType.size(), kDataType) == 0) {
      streams.push_back(name);
    }
    if (info->NextEntryOffset == 0) return true;
    at += info->NextEntryOffset;
  }
}

// Copies the named stream `stream` of the source (at `sourcePath`) into the
// copy (at `copyPath`). Each stream is opened by its path; the handles are
// checked to be on the source and the copy themselves, so that a folder
// renamed meanwhile cannot pass another file's stream off as theirs.
bool CopyStream(HANDLE source, HANDLE copy, const std::wstring& sourcePath, const std::wstring& copyPath,
                const std::wstring& stream) {
  const THandle in(CreateFileW((sourcePath + stream).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!in.IsOpen() || !SameFile(in.Get(), source)) return false;
  const THandle out(CreateFileW((copyPath + stream).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!out.IsOpen() || !SameFile(out.Get(), copy)) return false;
  std::int64_t copied = 0;
  return CopyBytes(in.Get(), out.Get(), std::numeric_limits<std::int64_t>::max(), nullptr, copied) &&
         FlushFileBuffers(out.Get());
}

// Gives the copy the source's named streams (such as the mark of a file
// that came from the internet). A copy on a volume that keeps no named
// streams gets none, as the Linux copy leaves out the extended attributes
// that the copy's file system refuses.
bool CopyNamedStreams(HANDLE source, HANDLE copy) {
  std::vector<std::wstring> streams;
  if (!NamedStreamsOf(source, streams)) return false;
  if (streams.empty()) return true;
  DWORD copyFlags = 0;
  if (GetVolumeInformationByHandleW(copy, nullptr, 0, nullptr, nullptr, &copyFlags, nullptr, 0) &&
      (copyFlags & FILE_NAMED_STREAMS) == 0) {
    return true;
  }
  // A copy marked for deletion (hidden) may have no stream opened by path:
  // the mark is lifted while the streams are written, and set again.
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(copy, FileStandardInfo, &standard, sizeof standard)) return false;
  const bool pending = standard.DeletePending != FALSE;
  if (pending && !MarkForDeletion(copy, false)) return false;
  const std::wstring sourcePath = PathOf(source);
  const std::wstring copyPath = PathOf(copy);
  bool copied = !sourcePath.empty() && !copyPath.empty();
  for (const std::wstring& stream : streams) {
    if (!copied) break;
    copied = CopyStream(source, copy, sourcePath, copyPath, stream);
  }
  if (pending && !MarkForDeletion(copy, true)) return false;
  return copied;
}

// ---- The file system ----------------------------------------------------------

class TWin32FileSystem final : public IFileSystem {
 public:
  // The last "\" or "/", or a drive's "X:" with no separator after it. A
  // byte that follows a lead byte of the code page is the second half of a
  // character, never a separator, even where it has the value of "\".
  std::size_t FolderPartLength(const std::string& name) override {
    const UINT codePage = NameCodePage();
    std::size_t length = 0;
    for (std::size_t at = 0; at < name.size(); ++at) {
      const char byte = name[at];
      if (byte == '\\' || byte == '/') {
        length = at + 1;
      } else if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(byte)) && at + 1 < name.size()) {
        ++at;
      }
    }
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    return length == 0 && drive ? 2 : length;
  }

  // Opened for its attributes only, which no share mode refuses.
  TOutcome Look(const std::string& name, TEntry& entry) override {
    const THandle file(CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.IsOpen()) return MissingOrFailed(GetLastError());
    return EntryOf(file.Get(), entry) ? TOutcome::Done : TOutcome::Failed;
  }

  // The open track list is shared for reading only: no rename or copy of
  // it can remove it while it is open.
  bool KeptInPlace(const std::string&, const TEntry&) override { return false; }

  // Without MOVEFILE_REPLACE_EXISTING the rename refuses an existing name,
  // and without MOVEFILE_COPY_ALLOWED it refuses another volume.
  TOutcome RenameNoReplace(const std::string& from, const std::string& to) override {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return TOutcome::Done;
    return RenameOutcome(GetLastError());
  }

  // Never needed: the rename above refuses an existing name.
  TOutcome Link(const std::string&, const std::string&) override { return TOutcome::Unsupported; }
  // Never needed: every volume renames refusing an existing name, so the
  // move never falls back to a plain rename here.
  TOutcome Rename(const std::string&, const std::string&) override { return TOutcome::Failed; }

  // Through a handle of its own: a read-only file goes too, and a folder
  // (other than a link to one) is refused, as it is by name on POSIX.
  TOutcome Remove(const std::string& name) override {
    const THandle file(CreateFileA(name.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr));
    if (!file.IsOpen()) return MissingOrFailed(GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info)) return TOutcome::Failed;
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
        FILE_ATTRIBUTE_DIRECTORY) {
      return TOutcome::Failed;
    }
    return DeleteThroughHandle(file.Get()) ? TOutcome::Done : TOutcome::Failed;
  }

  // The search matches short names and wildcards too: only the names that
  // begin with `prefix` byte for byte are kept.
  TOutcome List(const std::string& folder, const std::string& prefix, std::vector<std::string>& names) override {
    names.clear();
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA((folder + prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return TOutcome::Done;
      return error == ERROR_PATH_NOT_FOUND ? TOutcome::Missing : TOutcome::Failed;
    }
    do {
      const std::string name = found.cFileName;
      if (name.compare(0, prefix.size(), prefix) == 0 && name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    return error == ERROR_NO_MORE_FILES ? TOutcome::Done : TOutcome::Failed;
  }

  // A name that RenameNoReplace gives is on the disk when the call returns
  // (MOVEFILE_WRITE_THROUGH). The renames and removals through a handle
  // move the source aside and remove it, or remove a leftover: a power cut
  // that undoes them brings back a name that loses nothing.
  TOutcome SyncFolder(const std::string&) override { return TOutcome::Done; }

  // Asked of the folder's own handle, not by the path of its volume's root:
  // wine refuses that question for the root of a unix mount (tmpfs under
  // Z:\dev\shm is "not a root"), and answers it for Z:\ with a complaint
  // of its own on the program's standard error.
  //
  // The Win32 calls refuse the FAT characters and drop trailing dots and
  // spaces on every volume, NTFS too: the FAT rules hold everywhere, and a
  // name that breaks them would otherwise be made as another name.
  // LongestName is in bytes, while volumes count UTF-16 units: each unit
  // takes at most the code page's longest character in bytes, so a longer
  // name surely does not fit; a shorter one that does not fit either is
  // refused when the copy is named.
  TOutcome FactsOf(const std::string& folder, TFolderFacts& facts) override {
    const THandle handle(CreateFileA(SystemFolder(folder).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.IsOpen()) return TOutcome::Failed;
    facts = TFolderFacts{};
    facts.FatNames = true;
    facts.KeepsHoles = false;  // the copy writes every byte
    facts.HiddenMark = true;   // the hidden attribute, on every volume
    DWORD longest = 0;
    CPINFO codePage{};
    if (GetVolumeInformationByHandleW(handle.Get(), nullptr, 0, nullptr, &longest, nullptr, nullptr, 0) &&
        GetCPInfo(NameCodePage(), &codePage)) {
      facts.LongestName = static_cast<std::size_t>(longest) * codePage.MaxCharSize;
    }
    return TOutcome::Done;
  }

  // What the runner may use there, its quota counted.
  std::int64_t FreeBytes(const std::string& folder) override {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExA(SystemFolder(folder).c_str(), &available, nullptr, nullptr)) return -1;
    constexpr auto kLargest = static_cast<ULONGLONG>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(available.QuadPart < kLargest ? available.QuadPart : kLargest);
  }

  // rand_s draws from the system's generator (RtlGenRandom) with no DLL
  // beyond the C runtime. Should it ever fail, the bytes come from the
  // clock, the process and a count: names made of them can be foreseen,
  // which costs a move at most, as every name is made refusing an existing
  // one.
  void FreshBytes(unsigned char* bytes, std::size_t count) override {
    static std::uint64_t drawn = 0;
    for (std::size_t at = 0; at < count;) {
      unsigned int value = 0;
      if (rand_s(&value) != 0) {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        const std::uint64_t mixed = (static_cast<std::uint64_t>(now.QuadPart) ^
                                     static_cast<std::uint64_t>(GetCurrentProcessId()) << 40 ^ ++drawn) *
                                    0x9E3779B97F4A7C15ULL;
        value = static_cast<unsigned int>(mixed >> 32);
      }
      for (int byte = 0; byte < 4 && at < count; ++byte) bytes[at++] = static_cast<unsigned char>(value >> 8 * byte);
    }
  }

  // Shared for reading only: refused while another program has the file
  // open for writing or deletion, and while it is open no program opens it
  // so. A link or other reparse point is opened as itself.
  TOutcome OpenSource(const std::string& name, TFile& file) override {
    const HANDLE source = CreateFileA(name.c_str(), GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (source == INVALID_HANDLE_VALUE) return MissingOrFailed(GetLastError());
    file = AsFile(source);
    return TOutcome::Done;
  }

  // The share mode holds the source from the moment it is opened.
  TOutcome Hold(TFile) override { return TOutcome::Done; }
  bool StillHeld(TFile) override { return true; }
  void Release(TFile) override {}

  // Through the handle: by name the rename would be refused, as the handle
  // shares no deletion. The new name is given as a full path.
  TOutcome RenameHeld(TFile source, const std::string&, const std::string& to) override {
    std::wstring path;
    if (!FullWidePath(to, path)) return TOutcome::Failed;
    const std::size_t nameBytes = path.size() * sizeof(WCHAR);
    const std::size_t size = sizeof(FILE_RENAME_INFO) + nameBytes;
    std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    // The name ends with a NUL, which the buffer's spare bytes hold.
    std::memcpy(reinterpret_cast<char*>(buffer.data()) + offsetof(FILE_RENAME_INFO, FileName), path.data(),
                nameBytes);
    if (SetFileInformationByHandle(AsHandle(source), FileRenameInfo, rename, static_cast<DWORD>(size))) {
      return TOutcome::Done;
    }
    return RenameOutcome(GetLastError());
  }

  TOutcome RemoveHeld(TFile file, const std::string&) override {
    return DeleteThroughHandle(AsHandle(file)) ? TOutcome::Done : TOutcome::Failed;
  }

  TOutcome LookAt(TFile file, TEntry& entry) override {
    return EntryOf(AsHandle(file), entry) ? TOutcome::Done : TOutcome::Failed;
  }

  void Close(TFile file) override { CloseHandle(AsHandle(file)); }

  TOutcome CreateUnnamed(const std::string&, TFile&) override { return TOutcome::Unsupported; }

  // Hidden from the start, and shared for deletion only: no other program
  // reads or writes it, while the move can still give it its name by name.
  TOutcome CreateNew(const std::string& name, TFile& file) override {
    const HANDLE made = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? TOutcome::Exists : TOutcome::Failed;
    }
    file = AsFile(made);
    return TOutcome::Done;
  }

  // Sharing nothing: refused while a running program has its copy open
  // (which it has from the copy's making to its end), or has it marked for
  // deletion already. That is how a copy under way is told from a leftover.
  TOutcome OpenLeftover(const std::string& name, TFile& file) override {
    const HANDLE leftover = CreateFileA(name.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (leftover == INVALID_HANDLE_VALUE) return MissingOrFailed(GetLastError());
    file = AsFile(leftover);
    return TOutcome::Done;
  }

  // The files opened above keep other programs out by their share modes.
  TOutcome Lock(TFile) override { return TOutcome::Done; }

  // Marked for deletion: the copy goes with its handle, however the run
  // ends, until Show lifts the mark. (It is hidden from its making.)
  TOutcome Hide(TFile copy) override {
    return MarkForDeletion(AsHandle(copy), true) ? TOutcome::Done : TOutcome::Unsupported;
  }

  // The mark lifted, so that the copy can be named and stays when closed.
  // Its hidden attribute gave way to the source's attributes already.
  TOutcome Show(TFile copy) override {
    return MarkForDeletion(AsHandle(copy), false) ? TOutcome::Done : TOutcome::Failed;
  }

  // Every byte is written, holes included: Windows' copy keeps no holes.
  TOutcome CopyData(TFile source, TFile copy, std::int64_t size, std::int64_t freeBytes, bool,
                    const std::function<bool()>& mayGoOn) override {
    if (size < 0 || (freeBytes >= 0 && RoomFor(size) > freeBytes)) return TOutcome::Failed;
    const HANDLE in = AsHandle(source);
    const HANDLE out = AsHandle(copy);
    const LARGE_INTEGER start{};
    if (!SetFilePointerEx(in, start, nullptr, FILE_BEGIN) || !SetFilePointerEx(out, start, nullptr, FILE_BEGIN)) {
      return TOutcome::Failed;
    }
    std::int64_t copied = 0;
    if (!CopyBytes(in, out, size, mayGoOn, copied) || copied != size) return TOutcome::Failed;
    LARGE_INTEGER length{};
    return GetFileSizeEx(out, &length) && length.QuadPart == size ? TOutcome::Done : TOutcome::Failed;
  }

  // The named streams first, as writing them changes the copy's times;
  // then the attributes, the source's time of creation, and the times of
  // last access and last write of `entry`. The copy's security comes from
  // its folder, as a new file's does.
  TOutcome CopyAttributes(TFile source, TFile copy, const TEntry& entry) override {
    const HANDLE in = AsHandle(source);
    const HANDLE out = AsHandle(copy);
    if (!CopyNamedStreams(in, out)) return TOutcome::Failed;
    FILE_BASIC_INFO from{};
    if (!GetFileInformationByHandleEx(in, FileBasicInfo, &from, sizeof from)) return TOutcome::Failed;
    FILE_BASIC_INFO to{};  // a change time of 0: the system keeps its own
    to.CreationTime = from.CreationTime;
    to.LastAccessTime.QuadPart = entry.Accessed;
    to.LastWriteTime.QuadPart = entry.Modified;
    const DWORD attributes = from.FileAttributes & kKeptAttributes;
    to.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(out, FileBasicInfo, &to, sizeof to) ? TOutcome::Done : TOutcome::Failed;
  }

  TOutcome Sync(TFile file) override {
    return FlushFileBuffers(AsHandle(file)) ? TOutcome::Done : TOutcome::Failed;
  }

  // No copy here is without a name.
  TOutcome NameUnnamed(TFile, const std::string&) override { return TOutcome::Failed; }
};

}  // namespace

IFileSystem& NativeFileSystem() {
  static TWin32FileSystem fileSystem;
  return fileSystem;
}

}  // namespace karsvren::platform
