// Moves of the Windows program from another volume into the folder, where
// the move cannot simply rename: a full volume, a run killed in the middle of
// a copy, a source that another Windows program writes, targets that exist
// or appear during the copy, a copy that a run cut off with its system left
// behind. After every run each track is whole under its old name or its new
// one, nothing partial is under a new name, and no copy is left; a second
// run changes nothing that the first got right. Under wine, drive Z: maps
// the unix root, so a source in /dev/shm is on another volume than a folder
// on the disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "folder.h"
#include "move/private_names.h"
#include "program_runner.h"
#include "target_platform.h"

namespace karsvren::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMegabyte = std::size_t{1} << 20;
// The names of the copies the program makes while it copies.
const std::string kCopyPrefix = ".karsvren-copy-";

// One megabyte of track `track`: no two megabytes of any tracks are alike,
// so a copy that is cut short, shifted or mixed shows.
std::string Block(int track, std::size_t index) {
  std::string block(kMegabyte, '\0');
  for (std::size_t word = 0; word < kMegabyte / 8; ++word) {
    const std::uint64_t value = (static_cast<std::uint64_t>(track) << 56) ^ (static_cast<std::uint64_t>(index) << 32) ^ word;
    std::memcpy(&block[word * 8], &value, 8);
  }
  return block;
}

void WriteTrack(const fs::path& path, int track, std::size_t megabytes) {
  std::ofstream file(path, std::ios::binary);
  for (std::size_t index = 0; index < megabytes; ++index) file << Block(track, index);
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// Whether the file holds track `track` whole.
bool HoldsTrack(const fs::path& path, int track, std::size_t megabytes) {
  std::error_code error;
  if (fs::file_size(path, error) != megabytes * kMegabyte || error) return false;
  std::ifstream file(path, std::ios::binary);
  std::string block(kMegabyte, '\0');
  for (std::size_t index = 0; index < megabytes; ++index) {
    if (!file.read(block.data(), static_cast<std::streamsize>(kMegabyte)) || block != Block(track, index)) return false;
  }
  return true;
}

// The names in a folder, with their sizes.
std::map<std::string, std::uintmax_t> Entries(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> entries;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code sizeError;
    const std::uintmax_t size = entry.is_regular_file(sizeError) ? entry.file_size(sizeError) : 0;
    entries[entry.path().filename().string()] = size;
  }
  return entries;
}

// Waits until a file in `folder` other than `known` has grown to `bytes`:
// a copy under way. False when the program ended first.
bool WaitForACopy(const fs::path& folder, const std::set<std::string>& known, std::uintmax_t bytes,
                  const std::atomic<bool>& ended) {
  while (!ended) {
    for (const auto& [name, size] : Entries(folder)) {
      if (known.count(name) == 0 && size >= bytes) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// What the test folders' wine does when a program is killed: it closes the
// program's handles, and a copy marked for deletion goes with them, a moment
// after the process.
void WaitUntilNoCopyIsLeft(const fs::path& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    bool any = false;
    for (const auto& [name, size] : Entries(folder)) any = any || name.rfind(kCopyPrefix, 0) == 0;
    if (!any || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A tmpfs of a given size mounted on a test folder for one case, or the
// test folder itself.
class TTargetFolder {
 public:
  explicit TTargetFolder(int megabytes) {
    if (megabytes == 0) return;
    if (geteuid() != 0) {
      whyNot_ = "mounting a small volume needs root";
      return;
    }
    const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
    if (mount("tmpfs", folder_.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      whyNot_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~TTargetFolder() {
    if (mounted_ && umount(folder_.Path().c_str()) != 0) umount2(folder_.Path().c_str(), MNT_DETACH);
  }
  TTargetFolder(const TTargetFolder&) = delete;
  TTargetFolder& operator=(const TTargetFolder&) = delete;

  const TFolder& Folder() const { return folder_; }
  const fs::path& Path() const { return folder_.Path(); }
  const std::string& WhyNot() const { return whyNot_; }

 private:
  TFolder folder_;
  bool mounted_ = false;
  std::string whyNot_;
};

// What happens besides the program's runs.
enum class TDuring {
  Nothing,
  // The program is killed once a copy in the folder has grown to 16 MB.
  KillMidCopy,
  // The first run is started with a file size limit of 100,000 bytes.
  FileSizeLimit,
  // A Windows program holds track 1 open for writing during the first run;
  // once track 2's copy has grown to 16 MB, Windows programs try to open
  // track 2 for writing, to move a file of their own onto its name, and to
  // move it aside and put their file under its name.
  WindowsProgramsWantTheSources,
  // Another program's file bears track 1's new name before the run; another
  // one makes a file of track 2's new name once its copy has grown to 16 MB.
  OtherFilesTakeTheNames,
  // The folder holds two copies of the program's: one that a run cut off
  // with its system left behind, and one that a Windows program holds as a
  // running karsvren holds its copy.
  CopiesAreThere,
};

struct TMoveCase {
  const char* Name;
  int VolumeMegabytes;  // 0: the folder is a test folder; else a tmpfs of this size
  std::vector<std::size_t> TrackMegabytes;
  TDuring During;
  std::set<int> MovedByTheFirstRun;
  std::set<int> MovedAfterTheSecondRun;
};

void PrintTo(const TMoveCase& move, std::ostream* stream) { *stream << move.Name; }

const TMoveCase kMoveCases[] = {
    {"AFullVolumeGetsOnlyWholeFiles", 60, {40, 40, 40}, TDuring::Nothing, {1}, {1}},
    {"ACopyKilledMidwayLeavesNothingAndTheNextRunMovesTheFile", 0, {300}, TDuring::KillMidCopy, {}, {1}},
    {"ACopyOverTheFileSizeLimitLeavesNothing", 0, {1}, TDuring::FileSizeLimit, {}, {1}},
    {"ASourceThatAWindowsProgramWritesStaysAndNoneCanTakeItDuringTheCopy", 0, {1, 200},
     TDuring::WindowsProgramsWantTheSources, {2}, {1, 2}},
    {"ATargetThatExistsOrAppearsIsNeverReplaced", 0, {1, 200}, TDuring::OtherFilesTakeTheNames, {}, {}},
    {"ALeftoverCopyGoesAndAHeldOneStays", 0, {2}, TDuring::CopiesAreThere, {1}, {1}},
};

const std::string kLeftover = CopyNameOf("0123456789ab");
const std::string kHeldCopy = CopyNameOf("fedcba987654");

class WindowsMove : public ::testing::TestWithParam<TMoveCase> {
 protected:
  void SetUp() override {
    if (TargetIsPosix()) GTEST_SKIP() << "a case of the Windows program's move";
    const TMoveCase& move = GetParam();
    if (const char* probe = std::getenv("KARSVREN_SHARE_PROBE")) probe_ = probe;
    if (probe_.empty() && (move.During == TDuring::WindowsProgramsWantTheSources || move.During == TDuring::CopiesAreThere)) {
      GTEST_SKIP() << "needs the Windows share probe (--share-probe)";
    }
    target_ = std::make_unique<TTargetFolder>(move.VolumeMegabytes);
    if (!target_->WhyNot().empty()) GTEST_SKIP() << target_->WhyNot();
    sources_ = std::make_unique<TOtherFolder>(target_->Folder());
    if (sources_->Path().empty()) GTEST_SKIP() << sources_->WhyNot();
    for (std::size_t track = 1; track <= move.TrackMegabytes.size(); ++track) {
      const int number = static_cast<int>(track);
      WriteTrack(Source(number), number, move.TrackMegabytes[track - 1]);
      // As the program reads it: wine takes a unix path on drive Z:, the
      // drive of the current folder.
      list_ += Source(number).string() + "\r\nA\r\nnote\r\nB\r\n[" + std::to_string(track) + "]\r\nspare\r\n";
    }
    target_->Folder().Write("KARSV.txt", list_);
  }

  fs::path Source(int track) const { return sources_->Path() / ("s" + std::to_string(track) + ".wav"); }
  static std::string Target(int track) { return "A - B - " + std::to_string(track) + ".wav"; }

  // What is wrong after a run: every track whole in its one place, the
  // other programs' files as they left them, and nothing else in either
  // folder.
  std::string Problem(const std::set<int>& moved) const {
    const TMoveCase& move = GetParam();
    std::map<std::string, std::uintmax_t> here = Entries(target_->Path());
    std::map<std::string, std::uintmax_t> there = Entries(sources_->Path());
    if (ReadWhole(target_->Path() / "KARSV.txt") != list_) return "the list changed";
    here.erase("KARSV.txt");
    for (const auto& [name, content] : others_) {
      if (ReadWhole(target_->Path() / name) != content) return name + " is not as the other program left it";
      here.erase(name);
    }
    for (const auto& [name, content] : otherSources_) {
      if (ReadWhole(sources_->Path() / name) != content) return name + " is not as the other program left it";
      there.erase(name);
    }
    for (std::size_t index = 0; index < move.TrackMegabytes.size(); ++index) {
      const int track = static_cast<int>(index) + 1;
      const bool isMoved = moved.count(track) != 0;
      const fs::path where = isMoved ? target_->Path() / Target(track) : Source(track);
      if (!HoldsTrack(where, track, move.TrackMegabytes[index])) {
        return "track " + std::to_string(track) + " is not whole under its " + (isMoved ? "new" : "old") + " name";
      }
      if (isMoved) {
        here.erase(Target(track));
      } else {
        there.erase(Source(track).filename().string());
      }
    }
    if (!here.empty()) return "left in the folder: " + here.begin()->first + " (" + std::to_string(here.begin()->second) + " bytes)";
    if (!there.empty()) return "left in the source folder: " + there.begin()->first;
    return "";
  }

  std::unique_ptr<TTargetFolder> target_;
  std::unique_ptr<TOtherFolder> sources_;
  std::string list_;
  std::string probe_;
  // Other programs' files in the folder and beside the sources.
  std::map<std::string, std::string> others_;
  std::map<std::string, std::string> otherSources_;
};

TEST_P(WindowsMove, AcrossVolumes) {
  const TMoveCase& move = GetParam();
  std::unique_ptr<TBackgroundProgram> holder;
  // Windows programs that act during a copy, and their exit codes.
  std::vector<std::unique_ptr<TBackgroundProgram>> others;
  std::vector<int> otherCodes;
  std::atomic<bool> acted{false};
  TRunRequest first{.Folder = target_->Path()};

  switch (move.During) {
    case TDuring::Nothing:
      break;
    case TDuring::KillMidCopy:
      first.WhileRunning = [&](pid_t program, const std::atomic<bool>& ended) {
        if (!WaitForACopy(target_->Path(), {"KARSV.txt"}, 16 * kMegabyte, ended)) return;
        kill(program, SIGKILL);
        acted = true;
      };
      break;
    case TDuring::FileSizeLimit:
      first.FileSizeLimit = 100000;
      break;
    case TDuring::WindowsProgramsWantTheSources:
      holder = std::make_unique<TBackgroundProgram>(target_->Path(),
                                                    std::vector<std::string>{probe_, "hold", Source(1).string()});
      ASSERT_EQ(holder->ReadLine(), "ready");
      otherSources_["other.wav"] = "another program's file";
      sources_->Write("other.wav", otherSources_["other.wav"]);
      for (const std::vector<std::string>& action :
           {std::vector<std::string>{"write", Source(2).string()},
            std::vector<std::string>{"replace", (sources_->Path() / "other.wav").string(), Source(2).string()},
            std::vector<std::string>{"swap", Source(2).string(), (sources_->Path() / "other.wav").string()}}) {
        std::vector<std::string> words = {probe_, "later"};
        words.insert(words.end(), action.begin(), action.end());
        others.push_back(std::make_unique<TBackgroundProgram>(target_->Path(), words));
        ASSERT_EQ(others.back()->ReadLine(), "ready");
      }
      first.WhileRunning = [&](pid_t, const std::atomic<bool>& ended) {
        if (!WaitForACopy(target_->Path(), {"KARSV.txt"}, 16 * kMegabyte, ended)) return;
        // All at once, while the copy is still under way.
        otherCodes.assign(others.size(), -1);
        std::vector<std::thread> acting;
        for (std::size_t index = 0; index < others.size(); ++index) {
          acting.emplace_back([&, index] { otherCodes[index] = others[index]->Finish(); });
        }
        for (std::thread& thread : acting) thread.join();
        acted = true;
      };
      break;
    case TDuring::OtherFilesTakeTheNames:
      others_[Target(1)] = "another program's file, there before the run";
      others_[Target(2)] = "another program's file, made during the copy";
      target_->Folder().Write(Target(1), others_[Target(1)]);
      first.WhileRunning = [&](pid_t, const std::atomic<bool>& ended) {
        if (!WaitForACopy(target_->Path(), {"KARSV.txt", Target(1)}, 16 * kMegabyte, ended)) return;
        // As a shell's redirection makes it.
        const int fd = open((target_->Path() / Target(2)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string& content = others_[Target(2)];
        acted = fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        if (fd >= 0) close(fd);
      };
      break;
    case TDuring::CopiesAreThere:
      target_->Folder().Write(kLeftover, Block(1, 0));
      others_[kHeldCopy] = "a copy under way";
      target_->Folder().Write(kHeldCopy, others_[kHeldCopy]);
      holder = std::make_unique<TBackgroundProgram>(target_->Path(), std::vector<std::string>{probe_, "keep", kHeldCopy});
      ASSERT_EQ(holder->ReadLine(), "ready");
      break;
  }

  const TRunResult firstRun = RunProgram(first);
  if (move.During == TDuring::KillMidCopy) {
    ASSERT_TRUE(acted) << "the copy was never seen under way";
    EXPECT_EQ(firstRun.Signal, SIGKILL);
  } else if (move.During == TDuring::FileSizeLimit && firstRun.Signal != 0) {
    // Wine's process dies of SIGXFSZ at the limit: wine's own doing.
    EXPECT_EQ(firstRun.Signal, SIGXFSZ);
  } else {
    EXPECT_EQ(firstRun.ExitCode, 0) << firstRun.Stderr;
    EXPECT_EQ(firstRun.Stderr, "");
  }
  if (firstRun.Signal != 0) WaitUntilNoCopyIsLeft(target_->Path());
  if (move.During == TDuring::OtherFilesTakeTheNames || move.During == TDuring::WindowsProgramsWantTheSources) {
    EXPECT_TRUE(acted) << "the copy was never seen under way";
  }
  if (move.During == TDuring::WindowsProgramsWantTheSources) {
    // Each refused, by the source's sharing (the replacement, on Windows
    // and wine alike, as access denied).
    EXPECT_EQ(otherCodes, (std::vector<int>{32, 5, 32})) << "write, replace, swap";
  }
  EXPECT_EQ(Problem(move.MovedByTheFirstRun), "") << "after the first run";
  // Let go now; a copy that was held goes with the next copy made here,
  // which the second run has no cause to make.
  if (holder) {
    EXPECT_EQ(holder->Finish(), 0);
  }

  const TRunResult secondRun = RunProgram({.Folder = target_->Path()});
  EXPECT_EQ(secondRun.ExitCode, 0) << secondRun.Stderr;
  EXPECT_EQ(Problem(move.MovedAfterTheSecondRun), "") << "after the second run";
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsMove, ::testing::ValuesIn(kMoveCases),
                         [](const ::testing::TestParamInfo<TMoveCase>& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace karsvren::e2e
