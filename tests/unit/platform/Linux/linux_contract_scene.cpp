/*
 * Gives the contract scripts a scene on a real Linux file system: the native file system under
 * test, with files and folders made through std::filesystem, and other programs played by a forked
 * child or by descriptors kept in writers_. ProfileOfKind and KindOfScriptsFolder choose the
 * fake's profile that the real file system should match, from an environment variable or from
 * statfs. TScriptFolder makes a new folder below ScriptsFolder the current one while it lives, so
 * relative names land in it; Remount steps out to / and back, closing the kept writers first.
 */
#include "linux_contract_scene.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>

#include "acl_bytes.h"
#include "platform/file_system.h"

namespace karsvren::testing {

namespace fs = std::filesystem;

std::optional<TFakeFileSystem::TProfile> ProfileOfKind(const std::string& kind) {
  // Each file system that with-file-system makes, and in the virtual
  // machine vfat, the kernel's exFAT and casefold ext4.
  static const std::map<std::string, TFakeFileSystem::TProfile> profiles = {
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
  // Several kinds share a profile, as xfs, btrfs, tmpfs and disk all take Ext4's; a kind not in
  // the map gives nullopt.
  const auto found = profiles.find(kind);
  if (found == profiles.end()) return std::nullopt;
  return found->second;
}

fs::path ScriptsFolder() {
  // An empty KARSVREN_TMPDIR counts as unset.
  const char* tmp = std::getenv("KARSVREN_TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::temp_directory_path();
}

std::string KindOfScriptsFolder() {
  const char* named = std::getenv("KARSVREN_FILE_SYSTEM");
  if (named != nullptr && *named != '\0') return named;
  struct statfs facts {};
  if (statfs(ScriptsFolder().c_str(), &facts) != 0) return "";
  // Only the f_type values listed here get a name; any other gives "", for which ProfileOfKind
  // finds no profile.
  switch (static_cast<unsigned long>(facts.f_type)) {
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x01021994: return "tmpfs";
    default: return "";
  }
}

IFileSystem& TLinuxScene::FileSystem() { return NativeFileSystem(); }

void TLinuxScene::MakeFolder(const std::string& name) { fs::create_directories(name); }

void TLinuxScene::MakeFile(const std::string& name, const std::string& bytes) {
  fs::create_directories(fs::path(name).parent_path());
  // The file is made under the umask, so the mode is then set to exactly 0644.
  std::ofstream(name, std::ios::binary) << bytes;
  // As the fake makes it, whatever the umask.
  fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
}

std::optional<std::string> TLinuxScene::BytesAt(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// In a process of its own, as another program would: a lease breaks for
// another process's open.
std::string TLinuxScene::OtherWritesWithoutWaiting(const std::string& name, const std::string& bytes) {
  const pid_t writer = fork();
  if (writer == 0) {
    // O_NONBLOCK makes an open that would break another process's lease fail at once with
    // EWOULDBLOCK instead of waiting; the exit code carries the outcome: 1 would wait, 3 missing,
    // 2 any other failure.
    const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) _exit(errno == EWOULDBLOCK ? 1 : errno == ENOENT ? 3 : 2);
    const bool wrote = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    _exit(wrote ? 0 : 2);
  }
  int status = 0;
  // A failed fork, a failed wait or a child ended by a signal all read as lost.
  if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFEXITED(status)) return "the writer was lost";
  switch (WEXITSTATUS(status)) {
    case 0: return "opened";
    case 1: return "would wait";
    case 3: return "missing";
    default: return "refused";
  }
}

bool TLinuxScene::OtherOpensForWriting(const std::string& name) {
  // Opened without blocking too, so a held lease makes this fail rather than wait; the descriptor
  // stays open until OtherClosesWriters or the destructor.
  const int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  writers_.push_back(fd);
  return true;
}

void TLinuxScene::OtherClosesWriters() {
  for (const int fd : writers_) close(fd);
  // Cleared so that a later call or the destructor does not close the same numbers again.
  writers_.clear();
}

// The owner, the owning group and others as the mode 0644 has them, and
// the user 65534 reading and writing.
void TLinuxScene::GiveFolderAnInheritedAcl(const std::string& folder) {
  const std::string acl = AclBytes({{kAclOwner, 6, kAclNoId},
                                    {kAclNamedUser, 6, 65534},
                                    {kAclOwningGroup, 4, kAclNoId},
                                    {kAclMask, 6, kAclNoId},
                                    {kAclOthers, 4, kAclNoId}});
  // Where the file system keeps no ACLs, there is none to inherit.
  static_cast<void>(setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0));
}

bool TLinuxScene::HasAnAcl(const std::string& name) {
  // With a null buffer getxattr only reports the size; an error (-1) or an empty value both read
  // as no ACL.
  return getxattr(name.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

bool TLinuxScene::CanRemount() {
  const char* command = std::getenv("KARSVREN_REMOUNT");
  return command != nullptr && *command != '\0';
}

// The command that KARSVREN_REMOUNT names unmounts the file system and
// mounts it again; the scene steps out of it meanwhile, as its current
// folder would keep it busy.
std::string TLinuxScene::Remount() {
  if (!CanRemount()) return "not here";
  // Open descriptors on the file system would keep its unmount busy.
  OtherClosesWriters();
  const fs::path here = fs::current_path();
  fs::current_path("/");
  // std::system returns the raw wait status, so a command that exits with 1 shows as 256 in the
  // message below.
  const int status = std::system(std::getenv("KARSVREN_REMOUNT"));
  std::error_code lost;
  // The error_code form reports a folder gone after the remount instead of throwing.
  fs::current_path(here, lost);
  if (lost) return "the folder is gone after the remount";
  return status == 0 ? "done" : "the remount failed (" + std::to_string(status) + ")";
}

TScriptFolder::TScriptFolder(const fs::path& below) : before_(fs::current_path()) {
  std::string pattern = (below / "contract.XXXXXX").string();
  // When mkdtemp fails, folder_ stays empty, Made() is false and the current folder is left as it
  // was.
  if (mkdtemp(pattern.data()) == nullptr) return;
  folder_ = pattern;
  fs::current_path(folder_);
}

TScriptFolder::~TScriptFolder() {
  // Stepping back out first, so the folder is no longer the current one when it is removed.
  fs::current_path(before_);
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

}  // namespace karsvren::testing
