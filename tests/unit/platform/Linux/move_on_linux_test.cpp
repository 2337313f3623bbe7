// The move over Linux's file system, against real file systems: across two
// of them a file arrives whole or not at all, and the source goes only when
// it is the file that was copied, unchanged and held by no writer.
#include "move/move.h"
#include "platform/file_system.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/platform.h"

namespace karsvren {
namespace {

namespace fs = std::filesystem;

fs::path MakeFolder(const fs::path& base) {
  std::string pattern = (base / "karsvren-move-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A source folder on tmpfs and a target folder on the disk of the temporary
// folder: two file systems.
class MoveAcross : public ::testing::Test {
 protected:
  void SetUp() override {
    NativePlatform().PrepareProcess();  // the signals the program ignores
    from_ = MakeFolder("/dev/shm");
    to_ = MakeFolder(fs::temp_directory_path());
    struct stat one {}, other {};
    if (from_.empty() || to_.empty() || stat(from_.c_str(), &one) != 0 || stat(to_.c_str(), &other) != 0 ||
        one.st_dev == other.st_dev) {
      GTEST_SKIP() << "needs /dev/shm and the temporary folder on two file systems";
    }
    source_ = from_ / "track.wav";
    target_ = to_ / "A - B - c.wav";
    std::ofstream(source_, std::ios::binary) << content_;
    chmod(source_.c_str(), 0640);
    const timespec times[2] = {{1000000000, 0}, {1000000000, 123}};
    utimensat(AT_FDCWD, source_.c_str(), times, 0);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!from_.empty()) fs::remove_all(from_, ignored);
    if (!to_.empty()) fs::remove_all(to_, ignored);
  }

  bool Move() { return MoveWithoutReplacing(NativeFileSystem(), source_, target_); }

  // The move made by a process of user and group nobody (65534), with both
  // folders open to it: 0 when it moved, 1 when not, -1 when no process
  // could be started (qemu-user's child of a fork never runs on some hosts).
  int MoveAsNobody() {
    fs::permissions(from_, fs::perms::all);
    fs::permissions(to_, fs::perms::all);
    int started[2];
    if (pipe(started) != 0) return -1;
    const pid_t mover = fork();
    if (mover < 0) {
      close(started[0]);
      close(started[1]);
      return -1;
    }
    if (mover == 0) {
      close(started[0]);
      if (write(started[1], "s", 1) != 1) _exit(3);
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      _exit(Move() ? 0 : 1);
    }
    close(started[1]);
    pollfd start{started[0], POLLIN, 0};
    const bool running = poll(&start, 1, 20000) == 1;
    close(started[0]);
    if (!running) {
      kill(mover, SIGKILL);
      waitpid(mover, nullptr, 0);
      return -1;
    }
    int status = 0;
    waitpid(mover, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
  }

  static std::string Attribute(const fs::path& file, const char* name) {
    char value[256];
    const ssize_t size = getxattr(file.c_str(), name, value, sizeof value);
    return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
  }

  // The source as it was, and no trace of the copy in the target folder.
  void ExpectNotMoved(const std::set<std::string>& targetFolder = {}) {
    EXPECT_EQ(ReadWhole(source_), content_);
    EXPECT_EQ(Names(to_), targetFolder);
  }

  const std::string content_ = std::string(300000, 'a') + "end";
  fs::path from_, to_, source_, target_;
};

TEST_F(MoveAcross, ArrivesWholeWithItsModeAndTimeAndLeavesNothingElse) {
  ASSERT_TRUE(Move());
  EXPECT_FALSE(fs::exists(source_));
  EXPECT_EQ(ReadWhole(target_), content_);
  EXPECT_EQ(Names(to_), std::set<std::string>{"A - B - c.wav"});
  struct stat moved {};
  ASSERT_EQ(stat(target_.c_str(), &moved), 0);
  EXPECT_EQ(moved.st_mode & 07777, 0640u);
  EXPECT_EQ(moved.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(moved.st_mtim.tv_nsec, 123);
}

// An access ACL as stored in its extended attribute: the owner rw-, user
// 1234 rw-, the owning group `group`, the mask rw-, others r--.
std::string Acl(char group) {
  const char none = static_cast<char>(0xFF);
  return std::string{2, 0, 0, 0} + std::string{1, 0, 6, 0, none, none, none, none} +
         std::string{2, 0, 6, 0, static_cast<char>(1234 & 0xFF), 1234 >> 8, 0, 0} +
         std::string{4, 0, group, 0, none, none, none, none} + std::string{16, 0, 6, 0, none, none, none, none} +
         std::string{32, 0, 4, 0, none, none, none, none};
}

TEST_F(MoveAcross, RootKeepsAnotherUsersOwnershipSetIdBitsAndAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the source to another user";
  ASSERT_EQ(chown(source_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(source_.c_str(), 06750), 0);
  if (setxattr(source_.c_str(), "user.origin", "tape 7", 6, 0) != 0) GTEST_SKIP() << "no user attributes on /dev/shm";
  const timespec times[2] = {{1000000000, 0}, {1000000000, 123}};
  utimensat(AT_FDCWD, source_.c_str(), times, 0);
  ASSERT_TRUE(Move());
  struct stat moved {};
  ASSERT_EQ(stat(target_.c_str(), &moved), 0);
  EXPECT_EQ(moved.st_uid, 65534u);
  EXPECT_EQ(moved.st_gid, 65534u);
  EXPECT_EQ(moved.st_mode & 07777, 06750u);
  EXPECT_EQ(moved.st_mtim.tv_nsec, 123);
  EXPECT_EQ(Attribute(target_, "user.origin"), "tape 7");
}

// The owner of a file whose group it is not in: the copy's group is the
// owner's own, which gets no more than the source gave everyone else, in
// the permission bits and in the ACL, and no set-group-ID bit.
TEST_F(MoveAcross, AGroupThatCannotBeKeptGetsNoMoreThanOthersGot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chown(source_.c_str(), 65534, 0), 0);
  ASSERT_EQ(chmod(source_.c_str(), 02674), 0);
  const int outcome = MoveAsNobody();
  if (outcome < 0) GTEST_SKIP() << "no process could be started here to act as another user";
  ASSERT_EQ(outcome, 0);
  struct stat moved {};
  ASSERT_EQ(stat(target_.c_str(), &moved), 0);
  EXPECT_EQ(moved.st_gid, 65534u);
  EXPECT_EQ(moved.st_mode & 07777, 0644u) << std::oct << (moved.st_mode & 07777);

  fs::remove(target_);
  std::ofstream(source_, std::ios::binary) << content_;
  ASSERT_EQ(chown(source_.c_str(), 65534, 0), 0);
  const std::string acl = Acl(6);
  if (setxattr(source_.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no ACLs on /dev/shm";
  }
  ASSERT_EQ(MoveAsNobody(), 0);
  EXPECT_EQ(Attribute(target_, "system.posix_acl_access"), Acl(4));
}

TEST_F(MoveAcross, WithoutTheReadLeaseOfTheOwnerNothingMoves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  chmod(source_.c_str(), 0666);  // anyone may read, write and so copy it
  const int outcome = MoveAsNobody();
  if (outcome < 0) GTEST_SKIP() << "no process could be started here to act as another user";
  EXPECT_EQ(outcome, 1);
  ExpectNotMoved();
}

TEST_F(MoveAcross, NeverReplacesAnExistingTarget) {
  std::ofstream(target_) << "kept";
  EXPECT_FALSE(Move());
  ExpectNotMoved({"A - B - c.wav"});
  EXPECT_EQ(ReadWhole(target_), "kept");
}

TEST_F(MoveAcross, IntoAFolderThatDoesNotExistMovesNothing) {
  target_ = to_ / "absent" / "x.wav";
  EXPECT_FALSE(Move());
  ExpectNotMoved();
}

TEST_F(MoveAcross, ASourceThatAnotherProgramHoldsOpenForWritingStays) {
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = open(source_.c_str(), O_WRONLY | O_APPEND);
    pause();
    _exit(fd >= 0 ? 0 : 1);
  }
  // Until the writer has the file open.
  bool open = false;
  for (int tries = 0; tries < 500 && !open; ++tries) {
    const std::string fds = "/proc/" + std::to_string(writer) + "/fd";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(fds, ignored)) {
      open = open || fs::read_symlink(entry.path(), ignored) == source_;
    }
    if (!open) usleep(10000);
  }
  if (!open) {
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    GTEST_SKIP() << "the writer never opened the file: its process did not run "
                    "(qemu-user's child of a fork never runs on some hosts)";
  }
  EXPECT_FALSE(Move());
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  ExpectNotMoved();
}

TEST_F(MoveAcross, ACopyOverTheFileSizeLimitIsRemovedAndTheSourceKept) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const rlimit lowered{100000, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  const bool moved = Move();
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(moved);
  ExpectNotMoved();
}

TEST_F(MoveAcross, ALinkIsNotCopied) {
  fs::remove(source_);
  fs::create_symlink(from_ / "elsewhere", source_);
  EXPECT_FALSE(Move());
  EXPECT_TRUE(fs::is_symlink(source_));
  EXPECT_EQ(Names(to_), std::set<std::string>{});
}

}  // namespace
}  // namespace karsvren
