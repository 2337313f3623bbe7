// The move over Windows' file system, against real volumes: across two of them a file arrives
// whole or not at all, never over an existing name, and the source goes only
// when no other program writes it. Under wine the second volume is the unix
// file system of /dev/shm (drive Z: maps the unix root), the first the one
// that holds wine's drive C:.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "move/move.h"
#include "move/private_names.h"
#include "platform/file_system.h"
#include "win32_test_files.h"

namespace karsvren {
namespace {

using testing::Exists;
using testing::Names;
using testing::ReadWhole;
using testing::RemoveTree;
using testing::WriteWhole;

std::string MakeFolder(const std::string& base) { return testing::MakeWin32Folder(base, "move"); }

// A source folder on one volume and a target folder on another.
class MoveAcrossVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    char temporary[MAX_PATH + 1];
    GetTempPathA(sizeof temporary, temporary);
    from_ = MakeFolder("Z:\\dev\\shm\\");
    to_ = MakeFolder(temporary);
    if (from_.empty() || to_.empty()) GTEST_SKIP() << "needs wine's Z:\\dev\\shm and a temporary folder";
    source_ = from_ + "track.wav";
    target_ = to_ + "A - B - c.wav";
    WriteWhole(source_, content_);
    // The two must be on two volumes: a plain rename is refused.
    if (MoveFileExA(source_.c_str(), (to_ + "probe").c_str(), 0) || GetLastError() != ERROR_NOT_SAME_DEVICE) {
      GTEST_SKIP() << "Z:\\dev\\shm and the temporary folder are on one volume";
    }
  }

  void TearDown() override {
    if (!from_.empty()) RemoveTree(from_);
    if (!to_.empty()) RemoveTree(to_);
  }

  // The source as it was, and no trace of a copy in the target folder.
  void ExpectNotMoved(const std::set<std::string>& targetFolder = {}) {
    EXPECT_EQ(ReadWhole(source_), content_);
    EXPECT_EQ(Names(to_), targetFolder);
  }

  const std::string content_ = std::string(3 << 20, 'a') + "end";
  std::string from_, to_, source_, target_;
};

TEST_F(MoveAcrossVolumes, ArrivesWholeWithItsAttributesAndTimesAndLeavesNothingElse) {
  struct TCase {
    const char* Name;
    DWORD Attributes;
    std::string Content;
  };
  const std::vector<TCase> cases = {
      {"an empty file", FILE_ATTRIBUTE_ARCHIVE, ""},
      {"three megabytes and a bit", FILE_ATTRIBUTE_ARCHIVE, content_},
      {"a read-only file", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, "read only"},
  };
  for (const TCase& moved : cases) {
    SCOPED_TRACE(moved.Name);
    WriteWhole(source_, moved.Content);
    const HANDLE file = CreateFileA(source_.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME written{0x12345670, 0x01D00000};  // 2014, to the 100 ns
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
    ASSERT_TRUE(SetFileAttributesA(source_.c_str(), moved.Attributes));

    ASSERT_TRUE(MoveWithoutReplacing(NativeFileSystem(), source_, target_));
    EXPECT_FALSE(Exists(source_));
    EXPECT_EQ(Names(from_), std::set<std::string>{});
    EXPECT_EQ(Names(to_), std::set<std::string>{"A - B - c.wav"});
    EXPECT_TRUE(ReadWhole(target_) == moved.Content) << ReadWhole(target_).size() << " bytes";
    WIN32_FILE_ATTRIBUTE_DATA arrived{};
    ASSERT_TRUE(GetFileAttributesExA(target_.c_str(), GetFileExInfoStandard, &arrived));
    EXPECT_EQ(arrived.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              moved.Attributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(arrived.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);
    EXPECT_EQ(arrived.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
    SetFileAttributesA(target_.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(DeleteFileA(target_.c_str()));
  }
}

TEST_F(MoveAcrossVolumes, NeverReplacesAnExistingTarget) {
  WriteWhole(target_, "kept");
  EXPECT_FALSE(MoveWithoutReplacing(NativeFileSystem(), source_, target_));
  ExpectNotMoved({"A - B - c.wav"});
  EXPECT_EQ(ReadWhole(target_), "kept");
}

TEST_F(MoveAcrossVolumes, MovesNothingWhereTheTargetCannotBe) {
  const std::vector<std::string> targets = {
      to_ + "absent\\x.wav",             // a folder that does not exist
      to_ + std::string(300, 'n') + ".wav",  // a name longer than any volume takes
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(MoveWithoutReplacing(NativeFileSystem(), source_, target));
    ExpectNotMoved();
  }
}

TEST_F(MoveAcrossVolumes, ASourceThatIsOpenForWritingStaysUntilItIsClosed) {
  const HANDLE writer = CreateFileA(source_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(MoveWithoutReplacing(NativeFileSystem(), source_, target_));
  ExpectNotMoved();
  CloseHandle(writer);
  EXPECT_TRUE(MoveWithoutReplacing(NativeFileSystem(), source_, target_));
  EXPECT_EQ(ReadWhole(target_), content_);
}

TEST_F(MoveAcrossVolumes, AFolderIsNotCopied) {
  const std::string folder = from_ + "folder";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_FALSE(MoveWithoutReplacing(NativeFileSystem(), folder, target_));
  EXPECT_TRUE(Exists(folder));
  EXPECT_EQ(Names(to_), std::set<std::string>{});
}

// Copies that runs cut off with their system left behind go before the
// next copy is made in their folder; copies that a running program holds,
// and names that are not of the program's copies, stay.
TEST_F(MoveAcrossVolumes, RemovesOnlyTheLeftoverCopiesThatNoProgramHolds) {
  struct TEntry {
    std::string Name;
    DWORD Attributes;
    bool Held;
    bool Stays;
  };
  const std::string prefix = kCopyPrefix;
  const std::string copy = CopyNameOf("0123456789ab");
  const std::vector<TEntry> entries = {
      {copy, FILE_ATTRIBUTE_HIDDEN, false, false},
      {CopyNameOf("00000000000f"), FILE_ATTRIBUTE_READONLY, false, false},  // cut off after its attributes
      {CopyNameOf("fedcba987654"), FILE_ATTRIBUTE_HIDDEN, true, true},      // a copy under way
      {copy.substr(0, copy.size() - 1), FILE_ATTRIBUTE_NORMAL, false, true},
      {copy + "0", FILE_ATTRIBUTE_NORMAL, false, true},
      // The check digits wrong.
      {prefix + "0123456789ab" + (copy.back() == '0' ? "1111" : "0000"), FILE_ATTRIBUTE_NORMAL, false, true},
      {prefix + "ABCDEF012345" + copy.substr(copy.size() - 4), FILE_ATTRIBUTE_NORMAL, false, true},
      {".karsvren-copy-Ab3dEf", FILE_ATTRIBUTE_NORMAL, false, true},
      {copy.substr(1), FILE_ATTRIBUTE_NORMAL, false, true},
  };
  std::vector<HANDLE> held;
  std::set<std::string> staying = {"A - B - c.wav"};
  for (const TEntry& entry : entries) {
    WriteWhole(to_ + entry.Name, "part of a copy");
    SetFileAttributesA((to_ + entry.Name).c_str(), entry.Attributes);
    if (entry.Stays) staying.insert(entry.Name);
    if (!entry.Held) continue;
    // As a running program holds its copy: shared for deletion only.
    held.push_back(CreateFileA((to_ + entry.Name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
  }
  const std::string folderLikeACopy = CopyNameOf("aaaaaaaaaaaa");
  ASSERT_TRUE(CreateDirectoryA((to_ + folderLikeACopy).c_str(), nullptr));
  staying.insert(folderLikeACopy);

  EXPECT_TRUE(MoveWithoutReplacing(NativeFileSystem(), source_, target_));
  for (const HANDLE handle : held) CloseHandle(handle);
  EXPECT_EQ(Names(to_), staying);
  EXPECT_EQ(ReadWhole(target_), content_);
}

}  // namespace
}  // namespace karsvren
