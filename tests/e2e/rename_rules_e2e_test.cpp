// What the program does to a folder of real files: which files it renames,
// to what, and which it leaves alone. One list holds every rule's record.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "album.h"
#include "folder.h"
#include "program_runner.h"
#include "target_platform.h"

namespace karsvren::e2e {
namespace {

using namespace std::string_literals;



class RenameRules : public ::testing::Test {
 protected:
  TRunResult Run() { return RunProgram({.Folder = folder_.Path()}); }
  TFolder folder_;
};

TEST_F(RenameRules, MoveOnlyWhatTheRulesAllowAndNeverReplace) {
  const std::vector<TRecord> records = {
      {"music\\01.wav", "A1", "B1", "[x]", "A1 - B1 - x"},        // out of its folder
      {"music/02.wav", "A2", "B2", "[x]", "A2 - B2 - x"},         // "/" too
      {"KARSV.txt", "L", "L", "[l]", "L - L - l"},                // the open list
      {"exists.wav", "E", "F", "[g]", "E - F - g"},               // the target exists
      {"dup1.wav", "D", "D", "[d]", "D - D - d"},                 // first of two to one name
      {"dup2.wav", "D", "D", "[d]", "D - D - d"},
      {"folder", "Q", "Q", "[q]", "Q - Q - q"},                   // a directory
      {"old.wav", "O", "O", "[o]", "O - O - o"},                  // before 1980
      {"future.wav", "U", "U", "[u]", "U - U - u"},               // after 2107
      {"deep.wav", "A", "B", "(x/y/z)", "A - B - x-y/z"},         // into a folder that exists
      {"nodir.wav", "A", "B", "(q/r/s)", "A - B - q-r/s"},        // into one that does not
      {"zero.wav\0junk"s, "N", "M", "[o]", "N - M - o"},          // the name ends at NUL
      {"S - T - u.wav", "S", "T", "[u]", "S - T - u"},            // already so named
      {"first.wav", "F1", "F2", "[f]", "F1 - F2 - f"},            // moved twice
      {"F1 - F2 - f.wav", "G1", "G2", "[g]", "G1 - G2 - g"},
      {"", "", "", "", " -  - "},                                 // no name
      {"missing.wav", "X", "Y", "[z]", "X - Y - z"},              // no such file
      {"long.wav", "P", "Q", "[x.wav]", "P - Q - x.wav"},         // ".wav" twice
  };
  const std::string list = ListOf(records);
  folder_.Write("KARSV.txt", list);
  folder_.MakeDirectory("music");
  folder_.Write("music/01.wav", "01");
  folder_.Write("music/02.wav", "02");
  folder_.Write("exists.wav", "exists");
  folder_.Write("E - F - g.wav", "kept");
  folder_.Write("dup1.wav", "dup1");
  folder_.Write("dup2.wav", "dup2");
  folder_.MakeDirectory("folder");
  folder_.Write("old.wav", "old");
  folder_.SetModified("old.wav", 86400 * 2);        // 1970
  folder_.Write("future.wav", "future");
  folder_.SetModified("future.wav", 7258118400LL);  // 2200
  folder_.Write("deep.wav", "deep");
  folder_.MakeDirectory("A - B - x-y");
  folder_.Write("nodir.wav", "nodir");
  folder_.Write("zero.wav", "zero");
  folder_.Write("S - T - u.wav", "same");
  folder_.Write("first.wav", "first");
  folder_.Write("long.wav", "long");

  TFolderContents expected{
      {"KARSV.txt", list},
      {"music/", ""},
      {"A1 - B1 - x.wav", "01"},
      {"A2 - B2 - x.wav", "02"},
      {"exists.wav", "exists"},
      {"E - F - g.wav", "kept"},
      {"D - D - d.wav", "dup1"},
      {"dup2.wav", "dup2"},
      {"folder/", ""},
      {"old.wav", "old"},
      {"future.wav", "future"},
      {"A - B - x-y/", ""},
      {"A - B - x-y/z.wav", "deep"},
      {"nodir.wav", "nodir"},
      {"N - M - o.wav", "zero"},
      {"S - T - u.wav", "same"},
      {"G1 - G2 - g.wav", "first"},
      {"P - Q - x.wav.wav", "long"},
  };
  if (!TestFolderFileSystem().TimesOutside1980To2107) {
    // FAT gives a file written in 1970 its first time (1 January 1980) and
    // one written in 2200 its last (31 December 2107): both are renamed.
    expected.erase("old.wav");
    expected["O - O - o.wav"] = "old";
    expected.erase("future.wav");
    expected["U - U - u.wav"] = "future";
  }
  const TRunResult result = Run();
  EXPECT_EQ(result.Stdout, OutputOf(records));
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(folder_.Contents(), expected);
}

// Local time is UTC moved by the offset in force now. Singapore is 8 hours
// ahead today and was 7:30 ahead in 1979, so a file written 1979-12-31 16:15
// UTC was last written in 1980 local time, and one written 15:15 was not.
// The zone is read before the list is opened: with no descriptor to spare
// once the list is open ("ulimit -n 4"), local time is still Tokyo's, 9
// hours ahead, and not UTC.
TEST_F(RenameRules, LocalTimeIsTheZonesWithItsOffsetOfToday) {
  if (!TestFolderFileSystem().TimesOutside1980To2107) {
    GTEST_SKIP() << "this file system holds no time before 1980 (FAT): no file here was last written in 1979";
  }
  struct TZoneCase {
    const char* Zone;
    long long LateWrite;   // 1980 in the zone
    long long EarlyWrite;  // 1979 in the zone
    std::optional<rlim_t> OpenFilesLimit;
  };
  const TZoneCase cases[] = {
      {"Asia/Singapore", 315532800 - (7 * 3600 + 45 * 60), 315532800 - (8 * 3600 + 45 * 60), std::nullopt},
      {"Asia/Tokyo", 315532800 - 30 * 60, 315532800 - (9 * 3600 + 30 * 60), 4},
  };
  const std::vector<TRecord> records = {
      {"late.wav", "L", "M", "[n]", "L - M - n"},
      {"early.wav", "E", "F", "[g]", "E - F - g"},
  };
  for (const TZoneCase& one : cases) {
    SCOPED_TRACE(one.Zone);
    if (!std::filesystem::exists(std::string("/usr/share/zoneinfo/") + one.Zone)) {
      std::cout << "SKIPPED: no time zone data for " << one.Zone << " (package tzdata)\n";
      continue;
    }
    if (one.OpenFilesLimit && (!TargetIsPosix() || Target().Emulated)) {
      std::cout << "SKIPPED: " << one.Zone << ": the descriptor limit would apply to the emulator\n";
      continue;
    }
    if (one.OpenFilesLimit && std::getenv("KARSVREN_SANITIZED") != nullptr) {
      std::cout << "SKIPPED: " << one.Zone << ": the sanitizers need descriptors of their own\n";
      continue;
    }
    TFolder folder;
    folder.Write("KARSV.txt", ListOf(records));
    folder.Write("late.wav", "late");
    folder.SetModified("late.wav", one.LateWrite);
    folder.Write("early.wav", "early");
    folder.SetModified("early.wav", one.EarlyWrite);
    const TRunResult result = RunProgram({.Folder = folder.Path(),
                                          .Environment = {std::string("TZ=") + one.Zone},
                                          .OpenFilesLimit = one.OpenFilesLimit});
    EXPECT_EQ(result.Stdout, OutputOf(records));
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(folder.Contents(), (TFolderContents{{"KARSV.txt", ListOf(records)},
                                                  {"L - M - n.wav", "late"},
                                                  {"early.wav", "early"}}));
  }
}

// "KARSV.txt" may be a link to the list kept elsewhere: a record naming it
// leaves the link, so that the next run finds its list again.
TEST_F(RenameRules, AListReachedThroughALinkKeepsTheLink) {
  if (!TestFolderFileSystem().SymbolicLinks) GTEST_SKIP() << "this file system has no symbolic links";
  const std::vector<TRecord> records = {{"KARSV.txt", "L", "L", "[l]", "L - L - l"}};
  folder_.Write("list.txt", ListOf(records));
  std::filesystem::create_symlink("list.txt", folder_.Path() / "KARSV.txt");
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const TRunResult result = Run();
    EXPECT_EQ(result.Stdout, OutputOf(records));
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(folder_.Path() / "KARSV.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "L - L - l.wav"));
  }
}

// A link to a directory counts as a directory and stays; a link to a file,
// or to nothing, is moved as the link it is.
TEST_F(RenameRules, ALinkToADirectoryStaysAndOtherLinksMoveAsLinks) {
  if (!TestFolderFileSystem().SymbolicLinks) GTEST_SKIP() << "this file system has no symbolic links";
  const std::vector<TRecord> records = {
      {"dirlink", "D", "L", "[x]", "D - L - x"},
      {"filelink", "F", "L", "[x]", "F - L - x"},
      {"dangling", "N", "L", "[x]", "N - L - x"},
  };
  folder_.Write("KARSV.txt", ListOf(records));
  folder_.MakeDirectory("real");
  folder_.Write("real/inside.wav", "inside");
  folder_.Write("file.wav", "file");
  std::filesystem::create_directory_symlink("real", folder_.Path() / "dirlink");
  const bool posix = TargetIsPosix();
  if (posix) {
    std::filesystem::create_symlink("file.wav", folder_.Path() / "filelink");
    std::filesystem::create_symlink("nowhere", folder_.Path() / "dangling");
  }
  const TRunResult result = Run();
  EXPECT_EQ(result.Stdout, OutputOf(records));
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(folder_.Path() / "dirlink"));
  EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "D - L - x.wav"));
  EXPECT_EQ(folder_.Contents().at("real/inside.wav"), "inside");
  if (!posix) return;  // wine takes a unix link for the file it points to
  EXPECT_EQ(std::filesystem::read_symlink(folder_.Path() / "F - L - x.wav"), "file.wav");
  EXPECT_EQ(std::filesystem::read_symlink(folder_.Path() / "N - L - x.wav"), "nowhere");
  EXPECT_EQ(folder_.Contents().at("file.wav"), "file");
  EXPECT_FALSE(std::filesystem::is_symlink(folder_.Path() / "filelink"));
}

TEST_F(RenameRules, BytesAbove127AreNamesAsTheyStand) {
  if (!TargetIsPosix()) {
    GTEST_SKIP() << "wine takes file names on disk as UTF-8, not as bytes of a code page";
  }
  if (!TestFolderFileSystem().AnyByteNames) GTEST_SKIP() << "this file system takes only UTF-8 names";
  const std::vector<TRecord> records = {
      {"caf\xE9.wav", "Caf\xE9", "\xC4", "[\x80/\xFF]", "Caf\xE9 - \xC4 - \x80-\xFF"},
  };
  folder_.Write("KARSV.txt", ListOf(records));
  folder_.Write("caf\xE9.wav", "cafe");
  const TRunResult result = Run();
  EXPECT_EQ(result.Stdout, OutputOf(records));
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(folder_.Contents(), (TFolderContents{{"KARSV.txt", ListOf(records)},
                                                 {"Caf\xE9 - \xC4 - \x80-\xFF.wav", "cafe"}}));
}

// A new name that holds a NUL byte is one no file system holds: given to
// the file it would end at the NUL, a hidden ".profile" or a name in another
// folder, and not be the name printed. The file keeps its name.
TEST_F(RenameRules, ANewNameWithANulByteIsNeverGiven) {
  const std::vector<TRecord> records = {
      {"hidden.wav", ".profile\0"s, "B", "[c]", ".profile\0 - B - c"s},
      {"away.wav", "autostart/evil.desktop\0"s, "B", "[c]", "autostart/evil.desktop\0 - B - c"s},
      {"middle.wav", "A", "x\0y"s, "[c]", "A - x\0y - c"s},
      {"last.wav", "A", "B", "[c\0]"s, "A - B - c\0"s},
      {"plain.wav", "A", "B", "[c]", "A - B - c"},
  };
  folder_.Write("KARSV.txt", ListOf(records));
  folder_.MakeDirectory("autostart");
  for (const char* name : {"hidden.wav", "away.wav", "middle.wav", "last.wav", "plain.wav"}) folder_.Write(name, name);
  const TRunResult result = Run();
  EXPECT_EQ(result.Stdout, OutputOf(records));
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(folder_.Contents(), (TFolderContents{{"KARSV.txt", ListOf(records)},
                                                 {"autostart/", ""},
                                                 {"hidden.wav", "hidden.wav"},
                                                 {"away.wav", "away.wav"},
                                                 {"middle.wav", "middle.wav"},
                                                 {"last.wav", "last.wav"},
                                                 {"A - B - c.wav", "plain.wav"}}));
}

TEST_F(RenameRules, ANameWithAPatternCharacterIsNeverMoved) {
  const std::vector<TRecord> records = {
      {"*.wav", "G", "H", "[i]", "G - H - i"},
      {"?.wav", "J", "K", "[l]", "J - K - l"},
      {"*", "A", "B", "[c]", "A - B - c"},
      {"t?.wav", "D", "E", "[f]", "D - E - f"},
  };
  TFolderContents expected{{"KARSV.txt", ListOf(records)}, {"x.wav", "x"}};
  if (TargetIsPosix() && TestFolderFileSystem().AnyByteNames) {
    // Files that bear those very names: Windows allows none, nor do the
    // file systems made for it.
    expected["*"] = "star";
    expected["t?.wav"] = "question";
  }
  for (const auto& [name, content] : expected) folder_.Write(name, content);
  const TRunResult result = Run();
  EXPECT_EQ(result.Stdout, OutputOf(records));
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(folder_.Contents(), expected);
}

// Only regular files are copied across file systems: a link there stays,
// and so does the file it points to.
TEST_F(RenameRules, ALinkOnAnotherFileSystemIsLeftWhereItIs) {
  if (!TargetIsPosix()) GTEST_SKIP() << "wine follows a unix link and moves the file it points to";
  const TOtherFolder elsewhere(folder_);
  if (elsewhere.Path().empty()) GTEST_SKIP() << elsewhere.WhyNot();
  elsewhere.Write("track.wav", "audio");
  const std::filesystem::path link = elsewhere.Path() / "link.wav";
  if (symlink("track.wav", link.c_str()) != 0) GTEST_SKIP() << "that file system has no symbolic links";
  const std::vector<TRecord> records = {{link.string(), "A", "B", "[c]", "A - B - c"}};
  folder_.Write("KARSV.txt", ListOf(records));
  const TRunResult result = Run();
  EXPECT_EQ(result.Stdout, OutputOf(records));
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(elsewhere.Contents()["track.wav"], "audio");
  EXPECT_EQ(folder_.Contents(), (TFolderContents{{"KARSV.txt", ListOf(records)}}));
}

TEST_F(RenameRules, AFileOnAnotherFileSystemIsMovedWhole) {
  const TOtherFolder elsewhere(folder_);
  if (elsewhere.Path().empty()) GTEST_SKIP() << elsewhere.WhyNot();
  const std::string source = (elsewhere.Path() / "track.wav").string();
  elsewhere.Write("track.wav", "audio from another disk");
  // FAT refuses the mode: there the source keeps its mount's.
  chmod(source.c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(stat(source.c_str(), &before), 0);
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, source.c_str(), times, 0);
  const std::vector<TRecord> records = {{source, "A", "B", "[c]", "A - B - c"}};
  folder_.Write("KARSV.txt", ListOf(records));

  const TRunResult result = Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(elsewhere.Contents(), TFolderContents{});
  EXPECT_EQ(folder_.Contents(), (TFolderContents{{"KARSV.txt", ListOf(records)},
                                                 {"A - B - c.wav", "audio from another disk"}}));
  struct stat moved {};
  ASSERT_EQ(stat((folder_.Path() / "A - B - c.wav").c_str(), &moved), 0);
  if (TargetIsPosix() && TestFolderFileSystem().PermissionBits) {
    EXPECT_EQ(moved.st_mode & 07777, before.st_mode & 07777);
  }
  EXPECT_EQ(moved.st_mtim.tv_sec, 1000000000);
}

}  // namespace
}  // namespace karsvren::e2e
