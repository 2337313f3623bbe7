// The program cut off or raced: killed at each of its system calls, limited,
// or meeting another program that writes or replaces a file while it is
// copied. After each, every file is whole under one of its names and a
// second run finishes the work. The native program only: strace puts the
// faults into its system calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "album.h"
#include "folder.h"
#include "program_runner.h"
#include "syscall_injection.h"
#include "target_platform.h"

namespace karsvren::e2e {
namespace {

// Skips the test that needs strace where it cannot be used.
#define SKIP_WITHOUT_STRACE()                                                           \
  do {                                                                                  \
    if (!TargetIsPosix()) GTEST_SKIP() << "strace puts the faults into the native program's calls"; \
    if (Target().Emulated) GTEST_SKIP() << "strace would trace the emulator's calls";           \
    if (const auto why = StraceUnusable()) GTEST_SKIP() << *why;                      \
  } while (false)

// Skips the race that holds the program at a call where it cannot be held.
#define SKIP_WITHOUT_HOLD()                                       \
  do {                                                            \
    SKIP_WITHOUT_STRACE();                                        \
    if (const auto why = HoldUnusable()) GTEST_SKIP() << *why;    \
  } while (false)

// The kill cases are about what the program does to files; under the
// sanitizers their start-up calls would multiply the kill points tenfold
// without touching a file.
#define SKIP_WHEN_SANITIZED()                                                            \
  do {                                                                                   \
    if (std::getenv("KARSVREN_SANITIZED") != nullptr) {                                  \
      GTEST_SKIP() << "the sanitizers' start-up would multiply the kill points";         \
    }                                                                                    \
  } while (false)

class CutOff : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_STRACE();
    SKIP_WHEN_SANITIZED();
  }
};

// A system call of a run: its name and its number among the run's calls of
// that name.
using TKillPoint = std::pair<std::string, int>;

// Whether a call, as strace writes it ("name(arguments) = result"), can
// change what a folder holds: it makes, opens for writing with O_CREAT,
// O_TRUNC or O_TMPFILE, writes (to other than standard output and error),
// names, removes or changes a file, or ends the run.
bool ChangesAFolder(const std::string& name, const std::string& arguments) {
  static const std::set<std::string> kChanging = {
      "write", "writev", "pwrite64", "pwritev", "pwritev2", "copy_file_range", "sendfile", "splice",
      "ftruncate", "truncate", "fallocate", "rename", "renameat", "renameat2", "link", "linkat",
      "symlink", "symlinkat", "unlink", "unlinkat", "mkdir", "mkdirat", "rmdir", "chmod", "fchmod",
      "fchmodat", "chown", "fchown", "fchownat", "lchown", "utime", "utimes", "utimensat", "futimesat",
      "setxattr", "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr", "ioctl",
      "exit_group"};
  if (name == "open" || name == "openat" || name == "openat2" || name == "creat") {
    return name == "creat" || arguments.find("O_CREAT") != std::string::npos ||
           arguments.find("O_TRUNC") != std::string::npos || arguments.find("O_TMPFILE") != std::string::npos;
  }
  if (kChanging.count(name) == 0) return false;
  if (name == "write" || name == "writev" || name == "pwrite64" || name == "pwritev" || name == "pwritev2") {
    return arguments.rfind("1,", 0) != 0 && arguments.rfind("2,", 0) != 0;
  }
  return true;
}

// Where the program is killed in a sweep over the run of `request`: at every
// system call it makes. Where KARSVREN_KILL_POINTS is "changes" (the virtual
// machine of tests/filesystems/in-virtual-machine, where each run is slow),
// only at the calls that can change what a folder holds: between two of them
// the folders stay as they are, so a kill anywhere there leaves what a kill
// at the next of them leaves.
bool KillingAtChangesOnly() {
  const char* asked = std::getenv("KARSVREN_KILL_POINTS");
  return asked != nullptr && std::string(asked) == "changes";
}

std::vector<TKillPoint> KillPoints(const TRunRequest& request) {
  std::vector<TKillPoint> points;
  if (!KillingAtChangesOnly()) {
    for (const auto& [call, count] : SystemCallCounts(request)) {
      for (int when = 1; when <= count; ++when) points.emplace_back(call, when);
    }
    return points;
  }
  TRunResult result;
  std::map<std::string, int> seen;
  for (const std::string& line : SystemCallTrace(request, {}, result)) {
    // Signals and the exit are "---" and "+++".
    const std::size_t open = line.find('(');
    if (line.empty() || line[0] == '-' || line[0] == '+' || open == std::string::npos) continue;
    const std::string name = line.substr(0, open);
    const int when = ++seen[name];
    if (ChangesAFolder(name, line.substr(open + 1))) points.emplace_back(name, when);
  }
  return points;
}

// Calls `killedRun` once for every kill point, with the strace fault that
// kills the program there; stops at the first fatal failure. Returns the
// number of kill points tried and prints it.
int ForEachKillPoint(const std::vector<TKillPoint>& points, const std::string& what,
                     const std::function<void(const std::string& inject)>& killedRun) {
  int killPoints = 0;
  for (const auto& [call, when] : points) {
    SCOPED_TRACE(call + " call " + std::to_string(when));
    killedRun(call + ":signal=KILL:when=" + std::to_string(when));
    if (::testing::Test::HasFatalFailure()) return killPoints;
    ++killPoints;
  }
  std::cout << "killed at " << killPoints << " system calls of " << what << "\n";
  ::testing::Test::RecordProperty("KillPoints", killPoints);
  return killPoints;
}

// What is wrong with an album folder after a cut-off run: each track must be
// whole under its old name or its new one, never both, and nothing else may
// be there but the untouched list.
std::string AlbumProblem(TFolderContents folder) {
  if (folder["KARSV.txt"] != AlbumList(27)) return "the list changed";
  folder.erase("KARSV.txt");
  for (int record = 1; record <= 27; ++record) {
    const std::string target = NewName(record) + ".wav";
    const int names = static_cast<int>(folder.count(Source(record)) + folder.count(target));
    if (names != 1) return "track " + std::to_string(record) + " is under " + std::to_string(names) + " names";
    const std::string& content = folder.count(target) != 0 ? folder[target] : folder[Source(record)];
    if (content != Audio(record)) return "track " + std::to_string(record) + " is not whole";
    folder.erase(target);
    folder.erase(Source(record));
  }
  if (!folder.empty()) return "left behind: " + folder.begin()->first;
  return "";
}

TEST_F(CutOff, KilledAtAnySystemCallOfAnAlbumRunNothingIsLost) {
  std::vector<TKillPoint> points;
  {
    TFolder reference;
    MakeAlbum(reference);
    points = KillPoints({.Folder = reference.Path()});
    ASSERT_EQ(reference.Contents(), AlbumAfter(27));
  }
  const int killPoints = ForEachKillPoint(points, "an album run", [](const std::string& inject) {
    TFolder folder;
    MakeAlbum(folder);
    RunWithInjection({.Folder = folder.Path()}, inject);
    ASSERT_EQ(AlbumProblem(folder.Contents()), "");
    const TRunResult again = RunProgram({.Folder = folder.Path()});
    ASSERT_EQ(again.ExitCode, 0);
    ASSERT_EQ(folder.Contents(), AlbumAfter(27));
  });
  EXPECT_GT(killPoints, KillingAtChangesOnly() ? 27 : 27 * 2);
}

// Where the file system folds case (vfat, ext4 with casefold), renames
// that change only the case of a name, killed at each system call: every
// track stays whole under exactly one name, its old one, its new one or a
// hidden one of the program's own (".karsvren-" and more) that a rename by
// way of a private name leaves between its two steps; the next run renames
// what kept its old name and leaves the rest as it found it.
TEST_F(CutOff, KilledAtAnySystemCallOfACaseOnlyRenameNothingIsLost) {
  if (!TestFolderFileSystem().FoldsCase) GTEST_SKIP() << "this file system tells names apart by case";
  const int tracks = 3;
  std::string list;
  const auto oldName = [](int track) { return "nordlys - track " + std::to_string(track) + " - live.wav"; };
  const auto newName = [](int track) { return "Nordlys - Track " + std::to_string(track) + " - Live.wav"; };
  const auto audio = [](int track) { return "audio of track " + std::to_string(track); };
  for (int track = 1; track <= tracks; ++track) {
    list += oldName(track) + "\r\nNordlys\r\nnote\r\nTrack " + std::to_string(track) + "\r\n[Live]\r\nspare\r\n";
  }
  const auto make = [&](const TFolder& folder) {
    folder.Write("KARSV.txt", list);
    for (int track = 1; track <= tracks; ++track) folder.Write(oldName(track), audio(track));
  };
  // What is wrong with the folder: each track under one name, whole; the
  // names under which the tracks are hidden in `hidden`.
  const auto problem = [&](TFolderContents folder, std::map<int, std::string>& hidden) -> std::string {
    if (folder["KARSV.txt"] != list) return "the list changed";
    folder.erase("KARSV.txt");
    for (int track = 1; track <= tracks; ++track) {
      std::vector<std::string> names;
      for (const auto& [name, content] : folder) {
        if (content != audio(track)) continue;
        if (name == oldName(track) || name == newName(track) || name.rfind(".karsvren-", 0) == 0) names.push_back(name);
      }
      if (names.size() != 1) {
        return "track " + std::to_string(track) + " is under " + std::to_string(names.size()) + " names";
      }
      if (names[0].rfind(".karsvren-", 0) == 0) hidden[track] = names[0];
      folder.erase(names[0]);
    }
    if (!folder.empty()) return "left behind: " + folder.begin()->first;
    return "";
  };
  std::vector<TKillPoint> points;
  {
    TFolder reference;
    make(reference);
    points = KillPoints({.Folder = reference.Path()});
    TFolderContents renamed{{"KARSV.txt", list}};
    for (int track = 1; track <= tracks; ++track) renamed[newName(track)] = audio(track);
    ASSERT_EQ(reference.Contents(), renamed) << "a run without a kill does not give the new case";
  }
  int leftHidden = 0;
  const int killPoints = ForEachKillPoint(points, "case-only renames", [&](const std::string& inject) {
    TFolder folder;
    make(folder);
    RunWithInjection({.Folder = folder.Path()}, inject);
    std::map<int, std::string> hidden;
    ASSERT_EQ(problem(folder.Contents(), hidden), "");
    ASSERT_EQ(RunProgram({.Folder = folder.Path()}).ExitCode, 0);
    TFolderContents expected{{"KARSV.txt", list}};
    for (int track = 1; track <= tracks; ++track) {
      expected[hidden.count(track) != 0 ? hidden[track] : newName(track)] = audio(track);
    }
    ASSERT_EQ(folder.Contents(), expected);
    leftHidden += hidden.empty() ? 0 : 1;
  });
  std::cout << "of these, " << leftHidden << " left a track under a hidden name\n";
  EXPECT_GE(killPoints, tracks);
}

// Moves of the native program from another file system into the folder.
class Across : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TargetIsPosix()) GTEST_SKIP() << "a case of the native program's move";
    const TFolder probe;
    const TOtherFolder other(probe);
    if (other.Path().empty()) GTEST_SKIP() << other.WhyNot();
  }
};

// Tracks of different sizes on another file system, moved into the folder.
class CutOffAcross : public Across {
 protected:
  void SetUp() override {
    Across::SetUp();
    if (IsSkipped()) return;
    SKIP_WITHOUT_STRACE();
    SKIP_WHEN_SANITIZED();
  }

  // The tracks: their sizes cross the copy's block sizes.
  static const std::vector<std::string>& Tracks() {
    static const std::vector<std::string> tracks = [] {
      std::vector<std::string> made;
      for (const std::size_t size : {std::size_t{0}, std::size_t{4097}, std::size_t{300000},
                                     std::size_t{3} << 20}) {
        std::string content(size, '\0');
        for (std::size_t at = 0; at < size; ++at) content[at] = static_cast<char>('a' + (at * 7 + size) % 26);
        made.push_back(content);
      }
      return made;
    }();
    return tracks;
  }

  static std::string ListFor(const TOtherFolder& other, int tracks) {
    std::string list;
    for (int track = 1; track <= tracks; ++track) {
      list += (other.Path() / ("s" + std::to_string(track) + ".wav")).string() + "\nA\nnote\nB\n[" +
              std::to_string(track) + "]\nspare\n";
    }
    return list;
  }

  static void Prepare(const TFolder& folder, const TOtherFolder& other) {
    const std::vector<std::string>& tracks = Tracks();
    folder.Write("KARSV.txt", ListFor(other, static_cast<int>(tracks.size())));
    for (std::size_t track = 1; track <= tracks.size(); ++track) {
      other.Write("s" + std::to_string(track) + ".wav", tracks[track - 1]);
    }
  }

  // Hidden names that a killed run may leave: a copy under way in a folder
  // whose file system has no unnamed files, and the old name of a source,
  // moved aside to be removed there.
  static bool IsCopyUnderWay(const std::string& name) { return name.rfind(".karsvren-copy-", 0) == 0; }
  static bool IsMovedAside(const std::string& name) { return name.rfind(".karsvren-old-", 0) == 0; }

  // Each track whole under its old name or its new one; under both only as
  // two whole files. Copies under way may stay in the folder only until the
  // next run; a source moved aside stays whole beside the track's new name.
  static std::string Problem(TFolderContents here, TFolderContents there, const std::string& list,
                             bool copiesUnderWayAllowed) {
    if (here["KARSV.txt"] != list) return "the list changed";
    here.erase("KARSV.txt");
    const std::vector<std::string>& tracks = Tracks();
    for (auto entry = there.begin(); entry != there.end();) {
      if (!IsMovedAside(entry->first)) {
        ++entry;
        continue;
      }
      bool whole = false;
      for (std::size_t track = 1; track <= tracks.size(); ++track) {
        const std::string target = "A - B - " + std::to_string(track) + ".wav";
        whole = whole || (entry->second == tracks[track - 1] && here.count(target) != 0);
      }
      if (!whole) return entry->first + " is no whole track beside its new name";
      entry = there.erase(entry);
    }
    for (std::size_t track = 1; track <= tracks.size(); ++track) {
      const std::string source = "s" + std::to_string(track) + ".wav";
      const std::string target = "A - B - " + std::to_string(track) + ".wav";
      const bool old = there.count(source) != 0;
      const bool moved = here.count(target) != 0;
      if (!old && !moved) return "track " + std::to_string(track) + " is gone";
      if ((old && there[source] != tracks[track - 1]) || (moved && here[target] != tracks[track - 1])) {
        return "track " + std::to_string(track) + " is not whole";
      }
      there.erase(source);
      here.erase(target);
    }
    if (copiesUnderWayAllowed) std::erase_if(here, [](const auto& entry) { return IsCopyUnderWay(entry.first); });
    if (!here.empty()) return "left behind: " + here.begin()->first;
    if (!there.empty()) return "left behind elsewhere: " + there.begin()->first;
    return "";
  }
};

TEST_F(CutOffAcross, KilledAtAnySystemCallOfAMoveAcrossFileSystemsNothingIsLost) {
  std::vector<TKillPoint> points;
  {
    TFolder reference;
    TOtherFolder other(reference);
    Prepare(reference, other);
    points = KillPoints({.Folder = reference.Path()});
    ASSERT_EQ(other.Contents(), TFolderContents{});
  }
  const int killPoints = ForEachKillPoint(points, "a move across file systems", [](const std::string& inject) {
    TFolder folder;
    TOtherFolder other(folder);
    Prepare(folder, other);
    const std::string list = ListFor(other, static_cast<int>(Tracks().size()));
    RunWithInjection({.Folder = folder.Path()}, inject);
    ASSERT_EQ(Problem(folder.Contents(), other.Contents(), list, true), "");
    // A second run moves what is left and removes the copies under way; a
    // track killed between its link and the removal of its source stays
    // whole in both places, under its old name or moved aside.
    const TFolderContents bothPlaces = other.Contents();
    ASSERT_EQ(RunProgram({.Folder = folder.Path()}).ExitCode, 0);
    const TFolderContents there = other.Contents();
    ASSERT_EQ(Problem(folder.Contents(), there, list, false), "");
    for (const auto& [name, content] : there) {
      ASSERT_EQ(bothPlaces.count(name), 1u) << name;
      if (IsMovedAside(name)) continue;
      ASSERT_EQ(folder.Contents().at("A - B - " + name.substr(1)), content) << name;
    }
  });
  EXPECT_GT(killPoints, KillingAtChangesOnly() ? 4 * 5 : 4 * 10);
}

// A move across file systems that meets another program: the source is kept
// as the other program left it, and no copy stays behind.
class RaceAcross : public Across {
 protected:
  void SetUp() override {
    Across::SetUp();
    if (IsSkipped()) return;
    other_ = std::make_unique<TOtherFolder>(folder_);
    source_ = (other_->Path() / "big.wav").string();
    other_->Write("big.wav", content_);
    list_ = source_ + "\nA\nnote\nB\n[c]\nspare\n";
    folder_.Write("KARSV.txt", list_);
  }

  // Runs the program with its copy's fsync held up for two seconds, as on a
  // slow disk; `act` runs once the program has taken the source in hand.
  TRunResult RunWhile(const std::function<void()>& act) {
    std::thread actor([this, &act] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!LeaseTakenOn(source_) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      act();
    });
    const TRunResult result = RunSlowedDown({.Folder = folder_.Path()}, {SYS_fsync, 1}, std::chrono::seconds(2));
    actor.join();
    return result;
  }

  // Compared by name, then by content without printing a megabyte of it.
  void ExpectNotMovedAndSourceIs(const std::string& content) {
    const TFolderContents here = folder_.Contents();
    const TFolderContents there = other_->Contents();
    EXPECT_EQ(here.size(), 1u) << "the folder holds " << here.rbegin()->first;
    EXPECT_EQ(there.size(), 1u);
    ASSERT_EQ(there.count("big.wav"), 1u);
    EXPECT_TRUE(there.at("big.wav") == content)
        << "the source has " << there.at("big.wav").size() << " bytes, not " << content.size();
  }

  TFolder folder_;
  std::unique_ptr<TOtherFolder> other_;
  std::string source_;
  std::string list_;
  const std::string content_ = std::string(1 << 20, 'w') + "end\n";
};

TEST_F(RaceAcross, AFileMovedOntoTheSourceDuringTheCopyIsKept) {
  SKIP_WITHOUT_HOLD();
  other_->Write("other", "another program's file");
  const TRunResult result =
      RunWhile([this] { std::rename((other_->Path() / "other").c_str(), source_.c_str()); });
  EXPECT_EQ(result.ExitCode, 0);
  ExpectNotMovedAndSourceIs("another program's file");
}

TEST_F(RaceAcross, LinesAppendedToTheSourceDuringTheCopyAreKept) {
  SKIP_WITHOUT_HOLD();
  const TRunResult result = RunWhile([this] {
    for (int line = 0; line < 100; ++line) {
      const int fd = open(source_.c_str(), O_WRONLY | O_APPEND);
      const std::string text = "line " + std::to_string(line) + "\n";
      if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
      close(fd);
    }
  });
  EXPECT_EQ(result.ExitCode, 0);
  std::string expected = content_;
  for (int line = 0; line < 100; ++line) expected += "line " + std::to_string(line) + "\n";
  ExpectNotMovedAndSourceIs(expected);
}

// Another program changes the source after it was copied: once the copy
// has its new name (while the target's folder is synced), or while the
// source is moved aside to go. The source goes only as the file that was
// copied, unchanged: otherwise it stays as that program left it, and the
// copy goes where the source's name still holds the copied file (where the
// other program has taken it away, the copy keeps its name: the run cannot
// tell where the file went, nor whether it is still there). None of these
// changes opens the file for writing, so the
// lease stays unbroken; the looks at the source's identity, size and times
// must see them.
TEST_F(RaceAcross, ASourceChangedAfterItWasCopiedStaysAndTheCopyGoes) {
  SKIP_WITHOUT_HOLD();
  const std::string moved = (other_->Path() / "moved.wav").string();
  const timespec earlier[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  const struct {
    const char* Change;
    bool WhileMovedAside;  // else once the copy has its new name
    std::function<void()> Act;
    TFolderContents Left;  // the other folder afterwards
    mode_t Mode;           // the source's afterwards, 0 for any
    time_t Modified;       // the source's afterwards, 0 for any
  } rows[] = {
      {"renamed", false, [&] { std::rename(source_.c_str(), moved.c_str()); }, {{"moved.wav", content_}}, 0, 0},
      {"renamed and back", false,
       [&] {
         std::rename(source_.c_str(), moved.c_str());
         std::rename(moved.c_str(), source_.c_str());
       },
       {{"big.wav", content_}}, 0, 0},
      {"replaced, its file kept under another name", false,
       [&] {
         other_->Write("other", "another program's file");
         std::rename(source_.c_str(), moved.c_str());
         std::rename((other_->Path() / "other").c_str(), source_.c_str());
       },
       {{"big.wav", "another program's file"}, {"moved.wav", content_}}, 0, 0},
      {"given another modification time", false, [&] { utimensat(AT_FDCWD, source_.c_str(), earlier, 0); },
       {{"big.wav", content_}}, 0, 1000000000},
      {"given another change time (chmod)", false, [&] { chmod(source_.c_str(), 0600); }, {{"big.wav", content_}},
       0600, 0},
      {"given another modification time while it is moved aside", true,
       [&] { utimensat(AT_FDCWD, source_.c_str(), earlier, 0); }, {{"big.wav", content_}}, 0, 1000000000},
  };
  // The move aside of the source, among the run's renames.
  const int aside = SystemCallOrdinal({.Folder = folder_.Path()}, "renameat2", "/.karsvren-old-");
  ASSERT_GT(aside, 0) << "the source is not moved aside to go";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Change);
    std::filesystem::remove(folder_.Path() / "A - B - c.wav");
    for (const auto& entry : std::filesystem::directory_iterator(other_->Path())) std::filesystem::remove(entry);
    other_->Write("big.wav", content_);
    chmod(source_.c_str(), 0644);
    // The copy has its name; then the target's folder is synced (the second
    // fsync) and the source moved aside: the program is held at one of
    // them while the other program acts.
    bool held = false;
    const TRunResult result = RunHeldWhile(
        {.Folder = folder_.Path()}, row.WhileMovedAside ? THold{SYS_renameat2, aside} : THold{SYS_fsync, 2},
        [&] {
          EXPECT_TRUE(std::filesystem::exists(folder_.Path() / "A - B - c.wav"))
              << "held before the copy has its name";
          row.Act();
        },
        held);
    EXPECT_TRUE(held) << "the program never came to the held call";
    EXPECT_EQ(result.Signal, 0);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Stderr, "");
    // By name, then by content, without printing a megabyte of it.
    const auto names = [](const TFolderContents& contents) {
      std::string all;
      for (const auto& entry : contents) all += (all.empty() ? "" : ", ") + entry.first;
      return all;
    };
    // The copy gives its name up only while the source's name still holds
    // the file that was copied; where another program has taken it away,
    // the copy keeps the name, whole.
    const bool sourceThere = row.Left.count("big.wav") != 0 && row.Left.at("big.wav") == content_;
    if (sourceThere) {
      EXPECT_EQ(names(folder_.Contents()), "KARSV.txt") << "the copy stayed";
    } else {
      EXPECT_EQ(names(folder_.Contents()), "A - B - c.wav, KARSV.txt") << "the copy went";
      EXPECT_TRUE(ReadWhole(folder_.Path() / "A - B - c.wav") == content_) << "the copy is not whole";
    }
    const TFolderContents left = other_->Contents();
    EXPECT_EQ(names(left), names(row.Left));
    for (const auto& [name, content] : row.Left) {
      EXPECT_TRUE(left.count(name) != 0 && left.at(name) == content) << name << " is not as the other program left it";
    }
    struct stat status {};
    const bool there = stat(source_.c_str(), &status) == 0;
    EXPECT_TRUE(there || row.Left.count("big.wav") == 0) << "the source is gone";
    if (there && row.Mode != 0) {
      EXPECT_EQ(status.st_mode & 07777, row.Mode);
    }
    if (there && row.Modified != 0) {
      EXPECT_EQ(status.st_mtim.tv_sec, row.Modified);
    }
  }
}

TEST_F(RaceAcross, ASourceHeldOpenForWritingIsNotMoved) {
  const int writer = open(source_.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  const TRunResult result = RunProgram({.Folder = folder_.Path()});
  close(writer);
  EXPECT_EQ(result.ExitCode, 0);
  ExpectNotMovedAndSourceIs(content_);
}

TEST_F(RaceAcross, ACopyOverTheFileSizeLimitIsRemovedAndTheRunGoesOn) {
  const TRunResult result = RunProgram({.Folder = folder_.Path(), .FileSizeLimit = 100000});
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Stderr, "");
  ExpectNotMovedAndSourceIs(content_);
}

// Whether `folder` lies on a file system through FUSE (exfat-fuse, ntfs-3g).
bool OnFuse(const std::filesystem::path& folder) {
  constexpr long kFuseMagic = 0x65735546;
  struct statfs system {};
  return statfs(folder.c_str(), &system) == 0 && static_cast<long>(system.f_type) == kFuseMagic;
}

// The names FUSE gives a removed file that is still open, in `folder`.
std::string HiddenNamesIn(const std::filesystem::path& folder) {
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".fuse_hidden", 0) == 0) names += (names.empty() ? "" : ", ") + name;
  }
  return names;
}

// Through FUSE a name removed while its file is open stays as a hidden name
// (".fuse_hidden...") until the file is closed. What a folder holds when it
// is synced is what a power cut or a pulled stick leaves, and no run
// removes such a name: the move closes the source, and its copy, before it
// syncs their folders. The run is held at each of its syncs in turn while
// both folders are listed.
TEST_F(RaceAcross, NoHiddenNameOfTheTrackIsInAFolderWhenItIsSynced) {
  SKIP_WITHOUT_HOLD();
  if (!OnFuse(folder_.Path()) && !OnFuse(other_->Path())) {
    GTEST_SKIP() << "neither folder is on a file system through FUSE (filesystem.posix.exfat-to-disk and "
                    "filesystem.posix.disk-to-ntfs run this case)";
  }
  const std::filesystem::path target = folder_.Path() / "A - B - c.wav";
  const int syncs = SystemCallCounts({.Folder = folder_.Path()})["fsync"];
  ASSERT_TRUE(std::filesystem::exists(target)) << "the track was not moved";
  ASSERT_GE(syncs, 3) << "the copy, the target's folder and the source's folder";
  for (int sync = 1; sync <= syncs; ++sync) {
    SCOPED_TRACE("held at fsync " + std::to_string(sync) + " of " + std::to_string(syncs));
    std::filesystem::remove(target);
    other_->Write("big.wav", content_);
    std::string hidden;
    bool held = false;
    const TRunResult result = RunHeldWhile(
        {.Folder = folder_.Path()}, {.Call = SYS_fsync, .Ordinal = sync},
        [&] { hidden = HiddenNamesIn(folder_.Path()) + HiddenNamesIn(other_->Path()); }, held);
    EXPECT_TRUE(held) << "the run never came to that sync";
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(hidden, "");
    EXPECT_EQ(HiddenNamesIn(folder_.Path()) + HiddenNamesIn(other_->Path()), "") << "once the run has ended";
    EXPECT_EQ(other_->Contents(), TFolderContents{});
    EXPECT_TRUE(folder_.Contents().at("A - B - c.wav") == content_);
  }
}

}  // namespace
}  // namespace karsvren::e2e
