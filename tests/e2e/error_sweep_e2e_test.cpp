// Every error of every system call of a move. Each call that the move of a
// record's file makes, on one file system and across two, is made to fail
// in turn (strace -e inject=CALL:error=E:when=N) with each error that call
// can give. After each run nothing is lost (the file whole under its old
// name or its new one), nothing is left (no copy under way, no name moved
// aside), the run ends with exit code 0 and goes on to the next record, and
// it prints exactly what a run without the fault prints. A call that a
// signal can interrupt (EINTR) is made again: that run ends exactly as the
// one without the fault. The native program only: strace puts in the faults.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "album.h"
#include "folder.h"
#include "program_runner.h"
#include "syscall_injection.h"
#include "target_platform.h"

namespace karsvren::e2e {
namespace {

namespace fs = std::filesystem;

// The errors each call of a move can give, by strace's name of the call.
// Chosen from the ERRORS of each call's manual page, and from what the file
// systems that music is kept on give: EIO for every call that reaches the
// disk (a failing device); ENOSPC and EDQUOT for every call that may take
// room (writes, new files and names, attributes); EINTR for every call that
// may sleep, as any request to a FUSE or NFS file system may, where a signal
// cuts it short; and the errors that send the move another way (EXDEV,
// EINVAL, ENOSYS and EOPNOTSUPP where a call is unknown to a file system,
// EPERM where one has no hard links). Left out: errors that only a wrong
// argument gives (EBADF, EFAULT, ENAMETOOLONG, ELOOP), ENXIO of lseek (a
// claim that the rest of the file is a hole, which only the file system
// can make), EINTR where a call
// never sleeps (the lease calls, getrandom without blocking), and the two
// that only another program's state gives, which other cases make for real:
// EWOULDBLOCK of a copy's lock (another run holds it:
// LeftoverCopies.ARunNeverRemovesTheCopyOfAnotherRunThatGoesOn) and a lease
// already held (SharedAcross.WhereTheReadLeaseIsRefusedForAnyReasonTheFileStays
// tries the lease's errors in their own right).
const std::map<std::string, std::vector<std::string>>& ErrorsOfEachCall() {
  static const std::map<std::string, std::vector<std::string>> errors = {
      {"newfstatat", {"EACCES", "EIO", "ENOENT", "ENOMEM", "EOVERFLOW", "EINTR"}},
      {"statfs", {"EACCES", "EIO", "ENOSYS", "EINTR"}},
      {"openat",
       {"EACCES", "EPERM", "EIO", "ENOENT", "ENOSPC", "EDQUOT", "EMFILE", "ENFILE", "ENOMEM", "EROFS", "EEXIST",
        "EAGAIN", "EOPNOTSUPP", "EISDIR", "EINVAL", "EINTR"}},
      {"getdents64", {"EIO", "ENOENT", "EINTR"}},
      {"fcntl", {"EACCES", "EAGAIN", "EINVAL", "ENOLCK"}},
      {"flock", {"ENOLCK", "EINTR"}},
      {"copy_file_range",
       {"EXDEV", "EINVAL", "EOPNOTSUPP", "ENOSYS", "EIO", "ENOSPC", "EDQUOT", "EFBIG", "EPERM", "ETXTBSY",
        "EOVERFLOW", "EINTR"}},
      {"sendfile", {"EINVAL", "ENOSYS", "EIO", "ENOSPC", "EDQUOT", "EFBIG", "EAGAIN", "ENOMEM", "EOVERFLOW", "EINTR"}},
      {"fstatfs", {"EIO", "ENOSYS", "EINTR"}},
      {"faccessat2", {"EACCES", "EIO", "ENOENT", "ENOMEM", "EROFS", "EINTR"}},
      {"lseek", {"EINVAL", "EIO", "EOVERFLOW"}},
      {"read", {"EIO", "EINTR"}},
      {"write", {"EIO", "ENOSPC", "EDQUOT", "EFBIG", "EINTR"}},
      {"pread64", {"EIO", "EINTR"}},
      {"pwrite64", {"EIO", "ENOSPC", "EDQUOT", "EFBIG", "EINTR"}},
      {"ftruncate", {"EIO", "EFBIG", "EPERM", "EROFS", "EINTR"}},
      {"fremovexattr", {"ENODATA", "EOPNOTSUPP", "EPERM", "EIO", "EINTR"}},
      {"sync_file_range", {"EIO", "ENOSPC", "ENOMEM", "EINVAL"}},
      {"fchown", {"EPERM", "EIO", "EROFS", "EINVAL", "EINTR"}},
      {"fchmod", {"EPERM", "EIO", "EROFS", "EINTR"}},
      {"flistxattr", {"EOPNOTSUPP", "ERANGE", "EIO", "ENOMEM", "EINTR"}},
      {"fgetxattr", {"EOPNOTSUPP", "ERANGE", "ENODATA", "EIO", "EINTR"}},
      {"fsetxattr", {"EOPNOTSUPP", "ENOSPC", "EDQUOT", "EPERM", "E2BIG", "ERANGE", "EIO", "EINTR"}},
      {"utimensat", {"EPERM", "EACCES", "EIO", "EROFS", "EINTR"}},
      {"fsync", {"EIO", "ENOSPC", "EDQUOT", "EROFS", "EINVAL", "EINTR"}},
      {"linkat",
       {"EEXIST", "ENOENT", "EPERM", "EMLINK", "ENOSPC", "EDQUOT", "EIO", "EXDEV", "EACCES", "EROFS", "EINTR"}},
      {"link", {"EEXIST", "EPERM", "EMLINK", "EXDEV", "ENOSPC", "EDQUOT", "EIO", "EACCES", "EROFS", "EINTR"}},
      {"renameat2",
       {"EINVAL", "ENOSYS", "EEXIST", "EXDEV", "EACCES", "EPERM", "EBUSY", "EIO", "ENOSPC", "EDQUOT", "ENOENT",
        "EROFS", "EINTR"}},
      {"rename", {"EACCES", "EPERM", "EBUSY", "EIO", "ENOSPC", "EDQUOT", "ENOENT", "EROFS", "EINTR"}},
      {"unlink", {"EACCES", "EPERM", "EBUSY", "EIO", "ENOENT", "EROFS", "EINTR"}},
      {"getrandom", {"EAGAIN", "ENOSYS"}},
      {"close", {"EIO", "EINTR"}},
  };
  return errors;
}

// KARSVREN_ERROR_SWEEP=all: every error above for every call (EINTR where
// a call never sleeps held to the rules of any other error), and a first
// track that takes two pieces of the copy (more than 8 MB). About 20
// minutes.
bool Exhaustive() {
  const char* asked = std::getenv("KARSVREN_ERROR_SWEEP");
  return asked != nullptr && std::string(asked) == "all";
}

std::vector<std::string> ErrorsFor(const std::string& call) {
  const auto& table = ErrorsOfEachCall();
  if (!Exhaustive()) {
    const auto found = table.find(call);
    return found == table.end() ? std::vector<std::string>{} : found->second;
  }
  std::set<std::string> all;
  for (const auto& [name, errors] : table) all.insert(errors.begin(), errors.end());
  return {all.begin(), all.end()};
}

// Whether a signal can interrupt the call (the table lists EINTR for it):
// then it is made again, and the run ends as if nothing had happened.
bool Interruptible(const std::string& call) {
  const auto& table = ErrorsOfEachCall();
  const auto found = table.find(call);
  return found != table.end() &&
         std::find(found->second.begin(), found->second.end(), "EINTR") != found->second.end();
}

// A line of strace's: its call's name, or "" for a signal or the exit.
std::string CallOf(const std::string& line) {
  const std::size_t end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_");
  return end != std::string::npos && end > 0 && line[end] == '(' ? line.substr(0, end) : "";
}

// One call of a run: its name, its ordinal among the run's calls of that
// name (strace's "when"), and its line.
struct TCall {
  std::string Name;
  int Ordinal;
  std::string Line;
};

// The calls from the first that works on record 1's source to the last
// before the first that works on record 2's: the existence test and the
// move of record 1. The writes of the output and the reads of the list are
// the run's, not the move's.
std::vector<TCall> CallsOfTheFirstMove(const std::vector<std::string>& trace) {
  std::map<std::string, int> ordinals;
  std::vector<TCall> calls;
  std::string listRead = "read(3,";
  bool within = false;
  for (const std::string& line : trace) {
    const std::string name = CallOf(line);
    if (name.empty()) continue;
    const int ordinal = ++ordinals[name];
    if (line.find("\"KARSV.txt\"") != std::string::npos && name == "openat") {
      listRead = "read(" + line.substr(line.rfind("= ") + 2) + ",";
    }
    if (line.rfind("write(1,", 0) == 0 || line.rfind(listRead, 0) == 0) continue;
    if (line.find("s2.wav\"") != std::string::npos) break;
    within = within || line.find("s1.wav\"") != std::string::npos;
    if (within) calls.push_back({name, ordinal, line});
  }
  return calls;
}

// The injection that makes the `ordinal`th call of `call` fail with `error`.
std::string Failing(const std::string& call, int ordinal, const std::string& error) {
  return call + ":error=" + error + ":when=" + std::to_string(ordinal);
}

// What a way of moving is: the file systems, and the faults that every run
// of its sweep has (a file system without a feature, a writer that breaks
// the lease), computed from the trace of a clean run.
struct TMoveWay {
  const char* Name;
  bool Across;  // record 1's source on another file system
  std::function<std::vector<std::string>(const std::vector<std::string>& cleanTrace)> Base;
  bool MovedWithBase;    // whether record 1 moves in the run with the base faults alone
  bool BothNamesAllowed;  // a whole file under both names is a documented outcome
};

std::ostream& operator<<(std::ostream& out, const TMoveWay& way) { return out << way.Name; }

std::vector<std::string> NoBase(const std::vector<std::string>&) { return {}; }

// A writer breaks the lease once the copy has its new name: the lease
// reads as gone in the look that follows the sync of the target's folder,
// and the copy's name is taken back.
std::vector<std::string> LeaseBrokenOnceNamed(const std::vector<std::string>& cleanTrace) {
  bool synced = false;
  // The folder is opened for other looks before the copy too: its sync is
  // the first opening after the copy's own fsync.
  bool copySynced = false;
  for (const TCall& call : CallsOfTheFirstMove(cleanTrace)) {
    copySynced = copySynced || call.Name == "fsync";
    synced = synced ||
             (copySynced && call.Line.rfind("openat(AT_FDCWD, \".\", O_RDONLY|O_CLOEXEC|O_DIRECTORY)", 0) == 0);
    if (synced && call.Name == "fcntl" && call.Line.find("F_GETLEASE") != std::string::npos) {
      return {"fcntl:retval=2:when=" + std::to_string(call.Ordinal)};  // F_UNLCK: no lease
    }
  }
  return {"fcntl:retval=2:when=999999"};  // not found: the reference run shows it
}

const TMoveWay kWays[] = {
    {"WithinOneFileSystem", false, NoBase, true, false},
    // A file system without RENAME_NOREPLACE (NTFS through ntfs-3g): a hard
    // link, then the old name moved aside and removed.
    {"WithinOneFileSystemByAHardLink", false,
     [](const std::vector<std::string>&) { return std::vector<std::string>{"renameat2:error=EINVAL"}; }, true,
     false},
    // Without hard links too (exFAT through FUSE): a check, then a rename.
    {"WithinOneFileSystemByACheckAndARename", false,
     [](const std::vector<std::string>&) {
       return std::vector<std::string>{"renameat2:error=EINVAL", "link:error=EPERM"};
     },
     true, false},
    {"AcrossFileSystems", true, NoBase, true, false},
    // A source that the kernel cannot copy by itself: reads and writes.
    {"AcrossFileSystemsByReadsAndWrites", true,
     [](const std::vector<std::string>&) {
       return std::vector<std::string>{"copy_file_range:error=EOPNOTSUPP", "sendfile:error=EINVAL"};
     },
     true, false},
    // The copy's new name taken back: with a second fault there, the copy
    // may keep the new name beside the source, whole (docs/reliability.md).
    {"AcrossFileSystemsWhenTheLeaseBreaksOnceTheCopyIsNamed", true, LeaseBrokenOnceNamed, false, true},
};

class ErrorSweep : public ::testing::TestWithParam<TMoveWay> {
 protected:
  void SetUp() override {
    if (!TargetIsPosix()) GTEST_SKIP() << "strace puts the faults into the native program's calls";
    if (Target().Emulated) GTEST_SKIP() << "strace would trace the emulator's calls";
    if (const auto why = StraceUnusable()) GTEST_SKIP() << *why;
    if (std::getenv("KARSVREN_SANITIZED") != nullptr) {
      GTEST_SKIP() << "the sanitizers' own calls would mingle with the move's";
    }
    if (GetParam().Across) {
      other_ = std::make_unique<TOtherFolder>(folder_);
      if (other_->Path().empty()) GTEST_SKIP() << other_->WhyNot();
    }
    const std::size_t size = Exhaustive() ? (std::size_t{8} << 20) + 4097 : 300000;
    track1_.resize(size);
    for (std::size_t at = 0; at < size; ++at) track1_[at] = static_cast<char>('a' + (at * 7 + at / 4096) % 26);
  }

  // Where the sources are.
  fs::path SourceFolder() const { return other_ ? other_->Path() : folder_.Path(); }
  std::string SourceName(int record) const {
    const std::string name = "s" + std::to_string(record) + ".wav";
    return other_ ? (SourceFolder() / name).string() : name;
  }

  // The folders as before every run: the list of two records, the sources,
  // and the folder that record 2 moves into (so that nothing of record 1's
  // move can be cleared away by record 2's).
  std::string List() const {
    return SourceName(1) + "\nA\nnote\nB\n[1]\nspare\n" + SourceName(2) + "\nnext/A\nnote\nB\n[2]\nspare\n";
  }
  void Reset() const {
    for (const fs::path& folder : {folder_.Path(), SourceFolder()}) {
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    }
    folder_.Write("KARSV.txt", List());
    folder_.MakeDirectory("next");
    WriteSource("s1.wav", track1_);
    WriteSource("s2.wav", kTrack2);
  }
  void WriteSource(const std::string& name, const std::string& content) const {
    if (other_) {
      other_->Write(name, content);
    } else {
      folder_.Write(name, content);
    }
  }

  // Both folders' entries, the sources' as "there/NAME" when they are on
  // another file system.
  TFolderContents Contents() const {
    TFolderContents all = folder_.Contents();
    if (other_) {
      for (auto& [name, content] : other_->Contents()) all["there/" + name] = std::move(content);
    }
    return all;
  }
  std::string Old(int record) const { return (other_ ? "there/s" : "s") + std::to_string(record) + ".wav"; }

  // What a run prints: both records, then 25 empty ones.
  std::string Output() const {
    std::string output = kBanner + SourceName(1) + "\r\nA - B - 1\r\n(note)\r\n\r\n" + SourceName(2) +
                         "\r\nnext/A - B - 2\r\n(note)\r\n\r\n";
    for (int record = 3; record <= 27; ++record) output += "\r\n -  - \r\n()\r\n\r\n";
    return output;
  }

  // What is wrong with the folders after a run with a fault; "" if nothing.
  std::string Problem(TFolderContents after, bool bothNamesAllowed) const {
    if (after["KARSV.txt"] != List()) return "the list changed";
    after.erase("KARSV.txt");
    if (after.erase("next/") != 1) return "the folder next/ is gone";
    if (after.count(Old(2)) != 0 || after["next/A - B - 2.wav"] != kTrack2) return "record 2 was not moved";
    after.erase("next/A - B - 2.wav");
    const bool old = after.count(Old(1)) != 0;
    const bool moved = after.count("A - B - 1.wav") != 0;
    if (!old && !moved) {
      for (const auto& [name, content] : after) {
        if (content == track1_) return "record 1's file is only under " + name;
      }
      return "record 1's file is lost";
    }
    if (old && moved && !bothNamesAllowed) return "record 1's file is under both names";
    for (const std::string& name : {Old(1), std::string("A - B - 1.wav")}) {
      if (after.count(name) != 0 && after[name] != track1_) return name + " is not whole";
      after.erase(name);
    }
    if (!after.empty()) return "left behind: " + after.begin()->first;
    return "";
  }

  TFolder folder_;
  std::unique_ptr<TOtherFolder> other_;
  std::string track1_;
  const std::string kTrack2 = "the second track";
};

TEST_P(ErrorSweep, EveryErrorOfEveryCallLosesNothingLeavesNothingAndTheRunGoesOn) {
  const TMoveWay& way = GetParam();
  const auto started = std::chrono::steady_clock::now();
  const TRunRequest request{.Folder = folder_.Path()};

  // The calls, from a clean run and from one with the way's own faults.
  Reset();
  TRunResult clean;
  const std::vector<std::string> cleanTrace = SystemCallTrace(request, {}, clean);
  ASSERT_EQ(clean.ExitCode, 0);
  ASSERT_EQ(clean.Stdout, Output());
  const std::vector<std::string> base = way.Base(cleanTrace);
  Reset();
  TRunResult reference;
  const std::vector<TCall> calls = CallsOfTheFirstMove(SystemCallTrace(request, base, reference));
  const TFolderContents referenceAfter = Contents();
  ASSERT_EQ(reference.ExitCode, 0);
  ASSERT_EQ(reference.Stderr, "");
  ASSERT_EQ(reference.Stdout, Output());
  ASSERT_EQ(Problem(referenceAfter, false), "");
  ASSERT_EQ(referenceAfter.count("A - B - 1.wav"), way.MovedWithBase ? 1u : 0u)
      << "the way's own faults do not lead where they should";

  // The calls the sweep fails: those of the move, from the first of the
  // way's own faults on; the calls those faults take are not failed again.
  std::set<std::string> taken;
  for (const std::string& inject : base) taken.insert(inject.substr(0, inject.find(':')));
  std::size_t first = 0;
  if (!base.empty()) {
    while (first < calls.size() && calls[first].Line.find("(INJECTED)") == std::string::npos) ++first;
    ASSERT_LT(first, calls.size()) << "the way's own faults hit no call of the move";
  }

  // Across file systems the move's first fsync is the copy's: while it has
  // not been seen to succeed, the copy may not stand for the source.
  std::size_t copysSync = calls.size();
  if (way.Across) {
    for (std::size_t index = 0; index < calls.size() && copysSync == calls.size(); ++index) {
      if (calls[index].Name == "fsync") copysSync = index;
    }
    ASSERT_LT(copysSync, calls.size()) << "the move across made no fsync";
  }

  int runs = 0;
  int swept = 0;
  int moved = 0;
  int kept = 0;
  int both = 0;
  int hidden = 0;
  int lost = 0;
  std::vector<std::string> faults;
  for (std::size_t index = first; index < calls.size(); ++index) {
    const TCall& call = calls[index];
    if (taken.count(call.Name) != 0) continue;
    const std::vector<std::string> errors = ErrorsFor(call.Name);
    if (errors.empty()) {
      faults.push_back("no errors are listed for " + call.Name + ", a call of the move: " + call.Line);
      continue;
    }
    ++swept;
    for (const std::string& error : errors) {
      Reset();
      std::vector<std::string> injects = base;
      injects.push_back(Failing(call.Name, call.Ordinal, error));
      const TRunResult result = RunWithInjections(request, injects);
      const TFolderContents after = Contents();
      ++runs;
      std::string problem;
      if (result.ExitCode != 0) {
        problem = "exit code " + std::to_string(result.ExitCode);
      } else if (!result.Stderr.empty()) {
        problem = "standard error: " + result.Stderr;
      } else if (result.Stdout != reference.Stdout) {
        problem = "the output differs";
      } else if (error == "EINTR" && Interruptible(call.Name) && after != referenceAfter) {
        problem = "the interrupted call was not made again: the folders differ from a run without the fault";
      } else {
        problem = Problem(after, way.BothNamesAllowed);
      }
      if (problem.empty() && index == copysSync && error != "EINTR" &&
          (after.count("A - B - 1.wav") != 0 || after.count(Old(1)) == 0)) {
        problem = "the copy's sync failed, yet record 1's source is not kept alone under its old name";
      }
      if (!problem.empty()) faults.push_back(call.Name + " #" + std::to_string(call.Ordinal) + " " + error + " (" +
                                             call.Line + "): " + problem);
      const bool isMoved = after.count("A - B - 1.wav") != 0 && after.at("A - B - 1.wav") == track1_;
      const bool isKept = after.count(Old(1)) != 0 && after.at(Old(1)) == track1_;
      const bool isThere = std::any_of(after.begin(), after.end(), [this](const auto& entry) {
        return entry.second == track1_;
      });
      (isMoved && isKept ? both : isMoved ? moved : isKept ? kept : isThere ? hidden : lost) += 1;
    }
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  std::cout << way.Name << ": " << swept << " calls failed with " << runs << " errors in all; record 1 moved "
            << moved << " times, kept in place " << kept << " times, whole under both names " << both
            << " times, only under another name " << hidden << " times, lost " << lost << " times; "
            << seconds.count() << " s\n";
  RecordProperty("Calls", swept);
  RecordProperty("Runs", runs);
  RecordProperty("Lost", lost);
  RecordProperty("OnlyUnderAnotherName", hidden);
  std::string report;
  for (const std::string& fault : faults) report += "\n  " + fault;
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults:" << report;
  EXPECT_GT(swept, 0);
}

// The ordinal of the first call of `call` at or after the first line of
// `trace` that holds `marker`; 0 when there is none.
int OrdinalAtOrAfter(const std::vector<std::string>& trace, const std::string& marker, const std::string& call) {
  int ordinal = 0;
  bool seen = false;
  for (const std::string& line : trace) {
    seen = seen || line.find(marker) != std::string::npos;
    if (CallOf(line) != call) continue;
    ++ordinal;
    if (seen) return ordinal;
  }
  return 0;
}

// The list, too, is read whatever call of its reading a signal interrupts;
// such a run is no failure (an interrupted open would otherwise be reported
// by its number, 4, as "Too many open files.").
TEST(InterruptedCalls, TheListIsReadAllTheSame) {
  if (!TargetIsPosix()) GTEST_SKIP() << "strace puts the faults into the native program's calls";
  if (Target().Emulated) GTEST_SKIP() << "strace would trace the emulator's calls";
  if (const auto why = StraceUnusable()) GTEST_SKIP() << *why;
  std::vector<std::string> trace;
  {
    TFolder folder;
    MakeAlbum(folder);
    TRunResult clean;
    trace = SystemCallTrace({.Folder = folder.Path()}, {}, clean);
    ASSERT_EQ(clean.ExitCode, 0);
  }
  // The list's open, the look at what it opened, and its first read.
  for (const std::string call : {"openat", "newfstatat", "read"}) {
    SCOPED_TRACE(call);
    const int ordinal = OrdinalAtOrAfter(trace, "\"KARSV.txt\"", call);
    ASSERT_GT(ordinal, 0) << "no " << call << " of the list";
    const TFolder folder;
    MakeAlbum(folder);
    const TRunResult result = RunWithInjection({.Folder = folder.Path()}, Failing(call, ordinal, "EINTR"));
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Stderr, "");
    EXPECT_EQ(result.Stdout, AlbumOutput());
    EXPECT_EQ(folder.Contents(), AlbumAfter(27));
  }
}

INSTANTIATE_TEST_SUITE_P(Moves, ErrorSweep, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<TMoveWay>& way) { return way.param.Name; });

}  // namespace
}  // namespace karsvren::e2e
