// The read lease that lets a move across file systems remove its source,
// against real mounts where a writer opens the file past the lease: through
// another case of its name on exFAT (exfat-fuse), another link on NTFS
// (ntfs-3g on a device), the upper folder of an overlay, or on FUSE where
// the mount table cannot be read. Each writer keeps its writes, because the
// file stays where it is. The mounts need root and their tools; each case
// makes its own, removes it again, and skips with the reason where it
// cannot.
#include "move/move.h"
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace karsvren {
namespace {

namespace fs = std::filesystem;

// Whether `path` names anything; false too where its file system is gone.
bool Exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool Have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// A shell command's output, its last new line cut; nullopt when it fails.
std::optional<std::string> Output(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char block[256];
  while (std::fgets(block, sizeof block, pipe) != nullptr) text += block;
  if (pclose(pipe) != 0) return std::nullopt;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A folder below the temporary one where file systems are made and
// mounted; whatever was mounted and attached is let go again, last first.
class TMounts {
 public:
  TMounts() {
    std::string pattern = (fs::temp_directory_path() / "karsvren-mounts-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) base_ = pattern;
  }
  ~TMounts() {
    for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) (*undo)();
    std::error_code ignored;
    if (!base_.empty()) fs::remove_all(base_, ignored);
  }
  TMounts(const TMounts&) = delete;
  TMounts& operator=(const TMounts&) = delete;

  // Mounts a file system of `kind` ("exfat" through exfat-fuse on a loop
  // device, "ntfs" through ntfs-3g on a loop device, "ntfs-file" through
  // ntfs-3g on the image file itself, "overlay" of two tmpfs folders);
  // the folder to use there, or empty with WhyNot() saying why not.
  fs::path Mount(const std::string& kind) {
    if (geteuid() != 0) return Not(kind + " needs root to mount");
    if (base_.empty()) return Not("no folder for the mounts can be made");
    if (kind == "overlay") return MountOverlay();
    const bool exfat = kind == "exfat";
    const char* maker = exfat ? "mkfs.exfat" : "mkntfs";
    const char* driver = exfat ? "mount.exfat-fuse" : "ntfs-3g";
    if (!Have(maker) || !Have(driver)) {
      return Not(std::string(maker) + " or " + driver + " is missing (" + (exfat ? "exfatprogs, exfat-fuse" : "ntfs-3g") +
                 ")");
    }
    if (access("/dev/fuse", F_OK) != 0) return Not("no /dev/fuse here");
    const fs::path image = base_ / (kind + ".img");
    const fs::path folder = base_ / kind;
    fs::create_directory(folder);
    if (!Run("truncate -s 64M '" + image.string() + "'")) return Not("no image can be made");
    if (!Run(exfat ? "mkfs.exfat '" + image.string() + "'" : "mkntfs -F -q -f '" + image.string() + "'")) {
      return Not(std::string(maker) + " failed");
    }
    std::string device = image.string();
    if (kind != "ntfs-file") {
      if (access("/dev/loop-control", F_OK) != 0) return Not("no loop devices here");
      const auto loop = Output("losetup -f --show '" + image.string() + "'");
      if (!loop) return Not("no free loop device");
      device = *loop;
      undo_.push_back([device] { Run("losetup -d " + device); });
    }
    if (!Run(std::string(driver) + " " + device + " '" + folder.string() + "'")) {
      return Not(std::string(driver) + " cannot mount here");
    }
    undo_.push_back([folder] {
      if (umount(folder.c_str()) != 0) umount2(folder.c_str(), MNT_DETACH);
    });
    return folder;
  }

  // The overlay's upper folder, whose files the merged view shows.
  fs::path Upper() const { return base_ / "layers" / "upper"; }

  const std::string& WhyNot() const { return whyNot_; }

 private:
  fs::path Not(const std::string& why) {
    whyNot_ = why;
    return {};
  }

  fs::path MountOverlay() {
    const fs::path layers = base_ / "layers";
    const fs::path merged = base_ / "merged";
    fs::create_directories(layers);
    fs::create_directories(merged);
    if (mount("tmpfs", layers.c_str(), "tmpfs", 0, "size=16m") != 0) return Not("tmpfs cannot be mounted here");
    undo_.push_back([layers] { umount2(layers.c_str(), MNT_DETACH); });
    for (const char* folder : {"lower", "upper", "work"}) fs::create_directory(layers / folder);
    const std::string options = "lowerdir=" + (layers / "lower").string() + ",upperdir=" + (layers / "upper").string() +
                                ",workdir=" + (layers / "work").string();
    if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) {
      return Not("an overlay cannot be mounted here");
    }
    undo_.push_back([merged] { umount2(merged.c_str(), MNT_DETACH); });
    return merged;
  }

  fs::path base_;
  std::string whyNot_;
  std::vector<std::function<void()>> undo_;
};

// A source on a mount, a target folder on /dev/shm, and a writer that has
// the source open for writing through another way to it.
class LeaseOnMounts : public ::testing::Test {
 protected:
  void SetUp() override {
    NativePlatform().PrepareProcess();
    std::string pattern = "/dev/shm/karsvren-lease-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "needs /dev/shm";
    to_ = pattern;
  }
  void TearDown() override {
    if (writer_ >= 0) close(writer_);
    std::error_code ignored;
    if (!to_.empty()) fs::remove_all(to_, ignored);
  }

  bool Move(const fs::path& source) {
    return MoveWithoutReplacing(NativeFileSystem(), source, to_ / "A - B - c.wav");
  }

  // The writer opens `path` before the move and writes at the end after it.
  void OpenWriter(const fs::path& path) {
    writer_ = open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer_, 0) << path;
  }
  void WriteLate() {
    ASSERT_EQ(pwrite(writer_, "late", 4, static_cast<off_t>(content_.size())), 4);
    ASSERT_EQ(close(writer_), 0);
    writer_ = -1;
  }

  // The source stays where it was, with the writer's late bytes as the
  // writer's name shows them, and nothing arrived.
  void ExpectKeptWithTheLateWrite(const fs::path& source, const fs::path& writersName) {
    EXPECT_TRUE(Exists(source)) << "the source was moved away from its writer";
    EXPECT_TRUE(ReadWhole(writersName) == content_ + "late") << "the writer's late bytes are not in the file";
    EXPECT_FALSE(Exists(to_ / "A - B - c.wav"));
  }

  const std::string content_ = std::string(200000, 'a') + "end";
  fs::path to_;
  int writer_ = -1;
};

TEST_F(LeaseOnMounts, AWriterThroughAnotherCaseOfTheNameOnExfatKeepsItsWrites) {
  TMounts mounts;
  const fs::path on = mounts.Mount("exfat");
  if (on.empty()) GTEST_SKIP() << mounts.WhyNot();
  const fs::path source = on / "track.wav";
  std::ofstream(source, std::ios::binary) << content_;
  OpenWriter(on / "TRACK.WAV");
  EXPECT_FALSE(Move(source));
  WriteLate();
  ExpectKeptWithTheLateWrite(source, on / "TRACK.WAV");
}

TEST_F(LeaseOnMounts, AWriterThroughAnotherLinkOnNtfsKeepsItsWritesAndAFileOfOneNameMoves) {
  TMounts mounts;
  const fs::path on = mounts.Mount("ntfs");
  if (on.empty()) GTEST_SKIP() << mounts.WhyNot();
  const fs::path source = on / "track.wav";
  std::ofstream(source, std::ios::binary) << content_;
  ASSERT_EQ(link(source.c_str(), (on / "other.wav").c_str()), 0);
  OpenWriter(on / "other.wav");
  EXPECT_FALSE(Move(source));
  WriteLate();
  ExpectKeptWithTheLateWrite(source, on / "other.wav");
  // A file of one name, which no writer reaches past the lease, is moved.
  const fs::path single = on / "single.wav";
  std::ofstream(single, std::ios::binary) << content_;
  EXPECT_TRUE(Move(single));
  EXPECT_FALSE(Exists(single));
  EXPECT_TRUE(ReadWhole(to_ / "A - B - c.wav") == content_) << "the moved file is not whole";
}

// On NTFS a lease speaks only for a file of one name. A name that another
// program gives the file while it is held ends the hold: a writer through
// that name would not break the lease.
TEST_F(LeaseOnMounts, ANameGivenToAHeldFileOnNtfsEndsTheHold) {
  TMounts mounts;
  const fs::path on = mounts.Mount("ntfs");
  if (on.empty()) GTEST_SKIP() << mounts.WhyNot();
  const fs::path source = on / "track.wav";
  std::ofstream(source, std::ios::binary) << content_;
  IFileSystem& files = NativeFileSystem();
  TFile file = kNoFile;
  ASSERT_EQ(files.OpenSource(source, file), TOutcome::Done);
  ASSERT_EQ(files.Hold(file), TOutcome::Done) << "a file of one name is held on NTFS";
  EXPECT_TRUE(files.StillHeld(file));
  ASSERT_EQ(link(source.c_str(), (on / "other.wav").c_str()), 0);
  EXPECT_FALSE(files.StillHeld(file)) << "held still, with a second name that the lease does not speak for";
  files.Release(file);
  files.Close(file);
}

TEST_F(LeaseOnMounts, AWriterThroughTheUpperFolderOfAnOverlayKeepsItsWrites) {
  TMounts mounts;
  const fs::path on = mounts.Mount("overlay");
  if (on.empty()) GTEST_SKIP() << mounts.WhyNot();
  const fs::path source = on / "track.wav";
  std::ofstream(source, std::ios::binary) << content_;
  OpenWriter(mounts.Upper() / "track.wav");
  EXPECT_FALSE(Move(source));
  WriteLate();
  ExpectKeptWithTheLateWrite(source, mounts.Upper() / "track.wav");
}

// In a mount namespace of its own, with an empty tmpfs over /proc, the move
// finds no mount table: a file on FUSE (ntfs-3g on an image file, a FUSE
// file system of no device, as sshfs is) stays where it is.
TEST_F(LeaseOnMounts, WithoutTheMountTableAFileOnFuseStays) {
  TMounts mounts;
  const fs::path on = mounts.Mount("ntfs-file");
  if (on.empty()) GTEST_SKIP() << mounts.WhyNot();
  const fs::path source = on / "track.wav";
  std::ofstream(source, std::ios::binary) << content_;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t mover = fork();
  ASSERT_GE(mover, 0);
  if (mover == 0) {
    close(ready[0]);
    const bool hidden = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                        mount("tmpfs", "/proc", "tmpfs", 0, "size=1m") == 0 &&
                        access("/proc/self/mountinfo", F_OK) != 0;
    const char told = hidden ? 'h' : 'n';
    if (write(ready[1], &told, 1) != 1 || !hidden) _exit(3);
    _exit(Move(source) ? 0 : 1);
  }
  close(ready[1]);
  char told = 'n';
  const bool heard = read(ready[0], &told, 1) == 1;
  close(ready[0]);
  int status = 0;
  waitpid(mover, &status, 0);
  if (!heard || told != 'h') GTEST_SKIP() << "no mount namespace with /proc hidden can be made here";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the file was moved under a lease that speaks for no writer";
  EXPECT_TRUE(ReadWhole(source) == content_) << "the source is not as it was";
  EXPECT_FALSE(Exists(to_ / "A - B - c.wav"));
}

}  // namespace
}  // namespace karsvren
