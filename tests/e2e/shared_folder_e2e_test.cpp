// Moves of the native program from another file system in folders that
// other people and other programs share: the copy keeps what its owner gave
// and grants no more, the file stays where no read lease can be had, a
// writer is never kept waiting long, nothing is removed by a name another
// program can re-point, and no copy of a killed run outlives the next run.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "folder.h"
#include "program_runner.h"
#include "syscall_injection.h"
#include "target_platform.h"

namespace karsvren::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

std::optional<std::string> WhyNoStrace() {
  if (Target().Emulated) return "strace would trace the emulator's calls";
  return StraceUnusable();
}

// Why the program cannot be held at a call here (strace finds the call).
std::optional<std::string> WhyNoHold() {
  if (const auto why = WhyNoStrace()) return why;
  return HoldUnusable();
}

std::string ListNaming(const fs::path& source, const std::string& namePart1 = "A") {
  return source.string() + "\n" + namePart1 + "\nnote\nB\n[c]\nspare\n";
}

// Names in a folder, without their contents (some files here are large).
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file on another file system, named in the list of a test folder on the
// disk, moved by the program.
class SharedAcross : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TargetIsPosix()) GTEST_SKIP() << "a case of the native program's move";
    other_.emplace(folder_);
    if (other_->Path().empty()) GTEST_SKIP() << other_->WhyNot();
    source_ = other_->Path() / "s.wav";
    target_ = folder_.Path() / "A - B - c.wav";
  }

  // Both folders open to every account that a case runs the program as.
  void OpenToEveryone() const {
    fs::permissions(folder_.Path(), fs::perms::all);
    fs::permissions(other_->Path(), fs::perms::all);
  }

  // Not moved: the source as `content`, the folder with the list only.
  void ExpectStays(const std::string& content) {
    EXPECT_EQ(NamesIn(folder_.Path()), std::vector<std::string>{"KARSV.txt"});
    EXPECT_EQ(NamesIn(other_->Path()), std::vector<std::string>{"s.wav"});
    const std::string now = ReadWhole(source_);
    EXPECT_TRUE(now == content) << "the source holds " << now.size() << " bytes, not " << content.size();
  }

  TFolder folder_;
  std::optional<TOtherFolder> other_;
  fs::path source_;
  fs::path target_;
};

// ---------------------------------------------------------------------------
// What the copy keeps.

// An access ACL as the system stores it in an extended attribute.
struct TAclEntry {
  std::uint16_t Tag;
  std::uint16_t Permissions;
  std::uint32_t Id;
};
constexpr std::uint16_t kAclOwner = 0x01, kAclUser = 0x02, kAclOwningGroup = 0x04, kAclMask = 0x10,
                        kAclOthers = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

std::string AclBytes(const std::vector<TAclEntry>& entries) {
  std::string bytes = {2, 0, 0, 0};
  for (const TAclEntry& entry : entries) {
    for (const unsigned value : {unsigned{entry.Tag}, unsigned{entry.Permissions}}) {
      bytes += static_cast<char>(value & 0xFF);
      bytes += static_cast<char>(value >> 8);
    }
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(entry.Id >> shift & 0xFF);
  }
  return bytes;
}

std::optional<std::string> Attribute(const fs::path& file, const char* name) {
  char value[4096];
  const ssize_t size = lgetxattr(file.c_str(), name, value, sizeof value);
  if (size < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(size));
}

struct TKeptCase {
  const char* What;
  bool AsNobody;  // else as root
  uid_t Owner;
  gid_t Group;
  mode_t Mode;
  std::optional<std::vector<TAclEntry>> Acl;  // with a user attribute too
  uid_t KeptOwner;
  gid_t KeptGroup;
  mode_t KeptMode;
  std::optional<std::vector<TAclEntry>> KeptAcl;
};

const std::vector<TAclEntry> kSharedAcl = {{kAclOwner, 6, kNoId}, {kAclUser, 6, 1234}, {kAclOwningGroup, 6, kNoId},
                                           {kAclMask, 6, kNoId},  {kAclOthers, 4, kNoId}};
const std::vector<TAclEntry> kSharedAclForOthers = {{kAclOwner, 6, kNoId}, {kAclUser, 6, 1234},
                                                    {kAclOwningGroup, 4, kNoId}, {kAclMask, 6, kNoId},
                                                    {kAclOthers, 4, kNoId}};

const TKeptCase kKeptCases[] = {
    {"root moves another user's set-user-ID program", false, kNobody, kNoGroup, 04755, {},
     kNobody, kNoGroup, 04755, {}},
    {"root moves another user's private file", false, kNobody, kNoGroup, 0600, {}, kNobody, kNoGroup, 0600, {}},
    {"root moves a file with an ACL and a user attribute", false, kNobody, kNoGroup, 0664, kSharedAcl,
     kNobody, kNoGroup, 0664, kSharedAcl},
    {"the owner moves a set-group-ID file of its own group", true, kNobody, kNoGroup, 02770, {},
     kNobody, kNoGroup, 02770, {}},
    {"the owner moves a set-group-ID file of a group it is not in", true, kNobody, 0, 02775, {},
     kNobody, kNoGroup, 0755, {}},
    {"the owner moves a file of a group it is not in, whose ACL gives that group more", true, kNobody, 0, 0664,
     kSharedAcl, kNobody, kNoGroup, 0664, kSharedAclForOthers},
};

TEST_F(SharedAcross, TheCopyKeepsOwnerGroupModeTimesAndAttributesAndGrantsNoMore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the files to other users";
  if (!TestFolderFileSystem().PermissionBits) GTEST_SKIP() << "the test folders' file system keeps no modes";
  OpenToEveryone();
  const std::optional<std::string> nobodyCannot = WhyUnreachable(Nobody(), {folder_.Path(), other_->Path()});
  for (const TKeptCase& row : kKeptCases) {
    SCOPED_TRACE(row.What);
    if (row.AsNobody && nobodyCannot) {
      std::cout << "SKIPPED the row \"" << row.What << "\": " << *nobodyCannot << "\n";
      continue;
    }
    other_->Write("s.wav", "a track of another user");
    ASSERT_EQ(chown(source_.c_str(), row.Owner, row.Group), 0);
    ASSERT_EQ(chmod(source_.c_str(), row.Mode), 0);
    if (row.Acl) {
      const std::string acl = AclBytes(*row.Acl);
      if (setxattr(source_.c_str(), "user.origin", "tape 7", 6, 0) != 0 ||
          setxattr(source_.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        std::cout << "SKIPPED the row: " << other_->Path() << " takes no attributes or ACLs\n";
        fs::remove(source_);
        continue;
      }
    }
    const timespec times[2] = {{1000000000, 5}, {1000000000, 123}};
    ASSERT_EQ(utimensat(AT_FDCWD, source_.c_str(), times, 0), 0);
    folder_.Write("KARSV.txt", ListNaming(source_));

    const TRunResult result = RunProgram({.Folder = folder_.Path(), .AsUnprivilegedUser = row.AsNobody});
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_FALSE(fs::exists(source_));
    struct stat copy {};
    ASSERT_EQ(stat(target_.c_str(), &copy), 0);  // before a read changes the access time
    EXPECT_EQ(ReadWhole(target_), "a track of another user");
    EXPECT_EQ(copy.st_uid, row.KeptOwner);
    EXPECT_EQ(copy.st_gid, row.KeptGroup);
    EXPECT_EQ(copy.st_mode & 07777, row.KeptMode) << std::oct << (copy.st_mode & 07777);
    EXPECT_EQ(copy.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(copy.st_atim.tv_nsec, 5);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 123);
    if (row.KeptAcl) {
      EXPECT_EQ(Attribute(target_, "user.origin"), "tape 7");
      EXPECT_EQ(Attribute(target_, "system.posix_acl_access"), AclBytes(*row.KeptAcl));
    }
    fs::remove(target_);
  }
  if (nobodyCannot) GTEST_SKIP() << "the rows as user nobody: " << *nobodyCannot;
}

// ---------------------------------------------------------------------------
// No lease, no move.

struct TLeaseRefusal {
  const char* Why;
  const char* Error;
};

TEST_F(SharedAcross, WhereTheReadLeaseIsRefusedForAnyReasonTheFileStays) {
  if (const auto why = WhyNoStrace()) GTEST_SKIP() << *why;
  other_->Write("s.wav", "a track");
  folder_.Write("KARSV.txt", ListNaming(source_));
  const int lease = SystemCallOrdinal({.Folder = folder_.Path()}, "fcntl", "F_SETLEASE");
  ASSERT_GT(lease, 0) << "the move takes no lease";
  fs::remove(target_);
  other_->Write("s.wav", "a track");
  for (const TLeaseRefusal& row : {TLeaseRefusal{"not the owner", "EACCES"},
                                   TLeaseRefusal{"a file system without leases", "EINVAL"},
                                   TLeaseRefusal{"a writer present", "EAGAIN"},
                                   TLeaseRefusal{"no locks left", "ENOLCK"}}) {
    SCOPED_TRACE(row.Why);
    const TRunResult result = RunWithInjection(
        {.Folder = folder_.Path()}, "fcntl:error=" + std::string(row.Error) + ":when=" + std::to_string(lease));
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Stderr, "");
    ExpectStays("a track");
  }
}

// Two accounts of one group, made for a test and removed after it.
class TTwoAccounts {
 public:
  TTwoAccounts() {
    if (geteuid() != 0) {
      whyNot_ = "needs root to make accounts";
      return;
    }
    if (std::system("command -v useradd groupadd userdel groupdel >/dev/null 2>&1") != 0) {
      whyNot_ = "useradd and groupadd are missing (package passwd)";
      return;
    }
    RemoveThoseOfEndedRuns();
    const std::string stem = "karsvren" + std::to_string(getpid());
    group_ = stem + "g";
    if (!Run("groupadd " + group_)) return;
    for (const char* which : {"a", "b"}) {
      const std::string name = stem + which;
      if (!Run("useradd -M -N -g " + group_ + " -s /usr/sbin/nologin " + name)) return;
      users_.push_back(name);
    }
    const group* shared = getgrnam(group_.c_str());
    if (shared == nullptr) {
      whyNot_ = "the group just made cannot be found";
      return;
    }
    Group = shared->gr_gid;
    for (TAccount* account : {&Owner, &Other}) {
      const passwd* user = getpwnam(users_[account == &Owner ? 0 : 1].c_str());
      if (user == nullptr) {
        whyNot_ = "the accounts just made cannot be found";
        return;
      }
      *account = {user->pw_uid, Group, {Group}};
    }
  }
  ~TTwoAccounts() {
    for (const std::string& user : users_) Run("userdel " + user);
    if (!group_.empty()) Run("groupdel " + group_);
  }
  TTwoAccounts(const TTwoAccounts&) = delete;
  TTwoAccounts& operator=(const TTwoAccounts&) = delete;

  const std::string& WhyNot() const { return whyNot_; }

  gid_t Group = 0;
  TAccount Owner;
  TAccount Other;

 private:
  bool Run(const std::string& command) {
    // Another test may hold the account files locked for a moment.
    for (int tries = 0; tries < 20; ++tries) {
      if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
      std::this_thread::sleep_for(milliseconds(100));
    }
    if (whyNot_.empty()) whyNot_ = "cannot run: " + command;
    return false;
  }

  // Accounts that a run of this case made and could not remove, killed
  // before its end: named after a process that is gone.
  void RemoveThoseOfEndedRuns() {
    for (const char* file : {"/etc/passwd", "/etc/group"}) {
      std::ifstream entries(file);
      for (std::string line; std::getline(entries, line);) {
        const std::string name = line.substr(0, line.find(':'));
        const std::size_t digits = name.find_first_not_of("0123456789", 8);
        if (name.rfind("karsvren", 0) != 0 || digits == 8 || digits == std::string::npos ||
            digits + 1 != name.size() || std::string("abg").find(name[digits]) == std::string::npos ||
            fs::exists("/proc/" + name.substr(8, digits - 8))) {
          continue;
        }
        const std::string command = name[digits] == 'g' ? "groupdel " : "userdel ";
        if (std::system((command + name + " >/dev/null 2>&1").c_str()) != 0) {
          std::cout << "could not remove " << name << ", left by a run that ended early\n";
        }
      }
    }
  }

  std::string whyNot_;
  std::string group_;
  std::vector<std::string> users_;
};

// A program of `account` that holds `file` open for appending and writes a
// line when told to.
class TWriter {
 public:
  TWriter(const fs::path& file, const TAccount& account) {
    int ready[2];
    int go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      if (setgroups(account.OtherGroups.size(), account.OtherGroups.data()) != 0 || setgid(account.Group) != 0 ||
          setuid(account.User) != 0) {
        _exit(2);
      }
      const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || write(ready[1], "r", 1) != 1) _exit(3);
      char command = 0;
      if (read(go[0], &command, 1) != 1) _exit(4);
      const char line[] = "written after the run\n";
      _exit(write(fd, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1) ? 0 : 5);
    }
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char answer = 0;
    ready_ = read(ready[0], &answer, 1) == 1;
    close(ready[0]);
  }
  ~TWriter() {
    if (pid_ > 0) Finish();
  }
  bool Ready() const { return ready_; }
  // Has it write its line and end; true when it could.
  bool Finish() {
    const bool told = write(go_, "w", 1) == 1;
    close(go_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return told && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool ready_ = false;
};

TEST_F(SharedAcross, OnlyTheOwnerMovesAndNeverWhileAWriterHoldsTheFile) {
  if (!TestFolderFileSystem().PermissionBits) {
    GTEST_SKIP() << "the test folders' file system keeps no modes, nor lets other accounts in";
  }
  const TTwoAccounts accounts;
  if (!accounts.WhyNot().empty()) GTEST_SKIP() << accounts.WhyNot();
  // A folder of the group that both may write, as people share one.
  fs::permissions(folder_.Path(), fs::perms::all);
  ASSERT_EQ(chown(other_->Path().c_str(), 0, accounts.Group), 0);
  ASSERT_EQ(chmod(other_->Path().c_str(), 02775), 0);
  for (const TAccount& account : {accounts.Owner, accounts.Other}) {
    if (const auto why = WhyUnreachable(account, {folder_.Path(), other_->Path()})) GTEST_SKIP() << *why;
  }
  const struct {
    const char* What;
    bool ByTheOwner;
    bool WithAWriter;
  } rows[] = {
      {"the owner, no writer: moved", true, false},
      {"the owner, a writer of the owner's: stays", true, true},
      {"another member of the group, no writer: stays", false, false},
      {"another member of the group, a writer of the owner's: stays", false, true},
  };
  const std::string track = "a track of the first account\n";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    other_->Write("s.wav", track);
    ASSERT_EQ(chown(source_.c_str(), accounts.Owner.User, accounts.Group), 0);
    ASSERT_EQ(chmod(source_.c_str(), 0664), 0);
    folder_.Write("KARSV.txt", ListNaming(source_));
    std::optional<TWriter> writer;
    if (row.WithAWriter) {
      writer.emplace(source_, accounts.Owner);
      ASSERT_TRUE(writer->Ready());
    }
    const TRunResult result = RunProgram(
        {.Folder = folder_.Path(), .Account = row.ByTheOwner ? accounts.Owner : accounts.Other});
    EXPECT_EQ(result.ExitCode, 0);
    if (writer) {
      EXPECT_TRUE(writer->Finish());
      ExpectStays(track + "written after the run\n");
    } else if (row.ByTheOwner) {
      EXPECT_FALSE(fs::exists(source_));
      EXPECT_EQ(ReadWhole(target_), track);
    } else {
      ExpectStays(track);
    }
    fs::remove(source_);
    fs::remove(target_);
  }
}

TEST_F(SharedAcross, AWriterThatOpensTheSourceMidCopyWaitsLessThanASecond) {
  if (const auto why = WhyNoHold()) GTEST_SKIP() << *why;
  // 192 MB, written in pieces of 1 MB.
  const std::string piece(1 << 20, 'w');
  {
    std::ofstream file(source_, std::ios::binary);
    for (int count = 0; count < 192; ++count) file << piece;
  }
  const auto size = fs::file_size(source_);
  folder_.Write("KARSV.txt", ListNaming(source_));
  std::chrono::microseconds waited{-1};
  std::thread writer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!LeaseTakenOn(source_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(2));
    }
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(source_.c_str(), O_WRONLY | O_APPEND);
    waited = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    if (fd >= 0 && write(fd, "end\n", 4) == 4) close(fd);
  });
  // The disk takes 1.5 s for each sync: a writer must not wait for one.
  const TRunResult result = RunSlowedDown({.Folder = folder_.Path()}, {SYS_fsync, 0}, milliseconds(1500));
  writer.join();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_GE(waited.count(), 0);
  EXPECT_LT(waited.count(), 1000000) << "the writer's open waited " << waited.count() << " µs";
  std::cout << "the writer's open waited " << waited.count() << " µs\n";
  RecordProperty("WriterWaitedMicroseconds", static_cast<int>(waited.count()));
  EXPECT_EQ(NamesIn(folder_.Path()), std::vector<std::string>{"KARSV.txt"});
  EXPECT_EQ(NamesIn(other_->Path()), std::vector<std::string>{"s.wav"});
  ASSERT_EQ(fs::file_size(source_), size + 4);
  std::ifstream file(source_, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(size) - 4);
  std::string tail(8, '\0');
  file.read(tail.data(), 8);
  EXPECT_EQ(tail, "wwwwend\n");
}

// ---------------------------------------------------------------------------
// Nothing removed by a name another program can re-point.

TEST_F(SharedAcross, AFileThatAnotherProgramMovesOntoTheSourceNameLateInTheMoveSurvives) {
  if (const auto why = WhyNoHold()) GTEST_SKIP() << *why;
  const struct {
    const char* When;
    const char* Call;
    long Number;
    std::string Text;  // in the strace line of the call that is held up
    bool Moved;        // whether the track moved all the same
  } rows[] = {
      // The first removal in the source's folder: the track has moved, and
      // the other file keeps the name.
      {"while the source's old name is removed", "unlink", SYS_unlink, other_->Path().string() + "/", true},
      // The source is moved aside to be removed: what is moved aside is the
      // other file, which gets its name back. The track's own file is gone
      // from the source's folder (the other file replaced it): the copy is
      // the track now, and keeps its name.
      {"while the source is moved aside", "renameat2", SYS_renameat2, "/.karsvren-old-", true},
  };
  const std::string list = ListNaming(source_);
  folder_.Write("KARSV.txt", list);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.When);
    other_->Write("s.wav", "the track");
    const int ordinal = SystemCallOrdinal({.Folder = folder_.Path()}, row.Call, row.Text);
    EXPECT_GT(ordinal, 0) << "no " << row.Call << " with " << row.Text;
    if (ordinal == 0) continue;
    fs::remove(target_);
    other_->Write("s.wav", "the track");
    other_->Write("other.wav", "another program's file");
    bool held = false;
    const TRunResult result = RunHeldWhile(
        {.Folder = folder_.Path()}, {row.Number, ordinal},
        [&] { std::rename((other_->Path() / "other.wav").c_str(), source_.c_str()); }, held);
    EXPECT_TRUE(held) << "the program never came to the held call";
    EXPECT_EQ(result.Signal, 0);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(other_->Contents(), (TFolderContents{{"s.wav", "another program's file"}}));
    if (row.Moved) {
      EXPECT_EQ(folder_.Contents(), (TFolderContents{{"KARSV.txt", list}, {"A - B - c.wav", "the track"}}));
    } else {
      EXPECT_EQ(folder_.Contents(), (TFolderContents{{"KARSV.txt", list}}));
    }
    fs::remove(target_);
  }
}

// ---------------------------------------------------------------------------
// A name that the target cannot take.

TEST_F(SharedAcross, ANameTheTargetCannotTakeIsFoundBeforeAByteIsCopied) {
  if (const auto why = WhyNoStrace()) GTEST_SKIP() << *why;
  const std::string track(3 << 20, 't');
  const struct {
    const char* What;
    std::string NamePart1;
    bool TargetExists;
  } rows[] = {
      {"a name longer than the folder takes", std::string(300, 'n'), false},
      {"a name that is taken", "A", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    other_->Write("s.wav", track);
    if (row.TargetExists) folder_.Write("A - B - c.wav", "kept");
    folder_.Write("KARSV.txt", ListNaming(source_, row.NamePart1));
    auto counts = SystemCallCounts({.Folder = folder_.Path()});
    EXPECT_EQ(counts["copy_file_range"] + counts["sendfile"], 0);
    EXPECT_EQ(NamesIn(other_->Path()), std::vector<std::string>{"s.wav"});
    EXPECT_TRUE(ReadWhole(source_) == track);
    if (row.TargetExists) {
      EXPECT_EQ(ReadWhole(target_), "kept");
    }
    fs::remove(target_);
  }
}

// ---------------------------------------------------------------------------
// Copies of killed runs, where the target's file system has no unnamed files
// and a copy under way has a hidden name.

class LeftoverCopies : public SharedAcross {
 protected:
  void SetUp() override {
    SharedAcross::SetUp();
    if (IsSkipped()) return;
    if (const auto why = WhyNoHold()) GTEST_SKIP() << *why;
    const int unnamed = open(folder_.Path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (unnamed >= 0) {
      close(unnamed);
      GTEST_SKIP() << "the test folders' file system makes unnamed files, so a copy leaves no name behind "
                      "(filesystem.posix.disk-to-exfat runs this case)";
    }
  }

  // The call that copies the bytes, as counted in a run of the program.
  static std::string CopyCall(std::map<std::string, int> counts) {
    for (const char* call : {"copy_file_range", "sendfile"}) {
      if (counts[call] >= 3) return call;
    }
    return "write";
  }

  // The track back in its place on the other file system.
  void MoveBack(const fs::path& moved) {
    fs::remove(moved);
    other_->Write("s.wav", track_);
  }

  const std::string track_ = std::string(20 << 20, 'k');  // three pieces of the copy
};

TEST_F(LeftoverCopies, ACopyOfAKilledRunIsGoneAfterTheNextRun) {
  other_->Write("s.wav", track_);
  const std::string list = ListNaming(source_);
  folder_.Write("KARSV.txt", list);
  const std::string copyCall = CopyCall(SystemCallCounts({.Folder = folder_.Path()}));
  MoveBack(target_);
  for (const std::string& kill : {copyCall + ":signal=KILL:when=2", std::string("flock:signal=KILL:when=1"),
                                  std::string("fsync:signal=KILL:when=1")}) {
    SCOPED_TRACE(kill);
    RunWithInjection({.Folder = folder_.Path()}, kill);
    ASSERT_EQ(NamesIn(folder_.Path()).size(), 2u) << "the killed run left no copy under way";
    EXPECT_EQ(RunProgram({.Folder = folder_.Path()}).ExitCode, 0);
    EXPECT_EQ(NamesIn(folder_.Path()), (std::vector<std::string>{"A - B - c.wav", "KARSV.txt"}));
    EXPECT_TRUE(ReadWhole(target_) == track_);
    EXPECT_FALSE(fs::exists(source_));
    MoveBack(target_);
  }
}

TEST_F(LeftoverCopies, ARunNeverRemovesTheCopyOfAnotherRunThatGoesOn) {
  // Two runs in folders of their own, moving into one folder beside them.
  folder_.MakeDirectory("first");
  folder_.MakeDirectory("second");
  folder_.MakeDirectory("shared");
  const fs::path first = folder_.Path() / "first";
  const fs::path second = folder_.Path() / "second";
  const fs::path shared = folder_.Path() / "shared";
  const fs::path secondSource = other_->Path() / "t.wav";
  folder_.Write("first/KARSV.txt", ListNaming(source_, "../shared/A"));
  folder_.Write("second/KARSV.txt", ListNaming(secondSource, "../shared/Z"));
  other_->Write("s.wav", track_);
  const std::string copyCall = CopyCall(SystemCallCounts({.Folder = first}));
  const struct {
    const char* While;
    THold Hold;  // where the first run is held while the second runs
  } rows[] = {
      {"the first has made its copy and not yet locked it", {SYS_flock, 1}},
      {"the first copies",
       {copyCall == "sendfile" ? SYS_sendfile : copyCall == "write" ? SYS_write : SYS_copy_file_range, 2}},
  };
  MoveBack(shared / "A - B - c.wav");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.While);
    other_->Write("t.wav", "the second run's track");
    TRunResult secondRun;
    bool held = false;
    const TRunResult firstRun =
        RunHeldWhile({.Folder = first}, row.Hold, [&] { secondRun = RunProgram({.Folder = second}); }, held);
    EXPECT_TRUE(held) << "the first run never came to the held call";
    EXPECT_EQ(firstRun.ExitCode, 0);
    EXPECT_EQ(secondRun.ExitCode, 0);
    EXPECT_EQ(NamesIn(shared), (std::vector<std::string>{"A - B - c.wav", "Z - B - c.wav"}));
    EXPECT_TRUE(ReadWhole(shared / "A - B - c.wav") == track_);
    EXPECT_EQ(ReadWhole(shared / "Z - B - c.wav"), "the second run's track");
    EXPECT_EQ(NamesIn(other_->Path()), std::vector<std::string>{});
    fs::remove(shared / "Z - B - c.wav");
    MoveBack(shared / "A - B - c.wav");
  }
}

}  // namespace
}  // namespace karsvren::e2e
