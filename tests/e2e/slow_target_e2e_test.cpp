// A move from another file system onto a slow target, as a memory card that
// writes 1 MB a second: a small ext4 on a loop device whose writes the block
// layer's throttle holds to 1 MB/s for the program's cgroup. A writer that
// opens the source mid-copy is kept waiting for no more than a round of the
// copy, and a round must stay under a second there too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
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
using TClock = std::chrono::steady_clock;

constexpr long kBytesPerSecond = 1 << 20;

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string FirstLineOf(const std::string& command) {
  std::string line;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    if (fgets(buffer, sizeof buffer, pipe) != nullptr) line = buffer;
    pclose(pipe);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

bool WriteTo(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// The block layer's write throttle for one device, in a cgroup of its own:
// io.max where the io controller is on cgroup v2, else blkio of cgroup v1.
// The process that makes it moves itself into the cgroup for as long as it
// lives (its children, the program among them, with it), and goes back to
// where it was at the end.
class TThrottle {
 public:
  TThrottle(dev_t device, long bytesPerSecond) {
    const std::string devices = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    const std::string name = "karsvren-e2e-" + std::to_string(getpid());
    std::string limit;
    std::string limitFile;
    for (const char* const place : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
      const fs::path root = place;
      std::string enabled;
      std::getline(std::ifstream(root / "cgroup.subtree_control"), enabled);
      if ((" " + enabled + " ").find(" io ") != std::string::npos) {
        base_ = root;
        limitFile = "io.max";
        limit = devices + " wbps=" + std::to_string(bytesPerSecond);
        break;
      }
    }
    if (base_.empty() && fs::exists("/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device")) {
      base_ = "/sys/fs/cgroup/blkio";
      limitFile = "blkio.throttle.write_bps_device";
      limit = devices + " " + std::to_string(bytesPerSecond);
    }
    if (base_.empty()) {
      whyNot_ = "neither the io controller of cgroup v2 nor blkio of cgroup v1 is enabled here";
      return;
    }
    // Where this process is now, to go back to.
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
      const bool v2 = line.rfind("0::", 0) == 0;
      const bool blkio = line.find(":blkio:") != std::string::npos;
      if ((limitFile == "io.max" && v2) || (limitFile != "io.max" && blkio)) {
        home_ = base_ / line.substr(line.rfind(':') + 1).substr(1);
      }
    }
    group_ = base_ / name;
    std::error_code error;
    if (home_.empty() || !fs::create_directory(group_, error)) {
      whyNot_ = "no cgroup can be made in " + base_.string();
      group_.clear();
      return;
    }
    if (!WriteTo(group_ / limitFile, limit) || !WriteTo(group_ / "cgroup.procs", std::to_string(getpid()))) {
      whyNot_ = "the write throttle cannot be set in " + group_.string();
      return;
    }
    inside_ = true;
  }

  ~TThrottle() {
    if (inside_) WriteTo(home_ / "cgroup.procs", std::to_string(getpid()));
    if (!group_.empty()) rmdir(group_.c_str());
  }

  TThrottle(const TThrottle&) = delete;
  TThrottle& operator=(const TThrottle&) = delete;

  const std::string& WhyNot() const { return whyNot_; }

 private:
  fs::path base_;
  fs::path home_;
  fs::path group_;
  bool inside_ = false;
  std::string whyNot_;
};

// An ext4 file system of 256 MB on a loop device, mounted on a folder of
// its own; all of it undone at the end.
class TLoopDisk {
 public:
  TLoopDisk() {
    if (geteuid() != 0) {
      whyNot_ = "a loop device is made and mounted as root only";
      return;
    }
    std::string pattern = "/var/tmp/karsvren-e2e-slow-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      whyNot_ = "no folder can be made in /var/tmp";
      return;
    }
    work_ = pattern;
    const fs::path image = work_ / "image";
    if (!Run("truncate -s 256M '" + image.string() + "'") || !Run("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 '" + image.string() + "'")) {
      whyNot_ = "mkfs.ext4 cannot make a file system here";
      return;
    }
    device_ = FirstLineOf("losetup -f --show '" + image.string() + "' 2>/dev/null");
    if (device_.empty()) {
      whyNot_ = "no loop device can be had here";
      return;
    }
    mounted_ = work_ / "mounted";
    fs::create_directory(mounted_);
    if (mount(device_.c_str(), mounted_.c_str(), "ext4", 0, nullptr) != 0) {
      whyNot_ = "the loop device's ext4 cannot be mounted here";
      mounted_.clear();
      return;
    }
    struct stat status {};
    if (stat(device_.c_str(), &status) != 0) {
      whyNot_ = "the loop device cannot be looked at";
      return;
    }
    number_ = status.st_rdev;
  }

  ~TLoopDisk() {
    if (!mounted_.empty() && umount(mounted_.c_str()) != 0) umount2(mounted_.c_str(), MNT_DETACH);
    if (!device_.empty()) Run("losetup -d " + device_);
    std::error_code ignored;
    if (!work_.empty()) fs::remove_all(work_, ignored);
  }

  TLoopDisk(const TLoopDisk&) = delete;
  TLoopDisk& operator=(const TLoopDisk&) = delete;

  const std::string& WhyNot() const { return whyNot_; }
  const fs::path& Path() const { return mounted_; }
  dev_t Device() const { return number_; }

 private:
  fs::path work_;
  std::string device_;
  fs::path mounted_;
  dev_t number_ = 0;
  std::string whyNot_;
};

// Seconds for `bytes` written to a new file in `folder`, handed to the disk
// and waited for, as a copy hands a piece on and waits for it.
double SecondsToWriteBack(const fs::path& folder, std::size_t bytes) {
  const fs::path file = folder / "piece";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return -1;
  const std::string block(1 << 16, 'p');
  for (std::size_t done = 0; done < bytes; done += block.size()) {
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      close(fd);
      return -1;
    }
  }
  const auto start = TClock::now();
  const bool synced = sync_file_range(fd, 0, static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE) == 0 &&
                      sync_file_range(fd, 0, static_cast<off_t>(bytes),
                                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                          SYNC_FILE_RANGE_WAIT_AFTER) == 0;
  const double seconds = SecondsSince(start);
  close(fd);
  fs::remove(file);
  return synced ? seconds : -1;
}

TEST(SlowTargetOnMounts, AWriterThatOpensTheSourceMidCopyWaitsLessThanASecond) {
  if (!TargetIsPosix() || Target().Emulated) GTEST_SKIP() << "a case of the native program's move";
  const TLoopDisk disk;
  if (!disk.WhyNot().empty()) GTEST_SKIP() << disk.WhyNot();
  const TThrottle throttle(disk.Device(), kBytesPerSecond);
  if (!throttle.WhyNot().empty()) GTEST_SKIP() << throttle.WhyNot();
  // The control: the write-back of 8 MB, the fixed piece that each round
  // of the copy used to wait for between two looks at the lease, takes
  // seconds here. Where it does not, the throttle does not hold this
  // cgroup's write-back, and the case could not tell a slow round.
  const double eightMegabytes = SecondsToWriteBack(disk.Path(), std::size_t{8} << 20);
  std::cout << "8 MB written back in " << eightMegabytes << " s\n";
  if (eightMegabytes < 0) GTEST_SKIP() << "sync_file_range cannot be used on the loop device's ext4";
  if (eightMegabytes < 4) {
    GTEST_SKIP() << "the throttle does not slow this cgroup's write-back here: 8 MB written back in " << eightMegabytes
                 << " s";
  }

  // 64 MB from tmpfs: a minute's copy, stopped by the writer.
  const TFolder near;
  const TOtherFolder other(near);
  if (other.Path().empty()) GTEST_SKIP() << other.WhyNot();
  const fs::path source = other.Path() / "s.wav";
  {
    const std::string piece(1 << 20, 'w');
    std::ofstream file(source, std::ios::binary);
    for (int count = 0; count < 64; ++count) file << piece;
  }
  const auto size = fs::file_size(source);
  const fs::path folder = disk.Path() / "tracks";
  fs::create_directory(folder);
  ASSERT_TRUE(WriteTo(folder / "KARSV.txt", source.string() + "\nA\nnote\nB\n[c]\nspare\n"));

  std::chrono::microseconds waited{-1};
  std::thread writer([&] {
    const auto deadline = TClock::now() + std::chrono::seconds(20);
    while (!LeaseTakenOn(source) && TClock::now() < deadline) std::this_thread::sleep_for(milliseconds(2));
    // Well into the copy, past its first rounds.
    std::this_thread::sleep_for(milliseconds(2500));
    const auto start = TClock::now();
    const int fd = open(source.c_str(), O_WRONLY | O_APPEND);
    waited = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - start);
    if (fd >= 0 && write(fd, "end\n", 4) == 4) close(fd);
  });
  const auto start = TClock::now();
  const TRunResult result = RunProgram({.Folder = folder});
  const double ran = SecondsSince(start);
  writer.join();
  std::cout << "the writer's open waited " << waited.count() << " µs; the run took " << ran << " s\n";
  RecordProperty("WriterWaitedMicroseconds", static_cast<int>(waited.count()));
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_GE(waited.count(), 0);
  EXPECT_LT(waited.count(), 1000000) << "the writer's open waited " << waited.count() << " µs";
  // The copy was stopped, not finished: a finished one takes a minute here.
  EXPECT_LT(ran, 20);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"KARSV.txt"});
  ASSERT_EQ(fs::file_size(source), size + 4);
  std::ifstream file(source, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(size) - 4);
  std::string tail(8, '\0');
  file.read(tail.data(), 8);
  EXPECT_EQ(tail, "wwwwend\n");
}

}  // namespace
}  // namespace karsvren::e2e
