// The Windows file system of the move, call by call, on real files in a
// folder of its own: what each call comes to, and that what it holds, hides
// or removes is exactly the file it was given. Under wine the temporary
// folder is on wine's drive C:, and Z:\dev\shm is a unix mount that reports
// no volume serial number and answers no volume queries.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "move/file_identity.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "win32_test_files.h"

// The program's import table entry for WriteFile, through which every call
// of the program and its tests goes.
extern "C" decltype(&WriteFile) __imp_WriteFile;

namespace karsvren {
namespace {

using testing::Exists;
using testing::Names;
using testing::ReadWhole;
using testing::RemoveTree;
using testing::WriteWhole;

std::string MakeFolder(const std::string& base) { return testing::MakeWin32Folder(base, "files"); }

DWORD AttributesOf(const std::string& name) { return GetFileAttributesA(name.c_str()); }

// A folder of the test's own in the temporary folder, and one on a second
// volume where there is one (wine's Z:\dev\shm).
class Win32FileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    char temporary[MAX_PATH + 1];
    GetTempPathA(sizeof temporary, temporary);
    folder_ = MakeFolder(temporary);
    ASSERT_FALSE(folder_.empty());
    other_ = MakeFolder("Z:\\dev\\shm\\");
  }

  void TearDown() override {
    if (!folder_.empty()) RemoveTree(folder_);
    if (!other_.empty()) RemoveTree(other_);
  }

  // The second volume: empty where there is none, or where a rename from the
  // temporary folder reaches it all the same.
  std::string OtherVolume() {
    if (other_.empty()) return "";
    WriteWhole(folder_ + "probe", "p");
    const bool renamed = MoveFileExA((folder_ + "probe").c_str(), (other_ + "probe").c_str(), 0);
    const bool otherVolume = !renamed && GetLastError() == ERROR_NOT_SAME_DEVICE;
    DeleteFileA(((renamed ? other_ : folder_) + "probe").c_str());
    return otherVolume ? other_ : "";
  }

  IFileSystem& files_ = NativeFileSystem();
  std::string folder_, other_;
};

TEST_F(Win32FileSystem, FolderPartIsUpToTheLastSeparatorOrADrive) {
  const struct {
    const char* Name;
    std::size_t Length;
  } cases[] = {
      {"track.wav", 0},    {"music\\track.wav", 6}, {"music/track.wav", 6}, {"a\\b/c", 4},
      {"C:track.wav", 2},  {"C:\\track.wav", 3},    {"music\\", 6},         {"\\\\server\\share\\t", 15},
      {"1:track.wav", 0},
  };
  for (const auto& name : cases) EXPECT_EQ(files_.FolderPartLength(name.Name), name.Length) << name.Name;
}

// In a code page of two-byte characters (932, 936, 950) the second byte of
// a character may have the value of "\\": it separates nothing.
TEST_F(Win32FileSystem, FolderPartEndsAtNoHalfOfACharacter) {
  std::string character;
  for (unsigned lead = 0x81; lead <= 0xFE && character.empty(); ++lead) {
    const char pair[] = {static_cast<char>(lead), '\\'};
    wchar_t unit = 0;
    if (IsDBCSLeadByte(static_cast<BYTE>(lead)) &&
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pair, 2, &unit, 1) == 1) {
      character.assign(pair, 2);
    }
  }
  if (character.empty()) GTEST_SKIP() << "code page " << GetACP() << " has no character whose second byte is \\";
  const struct {
    std::string Name;
    std::size_t Length;
  } cases[] = {
      {character + ".wav", 0},
      {"music\\" + character + ".wav", 6},
      {"music\\" + character + "\\" + character + ".wav", 9},
      {"C:" + character + ".wav", 2},
  };
  for (const auto& name : cases) EXPECT_EQ(files_.FolderPartLength(name.Name), name.Length) << name.Name;
}

TEST_F(Win32FileSystem, RenameNoReplaceRefusesAnExistingNameAndTellsWhy) {
  WriteWhole(folder_ + "source", "source");
  WriteWhole(folder_ + "taken", "taken");
  const struct {
    const char* Why;
    std::string From, To;
    TOutcome Outcome;
  } cases[] = {
      {"a name that is taken", folder_ + "source", folder_ + "taken", TOutcome::Exists},
      {"a source that is missing", folder_ + "absent", folder_ + "free", TOutcome::Missing},
      {"a folder that is missing", folder_ + "source", folder_ + "absent\\free", TOutcome::Missing},
  };
  for (const auto& rename : cases) {
    EXPECT_EQ(files_.RenameNoReplace(rename.From, rename.To), rename.Outcome) << rename.Why;
    EXPECT_EQ(ReadWhole(folder_ + "source"), "source");
    EXPECT_EQ(ReadWhole(folder_ + "taken"), "taken");
  }
  EXPECT_EQ(files_.RenameNoReplace(folder_ + "source", folder_ + "free"), TOutcome::Done);
  EXPECT_EQ(Names(folder_), (std::set<std::string>{"free", "taken"}));
  EXPECT_EQ(ReadWhole(folder_ + "free"), "source");
}

TEST_F(Win32FileSystem, RenameNoReplaceToAnotherVolumeIsOtherDevice) {
  const std::string other = OtherVolume();
  if (other.empty()) GTEST_SKIP() << "needs a second volume (wine's Z:\\dev\\shm)";
  WriteWhole(folder_ + "source", "source");
  EXPECT_EQ(files_.RenameNoReplace(folder_ + "source", other + "target"), TOutcome::OtherDevice);
  EXPECT_EQ(ReadWhole(folder_ + "source"), "source");
  EXPECT_EQ(Names(other), std::set<std::string>{});
}

TEST_F(Win32FileSystem, LookTellsMissingNamesKindsAndOneFileFromAnother) {
  WriteWhole(folder_ + "one", "12345");
  WriteWhole(folder_ + "two", "12345");
  ASSERT_TRUE(CreateDirectoryA((folder_ + "folder").c_str(), nullptr));
  TEntry entry;
  EXPECT_EQ(files_.Look(folder_ + "absent", entry), TOutcome::Missing);
  EXPECT_EQ(files_.Look(folder_ + "absent\\one", entry), TOutcome::Missing);

  TEntry one, again, two, folder;
  ASSERT_EQ(files_.Look(folder_ + "one", one), TOutcome::Done);
  ASSERT_EQ(files_.Look(folder_ + "one", again), TOutcome::Done);
  ASSERT_EQ(files_.Look(folder_ + "two", two), TOutcome::Done);
  ASSERT_EQ(files_.Look(folder_ + "folder", folder), TOutcome::Done);
  EXPECT_EQ(one.Kind, TEntry::TKind::Regular);
  EXPECT_EQ(one.Size, 5);
  EXPECT_EQ(one.Links, 1u);
  EXPECT_NE(one.Modified, 0);
  EXPECT_EQ(folder.Kind, TEntry::TKind::Directory);
  EXPECT_TRUE(SameFile(one, again));
  EXPECT_FALSE(SameFile(one, two));

  // Renamed, the file is still the same file.
  ASSERT_EQ(files_.RenameNoReplace(folder_ + "one", folder_ + "renamed"), TOutcome::Done);
  ASSERT_EQ(files_.Look(folder_ + "renamed", again), TOutcome::Done);
  EXPECT_TRUE(SameFile(one, again));
}

// Where a volume reports no serial number, its files are still told from
// files of other volumes, and a look by name agrees with a look by handle.
TEST_F(Win32FileSystem, FilesOnTwoVolumesAreNeverTheSameFile) {
  const std::string other = OtherVolume();
  if (other.empty()) GTEST_SKIP() << "needs a second volume (wine's Z:\\dev\\shm)";
  WriteWhole(folder_ + "file", "here");
  WriteWhole(other + "file", "there");
  TEntry here, there, again;
  ASSERT_EQ(files_.Look(folder_ + "file", here), TOutcome::Done);
  ASSERT_EQ(files_.Look(other + "file", there), TOutcome::Done);
  EXPECT_NE(here.Device, there.Device);
  TFile open = kNoFile;
  ASSERT_EQ(files_.OpenSource(other + "file", open), TOutcome::Done);
  EXPECT_EQ(files_.LookAt(open, again), TOutcome::Done);
  files_.Close(open);
  EXPECT_TRUE(SameFile(there, again));
}

// Wine numbers the files of its unix mounts with no serial number, and the
// root folders of two mounts alike: they are still two files, while a
// mount's root and a file in it are on one volume.
TEST_F(Win32FileSystem, MountsWithoutSerialNumbersAreToldApart) {
  if (other_.empty()) GTEST_SKIP() << "needs wine's Z:\\dev\\shm";
  TEntry shm, pts, file;
  if (files_.Look("Z:\\dev\\shm\\", shm) != TOutcome::Done || files_.Look("Z:\\dev\\pts\\", pts) != TOutcome::Done ||
      shm.Index != pts.Index) {
    GTEST_SKIP() << "needs the roots of Z:\\dev\\shm and Z:\\dev\\pts numbered alike";
  }
  EXPECT_FALSE(SameFile(shm, pts));
  WriteWhole(other_ + "file", "on tmpfs");
  ASSERT_EQ(files_.Look(other_ + "file", file), TOutcome::Done);
  EXPECT_EQ(file.Device, shm.Device);
}

// The copy takes the source's last access as a look found it before the
// copy: no look may make itself that access.
TEST_F(Win32FileSystem, ALookLeavesTheLastAccessAsItWas) {
  std::vector<std::string> folders = {folder_};
  if (!other_.empty()) folders.push_back(other_);
  const FILETIME accessed{0x22222220, 0x01D00000}, written{0x33333330, 0x01D10000};
  const std::int64_t accessTime = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(accessed.dwHighDateTime) << 32 | accessed.dwLowDateTime);
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    WriteWhole(folder + "looked-at", "bytes");
    const HANDLE file = CreateFileA((folder + "looked-at").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(file, nullptr, &accessed, &written));
    CloseHandle(file);
    TEntry byName, byHandle, again;
    ASSERT_EQ(files_.Look(folder + "looked-at", byName), TOutcome::Done);
    TFile source = kNoFile;
    ASSERT_EQ(files_.OpenSource(folder + "looked-at", source), TOutcome::Done);
    EXPECT_EQ(files_.LookAt(source, byHandle), TOutcome::Done);
    EXPECT_EQ(files_.LookAt(source, again), TOutcome::Done);
    files_.Close(source);
    EXPECT_EQ(byName.Accessed, accessTime);
    EXPECT_EQ(byHandle.Accessed, accessTime);
    EXPECT_EQ(again.Accessed, accessTime);
  }
}

// The move moves the source aside through its handle and removes it there:
// a file that another program puts under the source's old name meanwhile
// is not the one removed.
TEST_F(Win32FileSystem, TheHeldSourceIsRenamedAndRemovedThroughItsHandleAndNothingElse) {
  struct TCase {
    const char* Name;
    DWORD Attributes;
  };
  const TCase cases[] = {{"a plain file", FILE_ATTRIBUTE_ARCHIVE},
                         {"a read-only file", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY}};
  for (const TCase& source : cases) {
    SCOPED_TRACE(source.Name);
    WriteWhole(folder_ + "source", "copied");
    WriteWhole(folder_ + "taken", "taken");
    ASSERT_TRUE(SetFileAttributesA((folder_ + "source").c_str(), source.Attributes));
    TFile held = kNoFile;
    ASSERT_EQ(files_.OpenSource(folder_ + "source", held), TOutcome::Done);
    ASSERT_EQ(files_.Hold(held), TOutcome::Done);

    // Held: no other program opens it for writing, or renames it.
    const HANDLE writer = CreateFileA((folder_ + "source").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(MoveFileExA((folder_ + "source").c_str(), (folder_ + "elsewhere").c_str(), 0));
    // The move looks at it by name meanwhile.
    TEntry byName, byHandle;
    EXPECT_EQ(files_.Look(folder_ + "source", byName), TOutcome::Done);
    EXPECT_EQ(files_.LookAt(held, byHandle), TOutcome::Done);
    EXPECT_TRUE(SameFile(byName, byHandle));

    EXPECT_EQ(files_.RenameHeld(held, folder_ + "source", folder_ + "taken"), TOutcome::Exists);
    EXPECT_EQ(files_.RenameHeld(held, folder_ + "source", folder_ + "absent\\aside"), TOutcome::Missing);
    ASSERT_EQ(files_.RenameHeld(held, folder_ + "source", folder_ + "aside"), TOutcome::Done);
    WriteWhole(folder_ + "source", "another program's");
    ASSERT_EQ(files_.RemoveHeld(held, folder_ + "aside"), TOutcome::Done);
    files_.Close(held);
    EXPECT_EQ(Names(folder_), (std::set<std::string>{"source", "taken"}));
    EXPECT_EQ(ReadWhole(folder_ + "source"), "another program's");
    DeleteFileA((folder_ + "source").c_str());
    DeleteFileA((folder_ + "taken").c_str());
  }
}

TEST_F(Win32FileSystem, OpenSourceRefusesAFileThatIsWrittenAndTellsAMissingOne) {
  TFile held = kNoFile;
  EXPECT_EQ(files_.OpenSource(folder_ + "absent", held), TOutcome::Missing);
  WriteWhole(folder_ + "source", "being written");
  const HANDLE writer = CreateFileA((folder_ + "source").c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(files_.OpenSource(folder_ + "source", held), TOutcome::Failed);
  CloseHandle(writer);
}

// A run's copy is refused as a leftover for as long as the run has it open,
// whether or not it is marked to go on close; once closed unmarked, it is a
// leftover.
TEST_F(Win32FileSystem, ACopyThatIsOpenIsNoLeftover) {
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "marked to go on close" : "not marked");
    const std::string name = folder_ + ".karsvren-copy-0123456789abcdef";
    TFile copy = kNoFile;
    ASSERT_EQ(files_.CreateNew(name, copy), TOutcome::Done);
    TFile again = kNoFile;
    EXPECT_EQ(files_.CreateNew(name, again), TOutcome::Exists);
    if (hidden) { ASSERT_EQ(files_.RemoveOnClose(copy), TOutcome::Done); }
    TFile leftover = kNoFile;
    EXPECT_EQ(files_.OpenLeftover(name, leftover), TOutcome::Failed);
    // Another program may not read it either.
    EXPECT_EQ(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    files_.Close(copy);
    if (hidden) {
      EXPECT_EQ(files_.OpenLeftover(name, leftover), TOutcome::Missing);
      continue;
    }
    ASSERT_EQ(files_.OpenLeftover(name, leftover), TOutcome::Done);
    TEntry found;
    EXPECT_EQ(files_.LookAt(leftover, found), TOutcome::Done);
    EXPECT_EQ(found.Kind, TEntry::TKind::Regular);
    EXPECT_EQ(files_.RemoveHeld(leftover, name), TOutcome::Done);
    files_.Close(leftover);
    EXPECT_EQ(Names(folder_), std::set<std::string>{});
  }
}

// A copy marked by RemoveOnClose goes with its handle unless KeepOnClose
// lifts the mark; one that KeepOnClose lifted is named by name and stays.
// Hide and Show leave the mark as it is.
TEST_F(Win32FileSystem, ACopyMarkedToGoOnCloseGoesWithItsHandleUnlessKept) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "kept" : "never kept");
    const std::string name = folder_ + "copy";
    TFile copy = kNoFile;
    ASSERT_EQ(files_.CreateNew(name, copy), TOutcome::Done);
    EXPECT_NE(AttributesOf(name) & FILE_ATTRIBUTE_HIDDEN, 0u);
    ASSERT_EQ(files_.Hide(copy), TOutcome::Done);
    ASSERT_EQ(files_.RemoveOnClose(copy), TOutcome::Done);
    ASSERT_EQ(files_.Show(copy), TOutcome::Done);
    if (shown) {
      ASSERT_EQ(files_.KeepOnClose(copy), TOutcome::Done);
      EXPECT_EQ(files_.RenameNoReplace(name, folder_ + "named"), TOutcome::Done);
    }
    files_.Close(copy);
    EXPECT_EQ(Names(folder_), shown ? std::set<std::string>{"named"} : std::set<std::string>{});
    DeleteFileA((folder_ + "named").c_str());
  }
}

// A copy as the move makes one: hidden, the bytes, the attributes of a
// read-only source, synced, shown and named by name.
TEST_F(Win32FileSystem, AReadOnlyCopyIsShownAndNamed) {
  const std::string content(3 << 20, 'x');
  WriteWhole(folder_ + "source", content);
  ASSERT_TRUE(SetFileAttributesA((folder_ + "source").c_str(), FILE_ATTRIBUTE_READONLY));
  TFile source = kNoFile, copy = kNoFile;
  ASSERT_EQ(files_.OpenSource(folder_ + "source", source), TOutcome::Done);
  ASSERT_EQ(files_.CreateNew(folder_ + "copy", copy), TOutcome::Done);
  ASSERT_EQ(files_.Hide(copy), TOutcome::Done);
  ASSERT_EQ(files_.RemoveOnClose(copy), TOutcome::Done);
  TEntry entry;
  ASSERT_EQ(files_.LookAt(source, entry), TOutcome::Done);
  EXPECT_EQ(files_.CopyData(source, copy, entry.Size, files_.FreeBytes(folder_), false, [] { return true; }),
            TOutcome::Done);
  EXPECT_EQ(files_.CopyAttributes(source, copy, entry), TOutcome::Done);
  EXPECT_EQ(files_.Sync(copy), TOutcome::Done);
  EXPECT_EQ(files_.Show(copy), TOutcome::Done);
  EXPECT_EQ(files_.KeepOnClose(copy), TOutcome::Done);
  EXPECT_EQ(files_.RenameNoReplace(folder_ + "copy", folder_ + "target"), TOutcome::Done);
  files_.Close(copy);
  files_.Close(source);
  EXPECT_EQ(Names(folder_), (std::set<std::string>{"source", "target"}));
  EXPECT_EQ(AttributesOf(folder_ + "target") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            DWORD{FILE_ATTRIBUTE_READONLY});
  EXPECT_TRUE(ReadWhole(folder_ + "target") == content);
}

// CopyData copies exactly `size` bytes, or fails; it writes nothing where
// they would not fit, and stops where the run may not go on.
TEST_F(Win32FileSystem, CopyDataCopiesTheWholeSourceOrFails) {
  const std::string content = std::string(5 << 20, 'a') + "end";
  const auto size = static_cast<std::int64_t>(content.size());
  WriteWhole(folder_ + "source", content);
  const struct {
    const char* Why;
    std::int64_t Size, FreeBytes;
    bool MayGoOn;
    TOutcome Outcome;
    std::int64_t Written;  // -1: any
  } cases[] = {
      {"the whole source", size, -1, true, TOutcome::Done, size},
      {"room enough", size, 2 * size, true, TOutcome::Done, size},
      {"no room", size, size, true, TOutcome::Failed, 0},
      {"a source longer than looked at", size - 1, -1, true, TOutcome::Failed, -1},
      {"a source shorter than looked at", size + 1, -1, true, TOutcome::Failed, -1},
      {"a run that may not go on", size, -1, false, TOutcome::Failed, -1},
  };
  for (const auto& copied : cases) {
    SCOPED_TRACE(copied.Why);
    TFile source = kNoFile, copy = kNoFile;
    ASSERT_EQ(files_.OpenSource(folder_ + "source", source), TOutcome::Done);
    ASSERT_EQ(files_.CreateNew(folder_ + "copy", copy), TOutcome::Done);
    const bool mayGoOn = copied.MayGoOn;
    EXPECT_EQ(files_.CopyData(source, copy, copied.Size, copied.FreeBytes, true, [mayGoOn] { return mayGoOn; }),
              copied.Outcome);
    files_.Close(copy);
    files_.Close(source);
    if (copied.Written == size) { EXPECT_TRUE(ReadWhole(folder_ + "copy") == content); }
    if (copied.Written == 0) { EXPECT_EQ(ReadWhole(folder_ + "copy"), ""); }
    ASSERT_TRUE(SetFileAttributesA((folder_ + "copy").c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(DeleteFileA((folder_ + "copy").c_str()));
  }
}

// WriteFile swapped, in the program's import table, for one that takes
// fewer bytes than it is given, as a pipe or a redirector may.
class TShortWrites {
 public:
  // Each write takes at most `most` bytes; the write numbered `noneAt`
  // (from 1; 0: none) takes none and reports success.
  TShortWrites(DWORD most, int noneAt) {
    most_ = most;
    noneAt_ = noneAt;
    calls_ = 0;
    real_ = __imp_WriteFile;
    Swap(&Short);
  }
  ~TShortWrites() { Swap(real_); }
  TShortWrites(const TShortWrites&) = delete;
  TShortWrites& operator=(const TShortWrites&) = delete;

  static int Calls() { return calls_; }

 private:
  static BOOL WINAPI Short(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    if (++calls_ == noneAt_) {
      *written = 0;
      return TRUE;
    }
    return real_(file, bytes, count < most_ ? count : most_, written, overlapped);
  }

  static void Swap(decltype(&WriteFile) function) {
    DWORD was = 0;
    VirtualProtect(&__imp_WriteFile, sizeof __imp_WriteFile, PAGE_READWRITE, &was);
    __imp_WriteFile = function;
    VirtualProtect(&__imp_WriteFile, sizeof __imp_WriteFile, was, &was);
  }

  static inline decltype(&WriteFile) real_ = nullptr;
  static inline DWORD most_ = 0;
  static inline int noneAt_ = 0;
  static inline int calls_ = 0;
};

TEST_F(Win32FileSystem, ShortWritesAreWrittenOnAndAWriteOfNothingFails) {
  const std::string content = std::string(3 << 20, 'a') + "end";
  const auto size = static_cast<std::int64_t>(content.size());
  WriteWhole(folder_ + "source", content);
  const struct {
    const char* Why;
    DWORD Most;
    int NoneAt;
    TOutcome Outcome;
  } cases[] = {
      {"writes of 4000 bytes at most", 4000, 0, TOutcome::Done},
      {"one write of 100 bytes and one of nothing", 100, 3, TOutcome::Failed},
  };
  for (const auto& writes : cases) {
    SCOPED_TRACE(writes.Why);
    TFile source = kNoFile, copy = kNoFile;
    ASSERT_EQ(files_.OpenSource(folder_ + "source", source), TOutcome::Done);
    ASSERT_EQ(files_.CreateNew(folder_ + "copy", copy), TOutcome::Done);
    TOutcome outcome = TOutcome::Failed;
    int calls = 0;
    {
      const TShortWrites shortWrites(writes.Most, writes.NoneAt);
      outcome = files_.CopyData(source, copy, size, -1, false, [] { return true; });
      calls = TShortWrites::Calls();
    }
    files_.Close(copy);
    files_.Close(source);
    EXPECT_EQ(outcome, writes.Outcome);
    EXPECT_GE(calls, writes.NoneAt);
    if (writes.Outcome == TOutcome::Done) { EXPECT_TRUE(ReadWhole(folder_ + "copy") == content); }
    ASSERT_TRUE(DeleteFileA((folder_ + "copy").c_str()));
  }
}

// The platform's Write promises all bytes or a failure.
TEST_F(Win32FileSystem, ThePlatformsWriteWritesOnAfterAShortWrite) {
  const std::string content = std::string(100000, 'w') + "end";
  const struct {
    const char* Why;
    int NoneAt;
    bool Written;
  } cases[] = {{"writes of 700 bytes at most", 0, true}, {"a write of nothing", 5, false}};
  for (const auto& writes : cases) {
    SCOPED_TRACE(writes.Why);
    const HANDLE file = CreateFileA((folder_ + "written").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::int32_t error = 0;
    {
      const TShortWrites shortWrites(700, writes.NoneAt);
      error = NativePlatform().Write(reinterpret_cast<Handle>(file), content.data(), content.size());
    }
    CloseHandle(file);
    if (writes.Written) {
      EXPECT_EQ(error, 0);
      EXPECT_TRUE(ReadWhole(folder_ + "written") == content);
    } else {
      EXPECT_NE(error, 0);
    }
  }
}

TEST_F(Win32FileSystem, CopyAttributesKeepsTheSourcesAttributesAndTimes) {
  const DWORD cases[] = {
      FILE_ATTRIBUTE_ARCHIVE,
      FILE_ATTRIBUTE_READONLY,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
  };
  for (const DWORD attributes : cases) {
    SCOPED_TRACE(attributes);
    WriteWhole(folder_ + "source", "attributes");
    const HANDLE file =
        CreateFileA((folder_ + "source").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME created{0x11111110, 0x01C00000}, accessed{0x22222220, 0x01D00000}, written{0x33333330, 0x01D10000};
    ASSERT_TRUE(SetFileTime(file, &created, &accessed, &written));
    CloseHandle(file);
    ASSERT_TRUE(SetFileAttributesA((folder_ + "source").c_str(), attributes));

    TFile source = kNoFile, copy = kNoFile;
    ASSERT_EQ(files_.OpenSource(folder_ + "source", source), TOutcome::Done);
    ASSERT_EQ(files_.CreateNew(folder_ + "copy", copy), TOutcome::Done);
    TEntry entry;
    ASSERT_EQ(files_.LookAt(source, entry), TOutcome::Done);
    ASSERT_EQ(files_.CopyData(source, copy, entry.Size, -1, false, [] { return true; }), TOutcome::Done);
    EXPECT_EQ(files_.CopyAttributes(source, copy, entry), TOutcome::Done);
    files_.Close(copy);
    files_.Close(source);

    // Compared with the source as its file system keeps it: wine, for one,
    // keeps no creation time and adds the archive attribute to every file.
    WIN32_FILE_ATTRIBUTE_DATA kept{}, copied{};
    ASSERT_TRUE(GetFileAttributesExA((folder_ + "source").c_str(), GetFileExInfoStandard, &kept));
    ASSERT_TRUE(GetFileAttributesExA((folder_ + "copy").c_str(), GetFileExInfoStandard, &copied));
    constexpr DWORD kAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    constexpr DWORD kKeptEverywhere = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    EXPECT_EQ(kept.dwFileAttributes & attributes & kKeptEverywhere, attributes & kKeptEverywhere);
    EXPECT_EQ(copied.dwFileAttributes & kAttributes, kept.dwFileAttributes & kAttributes);
    const auto same = [](const FILETIME& one, const FILETIME& other) {
      return one.dwLowDateTime == other.dwLowDateTime && one.dwHighDateTime == other.dwHighDateTime;
    };
    EXPECT_TRUE(same(copied.ftLastWriteTime, written));
    EXPECT_TRUE(same(copied.ftLastAccessTime, accessed));
    EXPECT_TRUE(same(copied.ftCreationTime, kept.ftCreationTime));
    for (const char* name : {"source", "copy"}) {
      SetFileAttributesA((folder_ + name).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA((folder_ + name).c_str());
    }
  }
}

// A source on a volume that keeps no named streams (every volume of wine's)
// has none to copy: its attributes are copied all the same, into a hidden
// copy on another volume, as the move makes it.
TEST_F(Win32FileSystem, CopyAttributesFromAVolumeWithoutNamedStreams) {
  const std::string other = OtherVolume();
  if (other.empty()) GTEST_SKIP() << "needs a second volume (wine's Z:\\dev\\shm)";
  WriteWhole(other + "source", "from another volume");
  TFile source = kNoFile, copy = kNoFile;
  ASSERT_EQ(files_.OpenSource(other + "source", source), TOutcome::Done);
  ASSERT_EQ(files_.CreateNew(folder_ + "copy", copy), TOutcome::Done);
  ASSERT_EQ(files_.Hide(copy), TOutcome::Done);
  ASSERT_EQ(files_.RemoveOnClose(copy), TOutcome::Done);
  TEntry entry;
  ASSERT_EQ(files_.LookAt(source, entry), TOutcome::Done);
  EXPECT_EQ(files_.CopyData(source, copy, entry.Size, files_.FreeBytes(folder_), false, [] { return true; }),
            TOutcome::Done);
  EXPECT_EQ(files_.CopyAttributes(source, copy, entry), TOutcome::Done);
  EXPECT_EQ(files_.Show(copy), TOutcome::Done);
  EXPECT_EQ(files_.KeepOnClose(copy), TOutcome::Done);
  files_.Close(copy);
  files_.Close(source);
  EXPECT_EQ(ReadWhole(folder_ + "copy"), "from another volume");
}

// A named stream (as the mark of a file from the internet) goes with the
// copy, the hidden copy included.
TEST_F(Win32FileSystem, CopyAttributesKeepsNamedStreams) {
  DWORD flags = 0;
  if (!GetVolumeInformationA((folder_.substr(0, 3)).c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
      (flags & FILE_NAMED_STREAMS) == 0) {
    GTEST_SKIP() << "the temporary folder's volume keeps no named streams (so wine says of all its volumes)";
  }
  WriteWhole(folder_ + "source", "bytes");
  const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\n";
  WriteWhole(folder_ + "source:Zone.Identifier", zone);
  TFile source = kNoFile, copy = kNoFile;
  ASSERT_EQ(files_.OpenSource(folder_ + "source", source), TOutcome::Done);
  ASSERT_EQ(files_.CreateNew(folder_ + "copy", copy), TOutcome::Done);
  ASSERT_EQ(files_.Hide(copy), TOutcome::Done);
  ASSERT_EQ(files_.RemoveOnClose(copy), TOutcome::Done);
  TEntry entry;
  ASSERT_EQ(files_.LookAt(source, entry), TOutcome::Done);
  ASSERT_EQ(files_.CopyData(source, copy, entry.Size, -1, false, [] { return true; }), TOutcome::Done);
  EXPECT_EQ(files_.CopyAttributes(source, copy, entry), TOutcome::Done);
  EXPECT_EQ(files_.Show(copy), TOutcome::Done);
  EXPECT_EQ(files_.KeepOnClose(copy), TOutcome::Done);
  files_.Close(copy);
  files_.Close(source);
  EXPECT_EQ(ReadWhole(folder_ + "copy"), "bytes");
  EXPECT_EQ(ReadWhole(folder_ + "copy:Zone.Identifier"), zone);
}

TEST_F(Win32FileSystem, RemoveTakesReadOnlyFilesButNoFolder) {
  WriteWhole(folder_ + "read-only", "r");
  ASSERT_TRUE(SetFileAttributesA((folder_ + "read-only").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryA((folder_ + "folder").c_str(), nullptr));
  EXPECT_EQ(files_.Remove(folder_ + "read-only"), TOutcome::Done);
  EXPECT_EQ(files_.Remove(folder_ + "absent"), TOutcome::Missing);
  EXPECT_EQ(files_.Remove(folder_ + "folder"), TOutcome::Failed);
  EXPECT_EQ(Names(folder_), std::set<std::string>{"folder"});
}

TEST_F(Win32FileSystem, ListGivesTheNamesThatBeginWithThePrefix) {
  for (const char* name : {".karsvren-copy-1", ".karsvren-copy-2", ".karsvren-old-x", "karsvren-copy-3"}) {
    WriteWhole(folder_ + name, "");
  }
  ASSERT_TRUE(CreateDirectoryA((folder_ + ".karsvren-copy-folder").c_str(), nullptr));
  std::vector<std::string> names = {"left from before"};
  ASSERT_EQ(files_.List(folder_, ".karsvren-copy-", names), TOutcome::Done);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{".karsvren-copy-1", ".karsvren-copy-2", ".karsvren-copy-folder"}));
  EXPECT_EQ(files_.List(folder_, ".nothing-", names), TOutcome::Done);
  EXPECT_EQ(names, std::vector<std::string>{});
  EXPECT_EQ(files_.List(folder_ + "absent\\", ".karsvren-copy-", names), TOutcome::Missing);
}

// On every volume, wine's unix mounts included.
TEST_F(Win32FileSystem, FactsOfAFolderAndItsFreeBytes) {
  std::vector<std::string> folders = {folder_};
  if (!other_.empty()) folders.push_back(other_);
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    TFolderFacts facts;
    ASSERT_EQ(files_.FactsOf(folder, facts), TOutcome::Done);
    EXPECT_TRUE(facts.FatNames);
    EXPECT_TRUE(facts.HiddenMark);
    EXPECT_TRUE(facts.RemovesOnClose);
    EXPECT_FALSE(facts.KeepsHoles);
    EXPECT_TRUE(facts.LongestName == 0 || facts.LongestName >= 255) << facts.LongestName;
    EXPECT_GT(files_.FreeBytes(folder), 0);
  }
  TFolderFacts facts;
  EXPECT_EQ(files_.FactsOf(folder_ + "absent\\", facts), TOutcome::Failed);
  EXPECT_EQ(files_.FreeBytes(folder_ + "absent\\"), -1);
}

TEST_F(Win32FileSystem, FreshBytesDifferFromDrawToDraw) {
  unsigned char one[16] = {}, other[16] = {};
  files_.FreshBytes(one, sizeof one);
  files_.FreshBytes(other, sizeof other);
  EXPECT_NE(std::string(one, one + sizeof one), std::string(other, other + sizeof other));
}

}  // namespace
}  // namespace karsvren
