// The Linux file-system adapter on the machine's own file system: each call
// answers only the outcomes that the seam lets it answer, and what it hands
// back is what the call promises.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace karsvren {
namespace {

namespace fs = std::filesystem;

class LinuxFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "karsvren-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
  }
  void TearDown() override {
    for (const TFile file : open_) files_.Close(file);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  TFile Kept(TFile file) {
    open_.push_back(file);
    return file;
  }

  IFileSystem& files_ = NativeFileSystem();
  std::string folder_;
  std::vector<TFile> open_;
};

// The existence test's look: a link counts as what it points to for the
// directory test only (a link to a directory is a directory, a link to a
// file or to nothing is a file), and what it found is Look's own look at
// the name, the link itself, which the move takes over.
TEST_F(LinuxFileSystem, FindsEntriesAsLookDoesAndTakesALinkToADirectoryForADirectory) {
  const auto found = [this](const std::string& name, bool& isDirectory) {
    TFoundEntry entry;
    entry.Looked = false;
    if (!files_.FindEntry(name.c_str(), entry)) return false;
    TEntry looked;
    EXPECT_EQ(files_.Look(name, looked), TOutcome::Done) << name;
    EXPECT_TRUE(entry.Looked) << name;
    EXPECT_EQ(entry.Entry.Device, looked.Device) << name;
    EXPECT_EQ(entry.Entry.Index, looked.Index) << name;
    EXPECT_EQ(entry.Entry.Kind, looked.Kind) << name;
    EXPECT_EQ(entry.Entry.Modified, looked.Modified) << name;
    EXPECT_EQ(entry.LastWrite, looked.Modified / 1000000000) << name;
    isDirectory = entry.IsDirectory;
    return true;
  };
  bool isDirectory = false;
  EXPECT_FALSE(found("", isDirectory));
  EXPECT_FALSE(found(folder_ + "absent", isDirectory));
  fs::create_directory(folder_ + "directory");
  ASSERT_TRUE(found(folder_ + "directory", isDirectory));
  EXPECT_TRUE(isDirectory);
  fs::create_directory_symlink(folder_ + "directory", folder_ + "link");
  ASSERT_TRUE(found(folder_ + "link", isDirectory));
  EXPECT_TRUE(isDirectory);
  fs::create_symlink(folder_ + "nowhere", folder_ + "dangling");
  ASSERT_TRUE(found(folder_ + "dangling", isDirectory));
  EXPECT_FALSE(isDirectory);
  std::ofstream(folder_ + "directory/file") << "x";
  fs::create_symlink(folder_ + "directory/file", folder_ + "file link");
  ASSERT_TRUE(found(folder_ + "file link", isDirectory));
  EXPECT_FALSE(isDirectory);
  std::ofstream(folder_ + "file") << "x";
  ASSERT_TRUE(found(folder_.substr(0, folder_.size() - 1) + "\\file", isDirectory));
  EXPECT_FALSE(isDirectory);
}

// A new file, or a name for an unnamed one, in a folder that does not exist
// is a failure like any other: those calls have no Missing to answer.
TEST_F(LinuxFileSystem, ANewFileOrNameInAMissingFolderFails) {
  TFile made = kNoFile;
  EXPECT_EQ(files_.CreateNew(folder_ + "none/copy", made), TOutcome::Failed);
  TFile unnamed = kNoFile;
  const TOutcome created = files_.CreateUnnamed(folder_, unnamed);
  if (created == TOutcome::Unsupported) GTEST_SKIP() << "the temporary folder's file system makes no unnamed files";
  ASSERT_EQ(created, TOutcome::Done);
  Kept(unnamed);
  EXPECT_EQ(files_.NameUnnamed(unnamed, folder_ + "none/copy"), TOutcome::Failed);
  std::ofstream(folder_ + "taken") << "another file";
  EXPECT_EQ(files_.NameUnnamed(unnamed, folder_ + "taken"), TOutcome::Exists);
  EXPECT_EQ(files_.NameUnnamed(unnamed, folder_ + "copy"), TOutcome::Done);
  EXPECT_TRUE(fs::exists(folder_ + "copy"));
}

// The kernel's guard of hard links refuses an ordinary user a link to
// another user's file that the user may not write: that refusal is this
// file's (Failed), not a file system without links (Unsupported), which
// would send the move to a plain rename after a look. The user's own file
// still links there. As root: the case runs itself again as an ordinary
// user (the adapter takes the runner's user from the start of the
// program), in a folder where both may write.
TEST_F(LinuxFileSystem, ALinkThatTheGuardRefusesFailsAndIsNoFileSystemWithoutLinks) {
  static constexpr char kFolderVariable[] = "KARSVREN_GUARD_FOLDER";
  if (const char* folder = std::getenv(kFolderVariable)) {
    const std::string shared = folder;
    EXPECT_EQ(files_.Link(shared + "root's", shared + "linked"), TOutcome::Failed);
    std::ofstream(shared + "own") << "the user's file";
    EXPECT_EQ(files_.Link(shared + "own", shared + "own linked"), TOutcome::Done);
    return;
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a file of another user's";
  if (std::getenv("KARSVREN_TESTS_UNDER_EMULATOR") != nullptr) {
    GTEST_SKIP() << "under an emulator, which would start itself; the native build runs this case";
  }
  std::ifstream guard("/proc/sys/fs/protected_hardlinks");
  int guarded = 0;
  if (!(guard >> guarded) || guarded != 1) GTEST_SKIP() << "the kernel's guard of hard links is off here";
  constexpr uid_t kUser = 65534;  // an ordinary user, the runner
  std::ofstream(folder_ + "root's") << "root's file";
  ASSERT_EQ(chmod((folder_ + "root's").c_str(), 0644), 0);
  ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setenv(kFolderVariable, folder_.c_str(), 1) != 0 || setgroups(0, nullptr) != 0 || setgid(kUser) != 0 ||
        setuid(kUser) != 0) {
      _exit(10);
    }
    const char* arguments[] = {
        "karsvren_platform_tests",
        "--gtest_filter=LinuxFileSystem.ALinkThatTheGuardRefusesFailsAndIsNoFileSystemWithoutLinks", nullptr};
    execv("/proc/self/exe", const_cast<char* const*>(arguments));
    _exit(11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "the child could not become an ordinary user";
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "an ordinary user cannot start this test program here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the case failed as an ordinary user (its output is above)";
  EXPECT_FALSE(fs::exists(folder_ + "linked"));
}

// Without /proc (a sandbox, or a mount namespace that hides it) an unnamed
// copy is named through its descriptor itself: the name holds the copy's
// bytes, an existing name is still refused, and a missing folder still
// fails. The child hides /proc in a mount namespace of its own and tells
// by its exit code which step went wrong.
TEST_F(LinuxFileSystem, WithoutProcAnUnnamedCopyIsNamedThroughItsDescriptor) {
  std::ofstream(folder_ + "taken") << "another file";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool hidden = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                        mount("tmpfs", "/proc", "tmpfs", 0, "size=1m") == 0 && access("/proc/self/fd", F_OK) != 0;
    if (!hidden) _exit(10);
    TFile unnamed = kNoFile;
    const TOutcome created = files_.CreateUnnamed(folder_, unnamed);
    if (created == TOutcome::Unsupported) _exit(11);
    if (created != TOutcome::Done) _exit(1);
    const std::string bytes = "the copy's bytes";
    if (write(static_cast<int>(unnamed), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) _exit(2);
    if (files_.NameUnnamed(unnamed, folder_ + "taken") != TOutcome::Exists) _exit(3);
    if (files_.NameUnnamed(unnamed, folder_ + "none/copy") != TOutcome::Failed) _exit(4);
    if (files_.NameUnnamed(unnamed, folder_ + "copy") != TOutcome::Done) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "no mount namespace with /proc hidden can be made here (root is needed)";
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "the temporary folder's file system makes no unnamed files";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not made, 2: not written, 3: an existing name not refused, "
                                       "4: a missing folder not a failure, 5: not named";
  std::ifstream named(folder_ + "copy", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(named), {}), "the copy's bytes");
  std::ifstream taken(folder_ + "taken", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "another file");
}

// List hands back exactly the names that begin with the prefix, whatever
// the list held before; a folder that does not exist is Missing.
TEST_F(LinuxFileSystem, ListGivesExactlyTheNamesWithThePrefixAndTellsAMissingFolder) {
  for (const char* name : {".karsvren-copy-1", ".karsvren-copy-2", "track.wav"}) std::ofstream(folder_ + name);
  std::vector<std::string> names = {"left from before"};
  ASSERT_EQ(files_.List(folder_, ".karsvren-copy-", names), TOutcome::Done);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".karsvren-copy-1", ".karsvren-copy-2"}));
  names = {"left from before"};
  EXPECT_EQ(files_.List(folder_ + "none/", ".karsvren-copy-", names), TOutcome::Missing);
  EXPECT_TRUE(names.empty());
}

// A folder that its user may write to and search but not list (a drop box)
// is asked its facts and its room as any other: both ask about the file
// system alone. The child asks as a user who may not read the folder: as
// root, an ordinary user (root reads every folder); otherwise the owner of
// a folder without its read permission.
TEST_F(LinuxFileSystem, AFolderThatMayNotBeListedTellsItsFactsAndRoom) {
  constexpr uid_t kUser = 65534;  // an ordinary user
  ASSERT_EQ(chmod(folder_.c_str(), geteuid() == 0 ? 0733 : 0333), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0)) _exit(10);
    if (access(folder_.c_str(), R_OK) == 0) _exit(11);
    TFolderFacts facts;
    if (files_.FactsOf(folder_, facts) != TOutcome::Done) _exit(1);
    if (files_.FreeBytes(folder_) < 0) _exit(2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "the child could not become an ordinary user";
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "the folder can be read here all the same";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no facts, 2: no room told";
}

}  // namespace
}  // namespace karsvren
