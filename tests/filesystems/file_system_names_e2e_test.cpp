// New names as the file system of the test folders takes them: a name that
// it cannot hold (vfat: ':', '"', '*', '?', '<', '>', '|', control bytes,
// more than 255 UTF-16 units) leaves the file where it is, and no byte is
// copied for it from another file system; a name that it can hold is given.
// Where it folds case (vfat, ext4 with casefold), a new name that differs
// from the old one only in case is given, as Windows gives it, and a file
// that another case of the new name holds is never replaced. A copy under
// way on vfat carries FAT's hidden attribute, so that a killed run's copy
// shows on Windows and macOS no more than on Linux.
// A record that names the open list in another case leaves it where it is.
// tests/filesystems/in-virtual-machine runs these on vfat and casefold ext4;
// filesystem.posix.case-on-exfat some of them on exFAT through exfat-fuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../e2e/album.h"
#include "../e2e/folder.h"
#include "../e2e/program_runner.h"
#include "../e2e/syscall_injection.h"
#include "../e2e/target_platform.h"

namespace karsvren::e2e {
namespace {


// Whether the file system of the test folders holds a file of this name,
// found by making one.
bool FileSystemTakes(const std::string& name) {
  const TFolder probe;
  const int fd = open((probe.Path() / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

class FileSystemNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TargetIsPosix()) GTEST_SKIP() << "the native program's move; the Windows one checks names itself";
  }
};

TEST_F(FileSystemNames, ANameTheFileSystemCannotHoldLeavesTheFileAndNoByteIsCopied) {
  std::string manyUnits;  // 130 "é": 260 bytes, 130 UTF-16 units
  for (int letter = 0; letter < 130; ++letter) manyUnits += "\xC3\xA9";
  const struct {
    const char* What;
    std::string NamePart1;
  } rows[] = {
      {"a colon", "Nordlys: Live"},
      {"a double quote", "Nordlys \"Live\""},
      {"an asterisk", "Nordlys*"},
      {"a question mark", "Nordlys?"},
      {"a less-than sign", "Nordlys <Live"},
      {"a greater-than sign", "Nordlys> Live"},
      {"a vertical bar", "Nordlys | Live"},
      {"a control byte", "Nordlys\x01Live"},
      {"a tab", "Nordlys\tLive"},
      {"more than 255 UTF-16 units", std::string(252, 'n')},
      // vfat takes it (its limit counts UTF-16 units, not bytes); ext4 does not.
      {"130 UTF-16 units in 260 bytes", manyUnits},
  };
  const std::string track(256 << 10, 't');
  const bool strace = TargetIsPosix() && !Target().Emulated && !StraceUnusable();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    const std::string newName = row.NamePart1 + " - B - c";
    const bool takes = FileSystemTakes(newName + ".wav");
    for (const bool across : {false, true}) {
      SCOPED_TRACE(across ? "from another file system" : "in one file system");
      TFolder folder;
      TOtherFolder other(folder);
      if (across && other.Path().empty()) {
        std::cout << "SKIPPED: " << row.What << " from another file system: " << other.WhyNot() << "\n";
        continue;
      }
      const std::string source = across ? (other.Path() / "s.wav").string() : "s.wav";
      const std::vector<TRecord> records = {{source, row.NamePart1, "B", "[c]", newName}};
      folder.Write("KARSV.txt", ListOf(records));
      if (across) {
        other.Write("s.wav", track);
      } else {
        folder.Write("s.wav", track);
      }
      std::map<std::string, int> counts;
      TRunResult result;
      if (strace && across && !takes) {
        counts = SystemCallCounts({.Folder = folder.Path()});
        EXPECT_EQ(counts["copy_file_range"] + counts["sendfile"] + counts["splice"], 0)
            << "bytes were copied for a name that the folder cannot hold";
        // The run again without strace, for its output.
        result = RunProgram({.Folder = folder.Path()});
      } else {
        result = RunProgram({.Folder = folder.Path()});
      }
      EXPECT_EQ(result.Stdout, OutputOf(records));
      EXPECT_EQ(result.Stderr, "");
      EXPECT_EQ(result.ExitCode, 0);
      // Renamed where the file system takes the name, else where it was.
      TFolderContents here{{"KARSV.txt", ListOf(records)}};
      TFolderContents there;
      if (takes) {
        here[newName + ".wav"] = track;
      } else {
        (across ? there : here)["s.wav"] = track;
      }
      const TFolderContents folderNow = folder.Contents();
      EXPECT_TRUE(folderNow == here) << "the folder holds " << folderNow.size() << " entries, the first "
                                     << folderNow.begin()->first << "; " << (takes ? "renamed" : "kept")
                                     << " was expected";
      if (across) {
        EXPECT_TRUE(other.Contents() == there) << "the other folder is not as expected";
      }
    }
  }
}

TEST_F(FileSystemNames, ACaseOnlyRenameGivesTheNewCaseAndReplacesNothing) {
  if (!TestFolderFileSystem().FoldsCase) GTEST_SKIP() << "this file system tells names apart by case";
  const struct {
    const char* What;
    TFolderContents Before;  // besides the list
    std::vector<TRecord> Records;
    TFolderContents After;  // besides the list
  } rows[] = {
      {"the case of the name only",
       {{"nordlys - first light - live.wav", "audio"}},
       {{"nordlys - first light - live.wav", "Nordlys", "First Light", "[Live]", "Nordlys - First Light - Live"}},
       {{"Nordlys - First Light - Live.wav", "audio"}}},
      {"the list names the file in a third case",
       {{"NORDLYS - FIRST LIGHT - LIVE.wav", "audio"}},
       {{"nordlys - first light - live.wav", "Nordlys", "First Light", "[Live]", "Nordlys - First Light - Live"}},
       {{"Nordlys - First Light - Live.wav", "audio"}}},
      {"in a folder, whose name keeps its case",
       {{"live/", ""}, {"live/nordlys - a - b.wav", "audio"}},
       {{"live/nordlys - a - b.wav", "LIVE/Nordlys", "A", "[B]", "LIVE/Nordlys - A - B"}},
       {{"live/", ""}, {"live/Nordlys - A - B.wav", "audio"}}},
      {"another file under the new name in another case",
       {{"a.wav", "a"}, {"nordlys - first light - live.wav", "other"}},
       {{"a.wav", "Nordlys", "First Light", "[Live]", "Nordlys - First Light - Live"}},
       {{"a.wav", "a"}, {"nordlys - first light - live.wav", "other"}}},
      {"two records, the second back to the first case",
       {{"nordlys.wav", "audio"}},
       {{"nordlys.wav", "Nordlys", "A", "[B]", "Nordlys - A - B"},
        {"Nordlys - A - B.wav", "nordlys", "a", "[b]", "nordlys - a - b"}},
       {{"nordlys - a - b.wav", "audio"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    TFolder folder;
    for (const auto& [name, content] : row.Before) {
      if (name.back() == '/') {
        folder.MakeDirectory(name);
      } else {
        folder.Write(name, content);
      }
    }
    const std::string list = ListOf(row.Records);
    folder.Write("KARSV.txt", list);
    const TRunResult result = RunProgram({.Folder = folder.Path()});
    EXPECT_EQ(result.Stdout, OutputOf(row.Records));
    EXPECT_EQ(result.Stderr, "");
    EXPECT_EQ(result.ExitCode, 0);
    TFolderContents expected = row.After;
    expected["KARSV.txt"] = list;
    EXPECT_EQ(folder.Contents(), expected);
  }
}

// Where case folds, a record that names the open list in another case, or
// by way of its folder, names the list: it keeps its name, and the next run
// finds it. exFAT through FUSE shows each spelling an inode of its own.
TEST_F(FileSystemNames, TheListNamedInAnotherCaseKeepsItsName) {
  if (!TestFolderFileSystem().FoldsCase) GTEST_SKIP() << "this file system tells names apart by case";
  for (const char* name : {"karsv.txt", "Karsv.TXT", "./KARSV.TXT", "sub/../karsv.txt", "SUB/..\\KARSV.txt"}) {
    SCOPED_TRACE(name);
    TFolder folder;
    folder.MakeDirectory("sub");
    const std::vector<TRecord> records = {{name, "L", "L", "[l]", "L - L - l"}};
    const std::string list = ListOf(records);
    folder.Write("KARSV.txt", list);
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const TRunResult result = RunProgram({.Folder = folder.Path()});
      EXPECT_EQ(result.Stdout, OutputOf(records));
      EXPECT_EQ(result.Stderr, "");
      EXPECT_EQ(result.ExitCode, 0);
      EXPECT_EQ(folder.Contents(), (TFolderContents{{"KARSV.txt", list}, {"sub/", ""}}));
    }
  }
}

TEST_F(FileSystemNames, ACopyUnderWayOnFatIsHidden) {
  if (const auto why = StraceUnusable()) GTEST_SKIP() << *why;
  {
    const int fd = open(TFolder().Path().c_str(), O_RDONLY | O_DIRECTORY);
    std::uint32_t attributes = 0;
    const bool fat = fd >= 0 && ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0;
    if (fd >= 0) close(fd);
    if (!fat) GTEST_SKIP() << "the test folders' file system has no FAT attributes";
  }
  TFolder folder;
  TOtherFolder other(folder);
  if (other.Path().empty()) GTEST_SKIP() << other.WhyNot();
  other.Write("s.wav", std::string(1 << 20, 'h'));
  folder.Write("KARSV.txt", ListOf({{(other.Path() / "s.wav").string(), "A", "B", "[c]", "A - B - c"}}));
  // Killed once the copy is written, before it is synced and named.
  RunWithInjection({.Folder = folder.Path()}, "fsync:signal=KILL:when=1");
  std::vector<std::string> copies;
  for (const auto& [name, content] : folder.Contents()) {
    if (name.rfind(".karsvren-copy-", 0) == 0) copies.push_back(name);
  }
  ASSERT_EQ(copies.size(), 1u) << "the killed run left no copy under way";
  const int fd = open((folder.Path() / copies[0]).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::uint32_t attributes = 0;
  ASSERT_EQ(ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes), 0);
  close(fd);
  EXPECT_NE(attributes & ATTR_HIDDEN, 0u);
  // The next run removes it and moves the file, which is not hidden.
  ASSERT_EQ(RunProgram({.Folder = folder.Path()}).ExitCode, 0);
  const int moved = open((folder.Path() / "A - B - c.wav").c_str(), O_RDONLY);
  ASSERT_GE(moved, 0);
  ASSERT_EQ(ioctl(moved, FAT_IOCTL_GET_ATTRIBUTES, &attributes), 0);
  close(moved);
  EXPECT_EQ(attributes & ATTR_HIDDEN, 0u);
  EXPECT_EQ(folder.Contents().count(copies[0]), 0u);
}

}  // namespace
}  // namespace karsvren::e2e
