// What the native program's move does where a file system, or the kernel in
// front of it, answers otherwise than a plain local disk: a hard link refused
// for one file only, a copy that ends early, a write-back error, a folder
// whose default ACL would open a private file to others, a source that
// another program removes while it is moved aside, a sparse file, a copy
// that cannot fit, and copies under way that are not a run's own. strace
// makes each answer; every case ends with nothing lost, nothing replaced and
// no one granted more than before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "folder.h"
#include "program_runner.h"
#include "syscall_injection.h"
#include "target_platform.h"

namespace karsvren::e2e {
namespace {

namespace fs = std::filesystem;

// A list of one record: the file `source` renamed to "ARTIST - B - c.wav".
std::string ListNaming(const std::string& source, const std::string& artist = "A") {
  return source + "\n" + artist + "\nnote\nB\n[c]\nspare\n";
}

std::string Block(std::size_t size, char seed) {
  std::string block(size, '\0');
  for (std::size_t at = 0; at < size; ++at) block[at] = static_cast<char>(static_cast<std::size_t>(seed) + at * 7 % 251);
  return block;
}

std::string NamesOf(const TFolderContents& contents) {
  std::string names;
  for (const auto& entry : contents) names += (names.empty() ? "" : ", ") + entry.first;
  return names;
}

int CountCalls(const std::vector<std::string>& trace, const std::string& call) {
  int count = 0;
  for (const std::string& line : trace) count += line.rfind(call + "(", 0) == 0 ? 1 : 0;
  return count;
}

class FileSystemFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TargetIsPosix()) GTEST_SKIP() << "strace puts the faults into the native program's calls";
    if (Target().Emulated) GTEST_SKIP() << "strace would trace the emulator's calls";
    if (const auto why = StraceUnusable()) GTEST_SKIP() << *why;
  }

  // The contents of the test folder without its list.
  TFolderContents Here() const {
    TFolderContents here = folder_.Contents();
    here.erase("KARSV.txt");
    return here;
  }

  TFolder folder_;
};

// ---------------------------------------------------------------------------
// One file system without RENAME_NOREPLACE: a hard link refuses an existing
// name there. A refused link says the file system takes links but not this
// one (another user's file under protected hard links, too many links): the
// move is refused, never made as a check and a plain rename, which would
// replace a file made between the two.

TEST_F(FileSystemFaults, ALinkRefusedForTheFileRefusesTheMove) {
  const struct {
    const char* Why;
    const char* LinkError;
    bool AnotherUsersFile;  // the runner may neither own nor write it
    bool Moved;             // by the check and the plain rename: no links there
  } rows[] = {
      {"EPERM for another user's file that the runner may not write (protected hard links)", "EPERM", true, false},
      {"EMLINK: the file has as many links as it may", "EMLINK", false, false},
      {"EACCES: the folder refuses", "EACCES", false, false},
      {"ENOSPC: no room for the new entry", "ENOSPC", false, false},
      // The controls: a file system that makes no links at all.
      {"EPERM for the runner's own file: no hard links on this file system", "EPERM", false, true},
      {"ENOSYS: no hard links on this file system", "ENOSYS", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Why);
    if (row.AnotherUsersFile && geteuid() != 0) {
      std::cout << "SKIPPED row: " << row.Why << ": needs root, to run the program as another user\n";
      continue;
    }
    folder_.Write("s.wav", "the track");
    folder_.Write("KARSV.txt", ListNaming("s.wav"));
    TRunRequest request{.Folder = folder_.Path()};
    if (row.AnotherUsersFile) {
      // The file is root's, 0644, in a folder that everyone may write; the
      // program runs as nobody.
      chmod(folder_.Path().c_str(), 0777);
      chmod((folder_.Path() / "s.wav").c_str(), 0644);
      request.AsUnprivilegedUser = true;
      if (const auto why = WhyUnreachable(Nobody(), {folder_.Path()})) {
        std::cout << "SKIPPED row: " << row.Why << ": " << *why << "\n";
        continue;
      }
    }
    const TRunResult result = RunWithInjections(
        request, {"renameat2:error=EINVAL", std::string("link:error=") + row.LinkError});
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(Here(), (TFolderContents{{row.Moved ? "A - B - c.wav" : "s.wav", "the track"}}));
    fs::remove(folder_.Path() / "A - B - c.wav");
    fs::remove(folder_.Path() / "s.wav");
  }
}

// ---------------------------------------------------------------------------
// Across two file systems.

class FileSystemFaultsAcross : public FileSystemFaults {
 protected:
  void SetUp() override {
    FileSystemFaults::SetUp();
    if (IsSkipped()) return;
    other_ = std::make_unique<TOtherFolder>(folder_);
    if (other_->Path().empty()) GTEST_SKIP() << other_->WhyNot();
    source_ = other_->Path() / "s.wav";
  }

  void PutTrack(const std::string& content) {
    other_->Write("s.wav", content);
    chmod(source_.c_str(), 0640);
    folder_.Write("KARSV.txt", ListNaming(source_.string()));
  }

  // The track stays whole where it was, and nothing of it is in the folder.
  void ExpectNotMoved(const std::string& content) {
    EXPECT_EQ(NamesOf(Here()), "");
    const TFolderContents there = other_->Contents();
    ASSERT_EQ(NamesOf(there), "s.wav");
    EXPECT_TRUE(there.at("s.wav") == content) << "the source has " << there.at("s.wav").size() << " bytes";
  }

  // An 8 MB track whose copy was refused before a byte was written: the run
  // went on, the target's folder is empty, no copy call was made, and the
  // track is whole where it was.
  void ExpectRefusedBeforeAByteIsWritten(const TRunResult& result, bool targetEmpty,
                                         const std::vector<std::string>& trace) {
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_TRUE(targetEmpty);
    EXPECT_EQ(CountCalls(trace, "copy_file_range") + CountCalls(trace, "sendfile") + CountCalls(trace, "pwrite64"),
              0);
    const TFolderContents there = other_->Contents();
    ASSERT_EQ(there.count("s.wav"), 1u);
    EXPECT_EQ(there.at("s.wav").size(), std::size_t{8} << 20);
  }

  void ExpectMoved(const std::string& content) {
    EXPECT_EQ(other_->Contents(), TFolderContents{});
    const TFolderContents here = Here();
    ASSERT_EQ(NamesOf(here), "A - B - c.wav");
    EXPECT_TRUE(here.at("A - B - c.wav") == content);
  }

  std::unique_ptr<TOtherFolder> other_;
  fs::path source_;
  const fs::path target_ = folder_.Path() / "A - B - c.wav";
  // Three pieces of the copy.
  const std::string track_ = Block(20'000'000, 'k');
};

// A copy call that returns 0 says the source has ended; a FUSE file system
// with direct I/O or a network one may say so early. The copy is named only
// when it holds as many bytes as the source.
TEST_F(FileSystemFaultsAcross, ACopyThatEndsEarlyIsNeverNamed) {
  const struct {
    const char* Why;
    std::vector<std::string> Injects;
  } rows[] = {
      {"the kernel's copy ends after the first piece",
       {"copy_file_range:retval=0:when=2", "sendfile:retval=0:when=2"}},
      {"the kernel's copy ends at once", {"copy_file_range:retval=0:when=1", "sendfile:retval=0:when=1"}},
      {"a read ends early where the kernel cannot copy",
       {"copy_file_range:error=EXDEV", "sendfile:error=EINVAL", "pread64:retval=0:when=3"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Why);
    PutTrack(track_);
    const TRunResult result = RunWithInjections({.Folder = folder_.Path()}, row.Injects);
    EXPECT_EQ(result.ExitCode, 0);
    ExpectNotMoved(track_);
  }
}

// sync_file_range reports a write-back error of the copy and marks it seen:
// the fsync after it may then report none. The move ends with the source in
// place.
TEST_F(FileSystemFaultsAcross, AWriteBackErrorOfAnyPieceKeepsTheSource) {
  for (const std::string when : {"1", "2", "3", "5"}) {
    SCOPED_TRACE("sync_file_range number " + when);
    PutTrack(track_);
    const TRunResult result =
        RunWithInjection({.Folder = folder_.Path()}, "sync_file_range:error=EIO:when=" + when);
    EXPECT_EQ(result.ExitCode, 0);
    ExpectNotMoved(track_);
  }
}

// An access ACL as the kernel keeps it in an extended attribute: a version,
// then per entry a tag, permissions and an id.
std::string Acl(const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>& entries) {
  std::string bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int at = 0; at < size; ++at) bytes += static_cast<char>(value >> (8 * at) & 0xFF);
  };
  put(2, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return bytes;
}

std::string AttributeOf(const fs::path& file, const char* name) {
  std::string value(4096, '\0');
  const ssize_t size = getxattr(file.c_str(), name, value.data(), value.size());
  if (size < 0) return errno == ENODATA ? "none" : "cannot be read";
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// The copy is made in the target's folder and would take that folder's
// default ACL: it gets exactly the source's access ACL, or none.
TEST_F(FileSystemFaultsAcross, TheCopyGrantsExactlyWhatTheSourceGranted) {
  constexpr std::uint16_t kOwner = 0x01, kUser = 0x02, kGroup = 0x04, kMask = 0x10, kOther = 0x20;
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  const std::string folderDefault =
      Acl({{kOwner, 7, kNone}, {kUser, 6, 4321}, {kGroup, 5, kNone}, {kMask, 7, kNone}, {kOther, 5, kNone}});
  if (setxattr(folder_.Path().c_str(), "system.posix_acl_default", folderDefault.data(), folderDefault.size(),
               0) != 0) {
    GTEST_SKIP() << "the test folder's file system keeps no ACLs";
  }
  const std::string sourceAcl =
      Acl({{kOwner, 6, kNone}, {kUser, 4, 1234}, {kGroup, 4, kNone}, {kMask, 4, kNone}, {kOther, 0, kNone}});
  const struct {
    const char* Why;
    bool SourceAcl;
  } rows[] = {{"a source without an access ACL", false}, {"a source with one", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Why);
    PutTrack("the track");
    if (row.SourceAcl &&
        setxattr(source_.c_str(), "system.posix_acl_access", sourceAcl.data(), sourceAcl.size(), 0) != 0) {
      GTEST_SKIP() << "the source's file system keeps no ACLs";
    }
    const std::string expected = AttributeOf(source_, "system.posix_acl_access");
    ASSERT_EQ(RunProgram({.Folder = folder_.Path()}).ExitCode, 0);
    ExpectMoved("the track");
    struct stat moved {};
    ASSERT_EQ(stat(target_.c_str(), &moved), 0);
    EXPECT_EQ(moved.st_mode & 07777, 0640u);
    EXPECT_EQ(AttributeOf(target_, "system.posix_acl_access"), row.SourceAcl ? sourceAcl : "none");
    EXPECT_EQ(AttributeOf(target_, "system.posix_acl_access"), expected);
    fs::remove(target_);
  }
}

// A file system mounted at a folder of the test folder for one case, and
// gone again (with its image) when the case ends: btrfs on a loop image
// (sparse, as small as btrfs allows), mounted with the options given. The
// reason is kept where it cannot be.
class TSmallMount {
 public:
  TSmallMount(const fs::path& point, const std::string& options) : point_(point), image_(point.string() + ".img") {
    if (geteuid() != 0) {
      whyNot_ = "mounting a file system needs root";
      return;
    }
    if (!fs::exists("/dev/loop-control")) {
      whyNot_ = "no loop devices here";
      return;
    }
    fs::create_directory(point_);
    const int fd = open(image_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    const bool sized = fd >= 0 && ftruncate(fd, off_t{128} << 20) == 0;
    if (fd >= 0) close(fd);
    if (!sized || std::system(("mkfs.btrfs -q '" + image_.string() + "' >/dev/null 2>&1").c_str()) != 0) {
      whyNot_ = "mkfs.btrfs cannot make a file system here (package btrfs-progs)";
      return;
    }
    if (std::system(("mount -o loop," + options + " '" + image_.string() + "' '" + point_.string() +
                     "' >/dev/null 2>&1")
                        .c_str()) != 0) {
      whyNot_ = "btrfs cannot be loop-mounted here with " + options;
      return;
    }
    mounted_ = true;
    chmod(point_.c_str(), 0755);
  }
  ~TSmallMount() {
    if (mounted_ && umount(point_.c_str()) != 0) umount2(point_.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove(image_, ignored);
    fs::remove(point_, ignored);
  }
  TSmallMount(const TSmallMount&) = delete;
  TSmallMount& operator=(const TSmallMount&) = delete;

  const std::string& WhyNot() const { return whyNot_; }

 private:
  fs::path point_, image_;
  bool mounted_ = false;
  std::string whyNot_;
};

// Where the target's file system keeps no ACLs (here btrfs mounted
// "noacl"; ntfs-3g and many NFS mounts keep none either), the copy cannot have the source's: its group
// bits are then what the ACL gave the owning group, not the ACL's mask,
// which the source's group bits show. A member of the file's group reads
// the copy no sooner than the source.
TEST_F(FileSystemFaultsAcross, ACopyThatCannotKeepItsAclGrantsTheOwningGroupOnlyItsOwnEntry) {
  constexpr std::uint16_t kOwner = 0x01, kUser = 0x02, kGroup = 0x04, kMask = 0x10, kOther = 0x20;
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  const TSmallMount noAcls(folder_.Path() / "noacl", "noacl");
  if (!noAcls.WhyNot().empty()) GTEST_SKIP() << noAcls.WhyNot();
  const fs::path target = folder_.Path() / "noacl" / "A - B - c.wav";
  const struct {
    const char* Why;
    std::uint16_t Group, Mask;
    unsigned Mode;  // of the copy
  } rows[] = {
      {"the group had nothing, user 65534 read and wrote", 0, 6, 0600},
      {"the group read, user 65534 read and wrote", 4, 6, 0640},
      {"the mask let the group read only", 6, 4, 0640},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Why);
    PutTrack("the track");
    chmod(source_.c_str(), 0600);
    const std::string acl = Acl({{kOwner, 6, kNone}, {kUser, 6, 65534}, {kGroup, row.Group, kNone},
                                 {kMask, row.Mask, kNone}, {kOther, 0, kNone}});
    if (setxattr(source_.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
      GTEST_SKIP() << "the source's file system keeps no ACLs";
    }
    struct stat source {};
    ASSERT_EQ(stat(source_.c_str(), &source), 0);
    ASSERT_EQ(source.st_mode & 0070, row.Mask * 010u) << "the source's group bits are the mask";
    folder_.Write("KARSV.txt", ListNaming(source_.string(), "noacl/A"));
    ASSERT_EQ(RunProgram({.Folder = folder_.Path()}).ExitCode, 0);
    EXPECT_EQ(other_->Contents(), TFolderContents{});
    struct stat moved {};
    ASSERT_EQ(stat(target.c_str(), &moved), 0);
    EXPECT_EQ(moved.st_mode & 07777, row.Mode) << std::oct << (moved.st_mode & 07777);
    EXPECT_NE(AttributeOf(target, "system.posix_acl_access"), acl);
    fs::remove(target);
  }
  // The control: into the test folder, where its file system keeps ACLs
  // (a file there takes one), the copy has the ACL, and with it the mask in
  // its group bits.
  const std::string acl =
      Acl({{kOwner, 6, kNone}, {kUser, 6, 65534}, {kGroup, 0, kNone}, {kMask, 6, kNone}, {kOther, 0, kNone}});
  const fs::path probe = folder_.Path() / "acl-probe";
  std::ofstream(probe).put('x');
  const bool keepsAcls = setxattr(probe.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  fs::remove(probe);
  if (!keepsAcls) {
    std::cout << "SKIPPED the control: the test folder's file system keeps no ACLs\n";
    return;
  }
  PutTrack("the track");
  chmod(source_.c_str(), 0600);
  ASSERT_EQ(setxattr(source_.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
  ASSERT_EQ(RunProgram({.Folder = folder_.Path()}).ExitCode, 0);
  EXPECT_EQ(other_->Contents(), TFolderContents{});
  EXPECT_EQ(Here().at("A - B - c.wav"), "the track");
  struct stat moved {};
  ASSERT_EQ(stat(target_.c_str(), &moved), 0);
  EXPECT_EQ(moved.st_mode & 07777, 0660u);
  EXPECT_EQ(AttributeOf(target_, "system.posix_acl_access"), acl);
}

// The source is moved aside to a private name before it goes. Where another
// program removes it there first, the program's removal fails (ENOENT) and
// the source cannot get its name back: the copy is then the only file, and
// keeps its new name.
TEST_F(FileSystemFaultsAcross, ACopyKeepsItsNameWhereTheSourceIsGoneAfterAFailedRemoval) {
  if (const auto why = HoldUnusable()) GTEST_SKIP() << *why;
  PutTrack(track_);
  const int when = SystemCallOrdinal({.Folder = folder_.Path()}, "unlink", ".karsvren-old-");
  ASSERT_GT(when, 0) << "the move removes no name moved aside";
  fs::remove(target_);
  PutTrack(track_);
  bool held = false;
  const TRunResult result = RunHeldWhile(
      {.Folder = folder_.Path()}, {.Call = SYS_unlink, .Ordinal = when},
      [&] {
        for (const auto& entry : fs::directory_iterator(other_->Path())) {
          if (entry.path().filename().string().rfind(".karsvren-old-", 0) == 0) fs::remove(entry.path());
        }
      },
      held);
  EXPECT_TRUE(held) << "the program never came to the removal";
  EXPECT_EQ(result.ExitCode, 0);
  ExpectMoved(track_);
}

// A sparse file keeps its holes: the copy takes the room of its data only.
TEST_F(FileSystemFaultsAcross, HolesStayHoles) {
  constexpr off_t kSize = off_t{256} << 20;
  const std::string data = Block(64 << 10, 'h');
  {
    const int fd = open(source_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), kSize / 2), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    close(fd);
  }
  // Where a file system keeps holes, a file of 256 MB with 128 KB of data
  // takes well under a megabyte.
  const auto keepsHoles = [](const fs::path& file) {
    struct stat status {};
    return stat(file.c_str(), &status) == 0 && status.st_blocks * 512 <= (1 << 20);
  };
  if (!keepsHoles(source_)) GTEST_SKIP() << "the source's file system keeps no holes";
  {
    const fs::path probe = folder_.Path() / "probe";
    const int fd = open(probe.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const bool sparse = ftruncate(fd, kSize) == 0 && pwrite(fd, "x", 1, 0) == 1;
    close(fd);
    const bool kept = sparse && keepsHoles(probe);
    fs::remove(probe);
    if (!kept) GTEST_SKIP() << "the test folder's file system keeps no holes";
  }
  folder_.Write("KARSV.txt", ListNaming(source_.string()));
  ASSERT_EQ(RunProgram({.Folder = folder_.Path()}).ExitCode, 0);
  ASSERT_FALSE(fs::exists(source_));
  struct stat after {};
  ASSERT_EQ(stat(target_.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, kSize);
  EXPECT_LT(after.st_blocks * 512, 4 << 20) << "the copy takes the room of its holes";
  const int fd = open(target_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string read(data.size(), '\0');
  for (const off_t at : {off_t{0}, kSize / 2}) {
    ASSERT_EQ(pread(fd, read.data(), read.size(), at), static_cast<ssize_t>(read.size()));
    EXPECT_TRUE(read == data) << "the data at " << at;
  }
  std::string zeros(4096, '\0');
  for (const off_t at : {off_t{1} << 20, kSize - 4096}) {
    ASSERT_EQ(pread(fd, read.data(), zeros.size(), at), static_cast<ssize_t>(zeros.size()));
    EXPECT_TRUE(read.substr(0, zeros.size()) == zeros) << "the hole at " << at;
  }
  close(fd);
}

// A copy that cannot fit on the target's file system is refused before a
// byte is written: no move fills a disk that other programs write to.
TEST_F(FileSystemFaultsAcross, ACopyThatCannotFitIsRefusedBeforeAByteIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  folder_.MakeDirectory("small");
  const fs::path small = folder_.Path() / "small";
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  }
  PutTrack(Block(8 << 20, 'b'));
  folder_.Write("KARSV.txt", ListNaming(source_.string(), "small/A"));
  TRunResult result;
  const std::vector<std::string> trace = SystemCallTrace({.Folder = folder_.Path()}, {}, result);
  const bool empty = fs::is_empty(small);
  umount2(small.c_str(), MNT_DETACH);
  ExpectRefusedBeforeAByteIsWritten(result, empty, trace);
}

// The same into a drop box: a folder that the runner may write to and
// enter but not list (0733, another user's). Its room and its facts are
// asked for all the same, and the copy is refused before a byte is written.
TEST_F(FileSystemFaultsAcross, ACopyThatCannotFitInADropBoxIsRefusedBeforeAByteIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system and running as another user need root";
  folder_.MakeDirectory("dropbox");
  const fs::path dropBox = folder_.Path() / "dropbox";
  if (mount("tmpfs", dropBox.c_str(), "tmpfs", 0, "size=4m,mode=0733") != 0) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  }
  struct TUnmount {
    const fs::path& Point;
    ~TUnmount() { umount2(Point.c_str(), MNT_DETACH); }
  } unmount{dropBox};
  const TAccount nobody = Nobody();
  // The runner owns the track (a read lease is its owner's) and may write
  // in both folders; the drop box is root's.
  PutTrack(Block(8 << 20, 'd'));
  chmod(folder_.Path().c_str(), 0777);
  chmod(other_->Path().c_str(), 0777);
  ASSERT_EQ(chown(source_.c_str(), nobody.User, nobody.Group), 0);
  ASSERT_EQ(chown(dropBox.c_str(), 0, 0), 0);
  if (const auto why = WhyUnreachable(nobody, {folder_.Path(), other_->Path()})) GTEST_SKIP() << *why;
  folder_.Write("KARSV.txt", ListNaming(source_.string(), "dropbox/A"));
  TRunResult result;
  const std::vector<std::string> trace =
      SystemCallTrace({.Folder = folder_.Path(), .AsUnprivilegedUser = true}, {}, result);
  const bool empty = fs::is_empty(dropBox);
  ExpectRefusedBeforeAByteIsWritten(result, empty, trace);
}

// ---------------------------------------------------------------------------
// Copies under way where the target's file system has no unnamed files: a
// run removes only what a killed run of its own left, never a file that
// merely looks like one.

TEST_F(FileSystemFaultsAcross, OnlyTheCopiesThatRunsLeftAreCleanedUp) {
  const int unnamed = open(folder_.Path().c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (unnamed >= 0) {
    close(unnamed);
    GTEST_SKIP() << "the test folders' file system makes unnamed files, so a copy leaves no name behind "
                    "(filesystem.posix.disk-to-exfat runs this case)";
  }
  PutTrack(track_);
  RunWithInjection({.Folder = folder_.Path()}, "fsync:signal=KILL:when=1");
  TFolderContents left = Here();
  ASSERT_EQ(left.size(), 1u) << "the killed run left no copy under way";
  const std::string leftover = left.begin()->first;
  ASSERT_EQ(leftover.rfind(".karsvren-copy-", 0), 0u) << leftover;
  // Files of the user's own that look like copies.
  folder_.Write(".karsvren-copy-Notes1", "the user's notes");
  folder_.Write(".karsvren-copy-0123456789abcdef", "not a name a run makes");
  ASSERT_EQ(RunProgram({.Folder = folder_.Path()}).ExitCode, 0);
  const TFolderContents here = Here();
  EXPECT_EQ(here.count(leftover), 0u) << "the killed run's copy stays";
  EXPECT_EQ(here.count(".karsvren-copy-Notes1"), 1u);
  EXPECT_EQ(here.count(".karsvren-copy-0123456789abcdef"), 1u);
  ASSERT_EQ(here.count("A - B - c.wav"), 1u);
  EXPECT_TRUE(here.at("A - B - c.wav") == track_);
}

}  // namespace
}  // namespace karsvren::e2e
