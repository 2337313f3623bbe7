// The file-system seam on Linux: renameat2 with RENAME_NOREPLACE, hard links
// (with the kernel's guard of them told apart from a file system that makes
// none), read leases to hold a source, O_TMPFILE for a copy without a name,
// flock to lock a named one, FAT attributes to hide it, copy_file_range and
// sendfile for the bytes (hole_keeping_copy_linux.cpp), and
// /proc/self/mountinfo for what a file system is
// (file_system_facts_linux.cpp). Every call that a signal can interrupt is
// made again (uninterrupted_posix.h).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <stdio.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/Linux/copy_attributes_linux.h"
#include "platform/Posix/file_identity_posix.h"
#include "platform/file_system.h"
#include "platform/Linux/file_system_facts_linux.h"
#include "platform/Linux/hole_keeping_copy_linux.h"
#include "platform/Posix/names_posix.h"
#include "platform/Posix/uninterrupted_posix.h"

namespace karsvren {
namespace {

// The user the program runs as, which it never changes: as the system
// handed it over at the start, without a call.
uid_t RunnerUser() { return static_cast<uid_t>(getauxval(AT_EUID)); }

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

struct timespec TimeOf(std::int64_t nanoseconds) {
  struct timespec time {};
  time.tv_sec = static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
  time.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
  if (time.tv_nsec < 0) {
    time.tv_nsec += kNanosecondsPerSecond;
    --time.tv_sec;
  }
  return time;
}

TEntry EntryOf(const struct stat& status) {
  TEntry entry;
  entry.Device = status.st_dev;
  entry.Index = status.st_ino;
  entry.Kind = S_ISREG(status.st_mode)   ? TEntry::TKind::Regular
               : S_ISDIR(status.st_mode) ? TEntry::TKind::Directory
               : S_ISLNK(status.st_mode) ? TEntry::TKind::Link
                                         : TEntry::TKind::Other;
  entry.Size = status.st_size;
  entry.Modified = Nanoseconds(status.st_mtim);
  entry.Changed = Nanoseconds(status.st_ctim);
  entry.Accessed = Nanoseconds(status.st_atim);
  entry.Links = static_cast<std::uint32_t>(status.st_nlink);
  entry.Mode = status.st_mode & 07777;
  entry.RunnersOwn = status.st_uid == RunnerUser();
  return entry;
}

// A name as the system takes it; false where it is too long to name
// anything.
bool SystemName(const std::string& name, std::string& path) {
  if (TooLongForAPath(name.c_str())) return false;
  path = FileSystemName(name.c_str());
  return true;
}

// A folder part as the system takes it: "." for the current folder.
std::string SystemFolder(const std::string& folder) {
  return folder.empty() ? std::string(".") : FileSystemName(folder.c_str());
}

// The outcome of a call that made or changed a name, from its errno.
TOutcome NameOutcome(int error) {
  switch (error) {
    case EEXIST:
    case ENOTEMPTY: return TOutcome::Exists;
    case ENOENT:
    case ENOTDIR: return TOutcome::Missing;
    case EXDEV: return TOutcome::OtherDevice;
    default: return TOutcome::Failed;
  }
}

TOutcome Result(int result) { return result == 0 ? TOutcome::Done : NameOutcome(errno); }

// Whether the kernel's guard of hard links (protected hard links) may have
// refused a link to `file` by the runner: a file of another user that the
// runner may not both read and write, or that carries a set-id bit, where
// the runner is not privileged. Where it cannot, EPERM says the file system
// makes no links.
bool GuardMayRefuseLink(const char* file) {
  if (RunnerUser() == 0) return false;
  struct stat status {};
  if (!StatusOfName(file, status)) return true;
  if (status.st_uid == RunnerUser()) return false;
  const bool safeSource = S_ISREG(status.st_mode) && (status.st_mode & S_ISUID) == 0 &&
                          (status.st_mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP);
  return !safeSource ||
         Uninterrupted([file] { return faccessat(AT_FDCWD, file, R_OK | W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW); }) != 0;
}

class TLinuxFileSystem final : public IFileSystem {
 public:
  std::size_t FolderPartLength(const std::string& name) override {
    const std::string::size_type slash = name.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
  }

  TOutcome Look(const std::string& name, TEntry& entry) override {
    std::string path;
    if (!SystemName(name, path)) return TOutcome::Failed;
    struct stat status {};
    if (!StatusOfName(path.c_str(), status)) return errno == ENOENT || errno == ENOTDIR ? TOutcome::Missing : TOutcome::Failed;
    entry = EntryOf(status);
    return TOutcome::Done;
  }

  // Look's own look, handed over. A link to a directory counts as a
  // directory, as on Windows (followed once more to tell); its time is the
  // link's own.
  bool FindEntry(const char* name, TFoundEntry& found) override {
    if (*name == '\0' || TooLongForAPath(name)) return false;
    const std::string path = FileSystemName(name);
    struct stat status {};
    if (!StatusOfName(path.c_str(), status)) return false;
    struct stat followed {};
    found.IsDirectory = S_ISDIR(status.st_mode) ||
                        (S_ISLNK(status.st_mode) && Uninterrupted([&] { return stat(path.c_str(), &followed); }) == 0 &&
                         S_ISDIR(followed.st_mode));
    found.LastWrite = status.st_mtim.tv_sec;
    found.Looked = true;
    found.Entry = EntryOf(status);
    return true;
  }

  TOutcome RenameNoReplace(const std::string& from, const std::string& to) override {
    std::string source, target;
    if (!SystemName(from, source) || !SystemName(to, target)) return TOutcome::Failed;
    if (Uninterrupted([&] {
          return renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        }) == 0) {
      return TOutcome::Done;
    }
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return TOutcome::Unsupported;
    return NameOutcome(errno);
  }

  TOutcome Link(const std::string& from, const std::string& to) override {
    std::string source, target;
    if (!SystemName(from, source) || !SystemName(to, target)) return TOutcome::Failed;
    if (Uninterrupted([&] { return link(source.c_str(), target.c_str()); }) == 0) return TOutcome::Done;
    const int error = errno;
    // A file system without links refuses every link: ENOTSUP, ENOSYS, or
    // EPERM where the kernel's guard cannot have been the reason. Any other
    // refusal (another user's file, too many links, no room) is this
    // file's.
    if (error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
        (error == EPERM && !GuardMayRefuseLink(source.c_str()))) {
      return TOutcome::Unsupported;
    }
    return NameOutcome(error);
  }

  TOutcome Rename(const std::string& from, const std::string& to) override {
    std::string source, target;
    if (!SystemName(from, source) || !SystemName(to, target)) return TOutcome::Failed;
    return Result(Uninterrupted([&] { return rename(source.c_str(), target.c_str()); }));
  }

  TOutcome Remove(const std::string& name) override {
    std::string path;
    if (!SystemName(name, path)) return TOutcome::Failed;
    return Result(Uninterrupted([&] { return unlink(path.c_str()); }));
  }

  TOutcome List(const std::string& folder, const std::string& prefix, std::vector<std::string>& names) override {
    names.clear();
    DIR* entries = opendir(SystemFolder(folder).c_str());
    if (entries == nullptr) return errno == ENOENT ? TOutcome::Missing : TOutcome::Failed;
    while (const dirent* entry = readdir(entries)) {
      if (std::string(entry->d_name).compare(0, prefix.size(), prefix) == 0) names.push_back(entry->d_name);
    }
    closedir(entries);
    return TOutcome::Done;
  }

  // File systems that cannot sync a folder (some answer EINVAL) keep their
  // entries in step anyway.
  TOutcome SyncFolder(const std::string& folder) override {
    return OnFolder(folder, [](int fd) {
      if (Uninterrupted([fd] { return fsync(fd); }) == 0) return TOutcome::Done;
      return errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EROFS ? TOutcome::Done
                                                                                      : TOutcome::Failed;
    });
  }

  TOutcome FactsOf(const std::string& folder, TFolderFacts& facts) override {
    return OnFolderPath(folder, [&facts](int fd) {
      const TFileSystemFacts found = FileSystemFactsOf(fd);
      facts.FatNames = found.FatNames;
      facts.KeepsHoles = found.KeepsHoles;
      facts.HiddenMark = found.FatAttributes;
      facts.RenamesInPieces = found.RenamesInPieces;
      facts.LongestName = 0;
      if (!found.FatNames) {
        const long longest = fpathconf(fd, _PC_NAME_MAX);
        if (longest > 0) facts.LongestName = static_cast<std::size_t>(longest);
      }
      return TOutcome::Done;
    });
  }

  std::int64_t FreeBytes(const std::string& folder) override {
    std::int64_t free = -1;
    static_cast<void>(OnFolderPath(folder, [&free](int fd) {
      free = FreeBytesOf(fd);
      return TOutcome::Done;
    }));
    return free;
  }

  void FreshBytes(unsigned char* bytes, std::size_t count) override {
    if (getrandom(bytes, count, GRND_NONBLOCK) == static_cast<ssize_t>(count)) return;
    // No random bytes yet (early at boot): the clock and the process.
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    static std::uint64_t counter = 0;
    std::uint64_t mixed = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
                          static_cast<std::uint64_t>(getpid()) << 20 ^ ++counter;
    for (std::size_t at = 0; at < count; ++at) {
      bytes[at] = static_cast<unsigned char>(mixed);
      mixed = mixed >> 8 | mixed << 56;
    }
  }

  // Non-blocking: where another program holds a lease on the source, the
  // open fails at once instead of waiting for that program.
  TOutcome OpenSource(const std::string& name, TFile& file) override {
    return Open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, file);
  }

  // A read lease: the system refuses it while another program has the file
  // open for writing, and breaks it when one opens the file for writing
  // (or truncates it) later on; that program's open then waits until the
  // lease is released. Only the file's owner (or a process with CAP_LEASE)
  // may take one, and not every file system allows them. A file system
  // that other machines or folders write behind this kernel's back (a
  // network share, sshfs), or whose writers open a file through an inode
  // of its own (another case of its name on exFAT through FUSE, another
  // link on NTFS through ntfs-3g, the upper folder of an overlay), grants
  // leases that no such writer breaks: no hold there.
  TOutcome Hold(TFile source) override {
    const int fd = static_cast<int>(source);
    const TFileSystemFacts facts = FileSystemFactsOf(fd);
    if (!facts.LeaseSpeaksForEveryWriter) return TOutcome::Unsupported;
    if (facts.LeaseSpeaksOnlyForASingleName && !HasASingleName(fd)) return TOutcome::Unsupported;
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return TOutcome::Unsupported;
    leased_[fd] = true;
    if (facts.LeaseSpeaksOnlyForASingleName) singleNameOnly_.insert(fd);
    return TOutcome::Done;
  }

  // Where the lease speaks only for a file of one name, a name given to it
  // since ends the hold too.
  bool StillHeld(TFile source) override {
    const int fd = static_cast<int>(source);
    return leased_[fd] && fcntl(fd, F_GETLEASE) == F_RDLCK && (!singleNameOnly_.contains(fd) || HasASingleName(fd));
  }

  void Release(TFile source) override {
    const int fd = static_cast<int>(source);
    if (leased_[fd]) fcntl(fd, F_SETLEASE, F_UNLCK);
    leased_.erase(fd);
    singleNameOnly_.erase(fd);
  }

  // By name: a lease keeps writers out, not renames.
  TOutcome RenameHeld(TFile, const std::string& from, const std::string& to) override {
    return RenameNoReplace(from, to);
  }
  TOutcome RemoveHeld(TFile, const std::string& name) override { return Remove(name); }

  TOutcome LookAt(TFile file, TEntry& entry) override {
    struct stat status {};
    if (!StatusOfOpenFile(static_cast<int>(file), status)) return TOutcome::Failed;
    entry = EntryOf(status);
    return TOutcome::Done;
  }

  void Close(TFile file) override {
    const int fd = static_cast<int>(file);
    Release(file);
    hidden_.erase(fd);
    close(fd);
  }

  TOutcome CreateUnnamed(const std::string& folder, TFile& file) override {
    const std::string path = SystemFolder(folder);
    const int fd = Uninterrupted([&] { return open(path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); });
    if (fd >= 0) {
      file = fd;
      return TOutcome::Done;
    }
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? TOutcome::Unsupported : TOutcome::Failed;
  }

  // A folder that is missing makes no new file: Failed, as any other
  // reason.
  TOutcome CreateNew(const std::string& name, TFile& file) override {
    const TOutcome created = Open(name, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, file);
    return created == TOutcome::Missing ? TOutcome::Failed : created;
  }

  TOutcome OpenLeftover(const std::string& name, TFile& file) override {
    return Open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, file);
  }

  TOutcome Lock(TFile file) override {
    if (Uninterrupted([file] { return flock(static_cast<int>(file), LOCK_EX | LOCK_NB); }) == 0) {
      return TOutcome::Done;
    }
    return errno == EWOULDBLOCK ? TOutcome::Exists : TOutcome::Failed;
  }

  // FAT shows a name that begins with a dot to Windows and macOS as it
  // shows any other: a copy under way there carries the hidden attribute,
  // and its own attributes again before it gets its name.
  TOutcome Hide(TFile copy) override {
    const int fd = static_cast<int>(copy);
    std::uint32_t original = 0;
    if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &original) != 0) return TOutcome::Unsupported;
    std::uint32_t hidden = original | ATTR_HIDDEN;
    if (ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &hidden) != 0) return TOutcome::Unsupported;
    hidden_[fd] = original;
    return TOutcome::Done;
  }

  TOutcome Show(TFile copy) override {
    const int fd = static_cast<int>(copy);
    const auto found = hidden_.find(fd);
    if (found == hidden_.end()) return TOutcome::Done;
    std::uint32_t shown = found->second;
    if (ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &shown) != 0) return TOutcome::Failed;
    hidden_.erase(found);
    return TOutcome::Done;
  }

  // No file here goes with its last handle by a mark: an unnamed one
  // (CreateUnnamed) does so by having no name.
  TOutcome RemoveOnClose(TFile) override { return TOutcome::Unsupported; }
  TOutcome KeepOnClose(TFile) override { return TOutcome::Done; }

  TOutcome CopyData(TFile source, TFile copy, std::int64_t size, std::int64_t freeBytes, bool keepsHoles,
                    const std::function<bool()>& mayGoOn) override {
    return CopyKeepingHoles(static_cast<int>(source), static_cast<int>(copy), static_cast<off_t>(size), freeBytes,
                            keepsHoles, mayGoOn) == TCopyOutcome::Copied
               ? TOutcome::Done
               : TOutcome::Failed;
  }

  TOutcome CopyAttributes(TFile source, TFile copy, const TEntry& entry) override {
    struct stat status {};
    if (!StatusOfOpenFile(static_cast<int>(source), status)) return TOutcome::Failed;
    status.st_atim = TimeOf(entry.Accessed);
    status.st_mtim = TimeOf(entry.Modified);
    return KeepAttributes(static_cast<int>(source), static_cast<int>(copy), status) ? TOutcome::Done
                                                                                    : TOutcome::Failed;
  }

  TOutcome Sync(TFile file) override {
    return Uninterrupted([file] { return fsync(static_cast<int>(file)); }) == 0 ? TOutcome::Done : TOutcome::Failed;
  }

  TOutcome NameUnnamed(TFile copy, const std::string& to) override {
    std::string target;
    if (!SystemName(to, target)) return TOutcome::Failed;
    const int fd = static_cast<int>(copy);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (Uninterrupted([&] {
          return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
        }) == 0) {
      return TOutcome::Done;
    }
    if (errno != ENOENT) return errno == EEXIST ? TOutcome::Exists : TOutcome::Failed;
    // Without /proc (or without the folder): by the descriptor itself,
    // where that is allowed.
    struct stat own {};
    if (!StatusOfOpenFile(fd, own) || NameHolds(target.c_str(), own)) return TOutcome::Failed;
    if (Uninterrupted([&] { return linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH); }) == 0) {
      return TOutcome::Done;
    }
    // A missing folder gives no name: Failed, as any other reason.
    return errno == EEXIST ? TOutcome::Exists : TOutcome::Failed;
  }

 private:
  TOutcome Open(const std::string& name, int flags, TFile& file) {
    std::string path;
    if (!SystemName(name, path)) return TOutcome::Failed;
    const int fd = Uninterrupted([&] { return open(path.c_str(), flags, 0600); });
    if (fd < 0) return NameOutcome(errno);
    file = fd;
    return TOutcome::Done;
  }

  // Whether the open file has one name only: a link count of one.
  static bool HasASingleName(int fd) {
    struct stat status {};
    return StatusOfOpenFile(fd, status) && status.st_nlink == 1;
  }

  // What `look` makes of the folder, open for it; Failed where it cannot be
  // opened.
  template <typename Look>
  TOutcome OnFolder(const std::string& folder, Look look) {
    return OnFolderOpenedAs(folder, O_RDONLY, look);
  }

  // The same for what only asks about the folder's file system (its facts,
  // its room): a descriptor that reaches the folder without reading it,
  // which search permission alone allows. A folder that others may write
  // to but not list (a drop box) is asked as any other.
  template <typename Look>
  TOutcome OnFolderPath(const std::string& folder, Look look) {
    return OnFolderOpenedAs(folder, O_PATH, look);
  }

  template <typename Look>
  TOutcome OnFolderOpenedAs(const std::string& folder, int access, Look look) {
    const std::string path = SystemFolder(folder);
    const int fd = Uninterrupted([&] { return open(path.c_str(), access | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return TOutcome::Failed;
    const TOutcome outcome = look(fd);
    close(fd);
    return outcome;
  }

  std::map<int, bool> leased_;
  std::set<int> singleNameOnly_;
  std::map<int, std::uint32_t> hidden_;  // the FAT attributes a hidden copy had
};

}  // namespace

IFileSystem& NativeFileSystem() {
  static TLinuxFileSystem fileSystem;
  return fileSystem;
}

}  // namespace karsvren
