// The contract scripts against the Linux adapter on a real file system,
// each compared step by step with the same script on the fake of the
// profile that stands for that file system: any difference fails, so a
// profile says what was seen, not what a file system ought to do.
//
// The scripts run in a new folder below KARSVREN_TMPDIR (the temporary
// folder otherwise); KARSVREN_FILE_SYSTEM names the file system there
// (tests/filesystems/with-file-system sets both). Without it, the
// temporary folder's file system is asked, and one that no profile stands
// for is skipped with its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_contract_scene.h"
#include "fake_file_system.h"
#include "file_system_contract_scripts.h"
#include "platform/file_system.h"

namespace karsvren::testing {
namespace {

namespace fs = std::filesystem;
using TProfile = TFakeFileSystem::TProfile;

// Each file system that with-file-system makes, and the profile that
// stands for it.
const std::map<std::string, TProfile> kProfileOf = {
    {"ext4", TFakeFileSystem::Ext4()},
    {"xfs", TFakeFileSystem::Ext4()},
    {"btrfs", TFakeFileSystem::Ext4()},
    {"tmpfs", TFakeFileSystem::Ext4()},
    {"disk", TFakeFileSystem::Ext4()},
    {"overlay", TFakeFileSystem::Overlay()},
    {"exfat", TFakeFileSystem::ExFat()},
    {"ntfs-device", TFakeFileSystem::NtfsThroughFuseWithoutPermissions()},
    {"ntfs-permissions", TFakeFileSystem::NtfsThroughFuse()},
    {"vfat", TFakeFileSystem::Vfat()},
    {"casefold", TFakeFileSystem::CasefoldExt4()},
    {"kernel-exfat", TFakeFileSystem::KernelExFat()},
};

// The kind of file system a folder is on, by the numbers statfs answers;
// "" for one that no profile here stands for.
std::string KindOf(const fs::path& folder) {
  struct statfs facts {};
  if (statfs(folder.c_str(), &facts) != 0) return "";
  switch (static_cast<unsigned long>(facts.f_type)) {
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x01021994: return "tmpfs";
    default: return "";
  }
}

class TLinuxScene final : public TContractScene {
 public:
  TLinuxScene() = default;
  TLinuxScene(const TLinuxScene&) = delete;
  TLinuxScene& operator=(const TLinuxScene&) = delete;
  ~TLinuxScene() override { OtherClosesWriters(); }

  platform::IFileSystem& FileSystem() override { return platform::NativeFileSystem(); }
  void MakeFolder(const std::string& name) override { fs::create_directories(name); }
  void MakeFile(const std::string& name, const std::string& bytes) override {
    fs::create_directories(fs::path(name).parent_path());
    std::ofstream(name, std::ios::binary) << bytes;
    // As the fake makes it, whatever the umask.
    fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  }
  std::optional<std::string> BytesAt(const std::string& name) override {
    std::ifstream file(name, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // In a process of its own, as another program would: a lease breaks for
  // another process's open.
  std::string OtherWritesWithoutWaiting(const std::string& name, const std::string& bytes) override {
    const pid_t writer = fork();
    if (writer == 0) {
      const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) _exit(errno == EWOULDBLOCK ? 1 : errno == ENOENT ? 3 : 2);
      const bool wrote = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      close(fd);
      _exit(wrote ? 0 : 2);
    }
    int status = 0;
    if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFEXITED(status)) return "the writer was lost";
    switch (WEXITSTATUS(status)) {
      case 0: return "opened";
      case 1: return "would wait";
      case 3: return "missing";
      default: return "refused";
    }
  }
  bool OtherOpensForWriting(const std::string& name) override {
    const int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    writers_.push_back(fd);
    return true;
  }
  void OtherClosesWriters() override {
    for (const int fd : writers_) close(fd);
    writers_.clear();
  }

 private:
  std::vector<int> writers_;
};

// A new empty folder for each script, made the current folder while the
// script runs, and removed again.
class TScriptFolder {
 public:
  explicit TScriptFolder(const fs::path& below) : before_(fs::current_path()) {
    std::string pattern = (below / "contract.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    fs::current_path(folder_);
  }
  TScriptFolder(const TScriptFolder&) = delete;
  TScriptFolder& operator=(const TScriptFolder&) = delete;
  ~TScriptFolder() {
    fs::current_path(before_);
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  bool Made() const { return !folder_.empty(); }

 private:
  fs::path before_;
  fs::path folder_;
};

TEST(FileSystemContract, TheAdapterOnThisFileSystemDoesWhatItsProfileSays) {
  // A lease that breaks signals its holder; the program ignores that signal
  // as it starts, and so does this test.
  signal(SIGIO, SIG_IGN);
  const char* tmp = std::getenv("KARSVREN_TMPDIR");
  const fs::path below = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::temp_directory_path();
  const char* named = std::getenv("KARSVREN_FILE_SYSTEM");
  const std::string kind = named != nullptr && *named != '\0' ? named : KindOf(below);
  const auto profile = kProfileOf.find(kind);
  if (profile == kProfileOf.end()) {
    GTEST_SKIP() << "no profile stands for the file system of " << below << (kind.empty() ? "" : " (" + kind + ")");
  }
  std::cout << "the file system of " << below << ": " << kind << ", against the profile " << profile->second.Name
            << "\n";
  for (const TContractScript& script : ContractScripts()) {
    TFakeScene model(profile->second);
    TBreaches modelBreaches;
    const TTrace expected = RunContractScript(script, model, modelBreaches);
    TTrace found;
    TBreaches breaches;
    {
      TScriptFolder folder(below);
      ASSERT_TRUE(folder.Made()) << "no folder could be made below " << below;
      TLinuxScene scene;
      found = RunContractScript(script, scene, breaches);
    }
    // What was seen, for the record.
    std::cout << script.Name << "\n";
    for (const std::string& step : found) std::cout << "  " << step << "\n";
    const std::string difference = FirstDifference(expected, found);
    if (!difference.empty()) {
      std::string both = "\n  the model:";
      for (const std::string& step : expected) both += "\n    " + step;
      both += "\n  found:";
      for (const std::string& step : found) both += "\n    " + step;
      ADD_FAILURE() << kind << " | " << script.Name << " | " << difference << both;
    }
    for (const std::string& breach : breaches) ADD_FAILURE() << kind << " | " << script.Name << ": " << breach;
  }
}

}  // namespace
}  // namespace karsvren::testing
