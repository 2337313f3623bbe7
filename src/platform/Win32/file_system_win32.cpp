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

#include "platform/Win32/handles_win32.h"
#include "platform/Win32/named_streams_win32.h"
#include "platform/copy_room.h"
#include "platform/file_system.h"

namespace karsvren {
namespace {

// The attributes a copy takes over from its source; the others describe how
// a file is stored (compressed, sparse, a reparse point), not the file.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;


// The outcome of a call that gave a file a new name.
TOutcome RenameOutcome(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return TOutcome::Exists;
    case ERROR_NOT_SAME_DEVICE: return TOutcome::OtherDevice;
    default: return MissingOrFailed(error);
  }
}

// A folder part as the calls take it: "." for the current folder.
std::string SystemFolder(const std::string& folder) { return folder.empty() ? std::string(".") : folder; }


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
    return EntryOfOpenFile(file.Get(), entry) ? TOutcome::Done : TOutcome::Failed;
  }

  // The search for the first entry that the name matches, which tells no
  // file's identity: the move looks again.
  bool FindEntry(const char* name, TFoundEntry& entry) override {
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(name, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    entry.IsDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.LastWrite = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
        found.ftLastWriteTime.dwLowDateTime);
    entry.Looked = false;
    return true;
  }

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
    facts.RemovesOnClose = true;
    // A folder's entries are the system's own affair (SyncFolder leaves
    // them to it): nothing is asked of the run after its renames.
    facts.RenamesInPieces = false;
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
    return EntryOfOpenFile(AsHandle(file), entry) ? TOutcome::Done : TOutcome::Failed;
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

  // A copy is hidden from its making (CreateNew): nothing is left to do.
  TOutcome Hide(TFile) override { return TOutcome::Done; }

  // Its hidden attribute gave way to the source's attributes in
  // CopyAttributes: nothing is left to undo.
  TOutcome Show(TFile) override { return TOutcome::Done; }

  // Marked for deletion: the copy goes with its handle, however the run
  // ends, until KeepOnClose lifts the mark.
  TOutcome RemoveOnClose(TFile copy) override {
    return MarkForDeletion(AsHandle(copy), true) ? TOutcome::Done : TOutcome::Unsupported;
  }

  // The mark lifted, so that the copy can be named and stays when closed.
  TOutcome KeepOnClose(TFile copy) override {
    return MarkForDeletion(AsHandle(copy), false) ? TOutcome::Done : TOutcome::Failed;
  }

  // Every byte is written, holes included: Windows' copy keeps no holes.
  TOutcome CopyData(TFile source, TFile copy, std::int64_t size, std::int64_t freeBytes, bool,
                    const std::function<bool()>& mayGoOn) override {
    if (size < 0 || (freeBytes >= 0 && RoomWithRecords(InWholeBlocks(size)) > freeBytes)) return TOutcome::Failed;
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

}  // namespace karsvren
