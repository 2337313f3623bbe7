#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "platform/safe_move_posix.h"

#include "platform/copy_attributes_posix.h"
#include "platform/file_identity_posix.h"
#include "platform/file_system_facts_linux.h"
#include "platform/hole_keeping_copy_linux.h"
#include "platform/uninterrupted_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace karsvren::platform {
namespace {

// The names this program gives files for a while. A copy under way, where
// the target's file system has no unnamed files, is ".karsvren-copy-" and
// sixteen hexadecimal digits, the last four a check of the twelve before
// them: such a name is only ever made as a new file by a run, which holds an
// exclusive lock on it as long as it lives, and a name that a person or
// another program gives by chance almost never passes the check. A name
// that is to go is first moved aside to ".karsvren-old-" and six letters or
// digits in its own folder. No run removes the latter by itself: after a
// run that was killed, one may hold the only copy of a file.
constexpr char kCopyPrefix[] = ".karsvren-copy-";
constexpr std::size_t kCopyRandomDigits = 12;
constexpr std::size_t kCopyCheckDigits = 4;
constexpr char kAsidePrefix[] = ".karsvren-old-";
constexpr std::size_t kSuffixLength = 6;
constexpr char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr char kHexDigits[] = "0123456789abcdef";

bool SameTime(const struct timespec& one, const struct timespec& other) {
  return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

// The same file with the same bytes: its size and modification time.
bool SameContent(const struct stat& before, const struct stat& now) {
  return SameFile(before, now) && before.st_size == now.st_size && SameTime(before.st_mtim, now.st_mtim);
}

// The same file, not written to and not changed in any other way.
bool Unchanged(const struct stat& before, const struct stat& now) {
  return SameContent(before, now) && SameTime(before.st_ctim, now.st_ctim);
}

// The folder that holds an entry: "." for a name without one.
std::string FolderOf(const std::string& name) {
  const std::string::size_type slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// The entry's own name, without its folder.
std::string LastPartOf(const std::string& name) {
  const std::string::size_type slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

// `count` bytes that no other program can foresee.
void FreshBytes(unsigned char* bytes, std::size_t count) {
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

// Six letters or digits that no other program can foresee.
std::string FreshSuffix() {
  unsigned char bytes[kSuffixLength] = {};
  FreshBytes(bytes, sizeof bytes);
  std::string suffix;
  for (const unsigned char byte : bytes) suffix += kSuffixLetters[byte % (sizeof kSuffixLetters - 1)];
  return suffix;
}

// The four check digits of a copy's twelve random ones.
std::string CopyCheck(const char* digits) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t at = 0; at < kCopyRandomDigits; ++at) {
    hash = (hash ^ static_cast<unsigned char>(digits[at])) * 16777619u;
  }
  std::string check;
  for (std::size_t at = 0; at < kCopyCheckDigits; ++at) check += kHexDigits[hash >> (4 * at) & 0xF];
  return check;
}

// A fresh name for a copy under way: the prefix, twelve random digits and
// their check.
std::string FreshCopyName() {
  unsigned char bytes[kCopyRandomDigits / 2] = {};
  FreshBytes(bytes, sizeof bytes);
  std::string digits;
  for (const unsigned char byte : bytes) {
    digits += kHexDigits[byte >> 4];
    digits += kHexDigits[byte & 0xF];
  }
  return kCopyPrefix + digits + CopyCheck(digits.c_str());
}

bool IsCopyName(const char* name) {
  const std::size_t prefix = sizeof kCopyPrefix - 1;
  if (std::strncmp(name, kCopyPrefix, prefix) != 0 ||
      std::strlen(name) != prefix + kCopyRandomDigits + kCopyCheckDigits) {
    return false;
  }
  const char* digits = name + prefix;
  return std::strspn(digits, kHexDigits) == kCopyRandomDigits + kCopyCheckDigits &&
         CopyCheck(digits) == digits + kCopyRandomDigits;
}

// A descriptor that is closed when it goes out of scope.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : fd_(fd) {}
  ~TDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Writes what a folder's entries have become to the disk. File systems that
// cannot sync a folder (some answer EINVAL) keep their entries in step
// anyway, so that is no failure.
[[nodiscard]] bool SyncFolder(const std::string& folder) {
  const TDescriptor descriptor(
      Uninterrupted([&] { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!descriptor.IsOpen()) return false;
  if (Uninterrupted([&] { return fsync(descriptor.Get()); }) == 0) return true;
  return errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EROFS;
}

bool RenameFlagsUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}


// The calls that give names, made again when a signal interrupts them.
int RenameNoReplace(const char* from, const char* to) {
  return Uninterrupted([&] { return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); });
}
int Rename(const char* from, const char* to) {
  return Uninterrupted([&] { return rename(from, to); });
}
int Link(const char* from, const char* to) {
  return Uninterrupted([&] { return link(from, to); });
}
int Unlink(const char* name) {
  return Uninterrupted([&] { return unlink(name); });
}

enum class TRenamed { Yes, Refused, OtherFileSystem };

// Makes a new file of this run's own under a fresh copy name in `folder`;
// its descriptor and name, or -1 when none can be made. The caller locks it.
int MakeOwnCopyFile(const std::string& folder, std::string& name) {
  for (int tries = 0; tries < 8; ++tries) {
    name = InFolder(folder, FreshCopyName());
    const int fd = Uninterrupted([&] {
      return open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    });
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  name.clear();
  return -1;
}

// Removes the name `name` of a file of this run's own, open as `fd`, once
// checked to hold it.
void RemoveOwnName(int fd, const std::string& name) {
  struct stat own {};
  if (StatusOfOpenFile(fd, own) && NameHolds(name.c_str(), own)) Unlink(name.c_str());
}

// The user the program runs as, which it never changes: as the system
// handed it over at the start, without a call.
uid_t RunnerUser() { return static_cast<uid_t>(getauxval(AT_EUID)); }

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

// Whether a link of `from` refused with `error` means that the file system
// makes no links at all, so that a rename checked right before is the only
// way left. Any other refusal (a file of another user, too many links, no
// room, a folder that refuses) refuses the move.
bool FileSystemHasNoLinks(int error, const char* from) {
  if (error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS) return true;
  return error == EPERM && !GuardMayRefuseLink(from);
}

// Whether other programs may know the name a file is moved from. A public
// name is one the user gave; a private one is a name this run made up
// (random, hidden, made as a new entry), which no program but a run of this
// one looks for. A public name is removed only by way of a private one.
enum class TOldName { Public, Private };

[[nodiscard]] TRenamed RenameWithoutReplacing(const char* from, const char* to, const struct stat* identity,
                                              TOldName old);

// Renames `from` to `to`, a name just made up by this run, never replacing.
// Without RENAME_NOREPLACE the name is checked absent first: no other
// program knows it.
bool RenameToFreshName(const char* from, const char* to) {
  if (RenameNoReplace(from, to) == 0) return true;
  if (!RenameFlagsUnsupported(errno)) return false;
  struct stat existing {};
  if (StatusOfName(to, existing)) {
    errno = EEXIST;
    return false;
  }
  return errno == ENOENT && Rename(from, to) == 0;
}

// Moves the entry `name` aside to a fresh hidden name in its own folder;
// that name, or nothing when it cannot be moved.
std::string MoveAside(const std::string& name) {
  const std::string folder = FolderOf(name);
  for (int tries = 0; tries < 8; ++tries) {
    const std::string aside = InFolder(folder, kAsidePrefix + FreshSuffix());
    if (RenameToFreshName(name.c_str(), aside.c_str())) return aside;
    if (errno != EEXIST) break;
  }
  return "";
}

enum class TRemoval { Removed, NotTheFile, Refused };

// Removes the public name `name` only while it holds the file that
// `isTheFile` accepts, and never by that name, which another program could
// point at a file of its own between a check and the removal: the entry is
// first moved aside to a private name, looked at there, and removed there.
// What is found there and is not to go gets its name back (NotTheFile), and
// so does what cannot be looked at or removed there (Refused); when that
// name has been taken again meanwhile, it keeps the private one, whole.
// `keptAt`, where given, is told the private name when the entry stays
// there.
[[nodiscard]] TRemoval RemoveName(const std::string& name, const std::function<bool(const struct stat&)>& isTheFile,
                                  std::string* keptAt = nullptr) {
  const std::string aside = MoveAside(name);
  if (aside.empty()) return TRemoval::Refused;
  struct stat found {};
  const bool seen = StatusOfName(aside.c_str(), found);
  const bool theFile = seen && isTheFile(found);
  if (theFile && Unlink(aside.c_str()) == 0) return TRemoval::Removed;
  // Where the name has been taken again, the file stays whole under the
  // private one: nothing more to do either way.
  if (RenameWithoutReplacing(aside.c_str(), name.c_str(), seen ? &found : nullptr, TOldName::Private) !=
          TRenamed::Yes &&
      keptAt != nullptr) {
    *keptAt = aside;
  }
  return seen && !theFile ? TRemoval::NotTheFile : TRemoval::Refused;
}

// Renames `from`, the file `identity`, to `to` on one file system, never
// replacing an entry that exists. A private name whose file could not be
// looked at has no identity (nullptr): whatever it holds is renamed.
TRenamed RenameWithoutReplacing(const char* from, const char* to, const struct stat* identity, TOldName old) {
  if (RenameNoReplace(from, to) == 0) return TRenamed::Yes;
  if (errno == EXDEV) return TRenamed::OtherFileSystem;
  if (!RenameFlagsUnsupported(errno)) return TRenamed::Refused;

  // The file system does not know RENAME_NOREPLACE: a hard link fails when
  // the target exists, as the move must. The old name goes only while it
  // holds the file that was tested.
  if (Link(from, to) == 0) {
    struct stat seenLinked {};
    if (identity == nullptr) {
      // A private name: the file it held is the one just linked. Where even
      // that cannot be seen, it keeps both names, which loses nothing.
      if (!StatusOfName(to, seenLinked)) return TRenamed::Yes;
      identity = &seenLinked;
    }
    if (!NameHolds(to, *identity)) {
      // The old name held another file when it was linked. Take the new
      // name back while the old one still holds that file too: removing it
      // then loses nothing.
      if (old == TOldName::Public) {
        // Whatever this finds, the move has failed.
        static_cast<void>(RemoveName(to, [from](const struct stat& linked) { return NameHolds(from, linked); }));
      }
      return TRenamed::Refused;
    }
    if (old == TOldName::Private) {
      // A name of this run's own: where it cannot go, the file keeps two
      // names, which loses nothing.
      if (NameHolds(from, *identity)) Unlink(from);
      return TRenamed::Yes;
    }
    switch (RemoveName(from, [identity](const struct stat& held) { return SameFile(held, *identity); })) {
      case TRemoval::Removed:
        return TRenamed::Yes;
      case TRemoval::NotTheFile:
        // Another program has put a file of its own under the old name since
        // the link; it keeps it, and the file lives on under its new name.
        return TRenamed::Yes;
      case TRemoval::Refused:
        break;
    }
    // Whatever this finds, the move has failed: at worst the file keeps
    // both names.
    static_cast<void>(RemoveName(to, [from](const struct stat& linked) { return NameHolds(from, linked); }));
    return TRenamed::Refused;
  }
  if (errno == EXDEV) return TRenamed::OtherFileSystem;
  if (!FileSystemHasNoLinks(errno, from)) return TRenamed::Refused;

  // Neither is known here (exFAT through FUSE, for one). No call can then
  // refuse an existing target, so the check comes right before the rename,
  // with every other step done before it: a target that another program
  // makes between these two calls would be replaced.
  struct stat existing {};
  if (identity != nullptr && !NameHolds(from, *identity)) return TRenamed::Refused;
  if (StatusOfName(to, existing) || errno != ENOENT) return TRenamed::Refused;
  return Rename(from, to) == 0 ? TRenamed::Yes : TRenamed::Refused;
}

// A read lease on the source while it is copied and removed: the system
// refuses it while another program has the file open for writing, and
// breaks it when one opens the file for writing (or truncates it) later on;
// that program's open then waits until the lease is released. Only the
// file's owner (or a process with CAP_LEASE) may take one, and not every
// file system allows them.
class TReadLease {
 public:
  explicit TReadLease(int fd) : fd_(fd), held_(fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {}
  ~TReadLease() { Release(); }
  TReadLease(const TReadLease&) = delete;
  TReadLease& operator=(const TReadLease&) = delete;

  bool Held() const { return held_; }
  // Held, and no writer has broken it since it was taken.
  bool Unbroken() const { return held_ && fcntl(fd_, F_GETLEASE) == F_RDLCK; }
  // Lets a writer that waits for the lease go on.
  void Release() {
    if (held_) fcntl(fd_, F_SETLEASE, F_UNLCK);
    held_ = false;
  }

 private:
  int fd_;
  bool held_;
};

// Takes an exclusive lock on a copy just made under `name`, so that no
// other run takes it for a leftover. Locked: the name still holds it once
// locked. TakenByAnotherRun: a run that took it for a leftover before the
// lock holds it, and removes it. NotSeen: the name cannot be found to hold
// it (such a run has removed it already, or the look failed). Where the
// file system has no such locks, no run can remove a leftover either.
enum class TNewCopy { Locked, TakenByAnotherRun, NotSeen };

// `own` is told the copy's status where it could be had.
TNewCopy LockNewCopy(int fd, const std::string& name, struct stat& own) {
  if (Uninterrupted([fd] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK) {
    return TNewCopy::TakenByAnotherRun;
  }
  return StatusOfOpenFile(fd, own) && NameHolds(name.c_str(), own) ? TNewCopy::Locked : TNewCopy::NotSeen;
}

// Removes the copies that killed runs left in `folder`, and nothing else: a
// name of a copy (its check digits right), a regular file of the runner's
// own with one link, the mode that this run's own new copy `own` got there
// (0600 wherever the file system keeps modes), and locked by no running
// copy. The name is checked to hold the locked file before it goes.
void RemoveLeftoverCopies(const std::string& folder, const struct stat& own) {
  std::vector<std::string> leftovers;
  if (DIR* entries = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(entries)) {
      if (IsCopyName(entry->d_name)) leftovers.push_back(InFolder(folder, entry->d_name));
    }
    closedir(entries);
  }
  for (const std::string& leftover : leftovers) {
    const TDescriptor held(Uninterrupted(
        [&] { return open(leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    struct stat status {};
    if (!held.IsOpen() || !StatusOfOpenFile(held.Get(), status) || !S_ISREG(status.st_mode) ||
        SameFile(status, own) || status.st_uid != RunnerUser() || status.st_nlink != 1 ||
        (status.st_mode & 07777) != (own.st_mode & 07777)) {
      continue;
    }
    if (Uninterrupted([&] { return flock(held.Get(), LOCK_EX | LOCK_NB); }) != 0) continue;  // a running copy
    if (NameHolds(leftover.c_str(), status)) Unlink(leftover.c_str());
  }
}

// FAT shows a name that begins with a dot to Windows and macOS as it shows
// any other: a copy under way there carries the hidden attribute, and its
// own attributes again before it gets its name.
class TFatAttributes {
 public:
  void Hide(int fd) {
    if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &original_) != 0) return;
    std::uint32_t hidden = original_ | ATTR_HIDDEN;
    hidden_ = ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &hidden) == 0;
  }
  [[nodiscard]] bool Show(int fd) {
    if (!hidden_) return true;
    std::uint32_t shown = original_;
    hidden_ = ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &shown) != 0;
    return !hidden_;
  }

 private:
  std::uint32_t original_ = 0;
  bool hidden_ = false;
};

// The copy under way: an unnamed file in the target's folder where the file
// system allows one, otherwise a hidden file of a private name, locked for
// its whole life. Until it is given its name, no trace of it stays behind;
// a run killed meanwhile leaves the hidden file, which the next copy into
// that folder removes.
class TCopyFile {
 public:
  TCopyFile(const std::string& folder, const TFileSystemFacts& facts) {
    fd_ = Uninterrupted([&] { return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); });
    if (fd_ >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return;
    for (int tries = 0; tries < 8; ++tries) {
      std::string name;
      const int fd = MakeOwnCopyFile(folder, name);
      if (fd < 0) return;
      switch (LockNewCopy(fd, name, created_)) {
        case TNewCopy::Locked:
          fd_ = fd;
          temporaryName_ = name;
          if (facts.FatAttributes) fat_.Hide(fd_);
          RemoveLeftoverCopies(folder, created_);
          return;
        case TNewCopy::TakenByAnotherRun:
          break;  // the run that locked it removes it
        case TNewCopy::NotSeen:
          // Locked, but the name could not be checked: where it does hold
          // the copy, it goes again.
          RemoveOwnName(fd, name);
          break;
      }
      close(fd);
    }
  }

  ~TCopyFile() {
    // The hidden name is this run's own: checked to hold the copy as it was
    // made, it can go by that name.
    if (!temporaryName_.empty() && NameHolds(temporaryName_.c_str(), created_)) Unlink(temporaryName_.c_str());
    if (fd_ >= 0) close(fd_);
  }

  TCopyFile(const TCopyFile&) = delete;
  TCopyFile& operator=(const TCopyFile&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Gives the finished copy the name `target`, never replacing an entry.
  // False when it has not; the name may then hold the copy all the same
  // (HoldsName tells), where a link was made that could not be checked.
  [[nodiscard]] bool GiveName(const char* target) {
    if (!StatusOfOpenFile(fd_, own_)) return false;
    named_ = true;
    const struct stat& own = own_;
    if (!temporaryName_.empty()) {
      if (!fat_.Show(fd_)) return false;
      if (RenameWithoutReplacing(temporaryName_.c_str(), target, &own, TOldName::Private) != TRenamed::Yes) {
        return false;
      }
      // Given by a hard link, the copy may still have its hidden name too,
      // where that could not be removed: it goes with the copy's end.
      if (!NameHolds(temporaryName_.c_str(), own)) temporaryName_.clear();
      return true;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (Uninterrupted([&] { return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target, AT_SYMLINK_FOLLOW); }) == 0) {
      return true;
    }
    if (errno != ENOENT || NameHolds(target, own)) return false;
    // Without /proc: by the descriptor itself, where that is allowed.
    return Uninterrupted([&] { return linkat(fd_, "", AT_FDCWD, target, AT_EMPTY_PATH); }) == 0;
  }

  // Whether the name `target` holds this copy now.
  bool HoldsName(const char* target) const { return named_ && NameHolds(target, own_); }

  // Takes the name that GiveName gave back, while it still names this copy;
  // never by that name, which another program may have pointed at a file
  // of its own meanwhile. A name that cannot be taken back leaves a whole
  // file under it.
  void TakeNameBack(const char* target) {
    static_cast<void>(RemoveName(target, [this](const struct stat& held) { return SameFile(held, own_); }));
  }

 private:
  int fd_ = -1;
  std::string temporaryName_;
  TFatAttributes fat_;
  bool named_ = false;
  struct stat created_ {};  // the hidden copy, as it was made
  struct stat own_ {};      // the copy, as it was given its name
};

// Whether the file system of `folder` takes `target` as a new name: nothing
// has that name, the name keeps the file system's rules (FAT's characters
// and length), and its length is one the file system takes. Found out
// before a byte is copied.
bool NameCanBeGiven(const std::string& folder, const char* target, const TFileSystemFacts& facts) {
  struct stat existing {};
  if (StatusOfName(target, existing) || errno != ENOENT) return false;
  if (facts.FatNames) return FatTakesName(LastPartOf(target));
  const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
  return longest < 0 || LastPartOf(target).size() <= static_cast<std::size_t>(longest);
}

// What `look` reads of the folder `folder`, open for it; `otherwise` where
// the folder cannot be opened.
template <typename Look, typename Result>
Result LookAtFolder(const std::string& folder, Look look, Result otherwise) {
  const TDescriptor descriptor(
      Uninterrupted([&] { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  return descriptor.IsOpen() ? look(descriptor.Get()) : otherwise;
}

bool CopyAcross(const char* source, const char* target, const struct stat& status,
                const TFileSystemFacts& targetFacts) {
  if (!S_ISREG(status.st_mode)) return false;
  const std::string targetFolder = FolderOf(target);
  if (!NameCanBeGiven(targetFolder, target, targetFacts)) return false;
  // Non-blocking: where another program holds a lease on the source, the
  // open fails at once instead of waiting for that program.
  const TDescriptor in(
      Uninterrupted([source] { return open(source, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK); }));
  if (!in.IsOpen()) return false;
  struct stat before {};
  if (!StatusOfOpenFile(in.Get(), before) || !SameFile(before, status)) return false;
  // No lease, no move: without it, a writer could go on writing into the
  // file after it was copied and removed. Not the owner, a file system
  // without leases, a writer present: the file stays where it is. A file
  // system that other machines or folders write behind this kernel's back
  // (a network share, sshfs) grants leases that no such writer breaks: the
  // file stays there too.
  if (!FileSystemFactsOf(in.Get()).LeaseSpeaksForEveryWriter) return false;
  TReadLease lease(in.Get());
  if (!lease.Held()) return false;

  TCopyFile copy(targetFolder, targetFacts);
  // A writer that waits for the lease goes on before the copy is cleared
  // away.
  const auto giveUp = [&lease] {
    lease.Release();
    return false;
  };
  if (!copy.IsOpen() ||
      CopyKeepingHoles(in.Get(), copy.Get(), before.st_size, LookAtFolder(targetFolder, FreeBytesOf, std::int64_t{-1}),
                       targetFacts.KeepsHoles, [&lease] { return lease.Unbroken(); }) != TCopyOutcome::Copied ||
      !KeepAttributes(in.Get(), copy.Get(), before) ||
      Uninterrupted([&copy] { return fsync(copy.Get()); }) != 0) {
    return giveUp();
  }

  // The source must still be the file that was copied, unchanged; the copy
  // gets its name only then, and the source goes only after the copy's name
  // has reached the disk and the source has been found unchanged once more,
  // under the private name it is moved to first.
  const auto sourceUnchanged = [&] {
    struct stat now {};
    return StatusOfOpenFile(in.Get(), now) && Unchanged(before, now) && lease.Unbroken() &&
           NameHolds(source, before);
  };
  // Where the move fails once the copy may have a name: the copy gives the
  // name up only while the source is there to take its place, under its
  // own name or the private one it was moved to. Where neither holds it
  // (an unlink that removed the name and still reported an error), the copy
  // is the file, and keeps its name.
  std::string sourceKeptAt;
  const auto fail = [&] {
    lease.Release();
    const bool sourceFound =
        NameHolds(source, before) || (!sourceKeptAt.empty() && NameHolds(sourceKeptAt.c_str(), before));
    if (sourceFound && copy.HoldsName(target)) {
      copy.TakeNameBack(target);
      // The move has failed already; the sync only hastens the name's going.
      static_cast<void>(SyncFolder(targetFolder));
    }
    return false;
  };
  if (!sourceUnchanged()) return giveUp();
  if (!copy.GiveName(target)) return fail();
  // The move aside changes the file's change time, not its bytes: the
  // unbroken lease shows that no writer has opened it.
  const auto stillTheCopiedFile = [&](const struct stat& aside) {
    struct stat now {};
    return SameContent(before, aside) && StatusOfOpenFile(in.Get(), now) && SameContent(before, now) &&
           lease.Unbroken();
  };
  if (!SyncFolder(targetFolder) || !sourceUnchanged() ||
      RemoveName(source, stillTheCopiedFile, &sourceKeptAt) != TRemoval::Removed) {
    return fail();
  }
  // The file is whole under its new name, which is on the disk: a source
  // folder that cannot be synced may bring the old name back after a power
  // cut, never lose the file.
  static_cast<void>(SyncFolder(FolderOf(source)));
  lease.Release();
  return true;
}

// A new name that the file system takes for the source's own: a file system
// that folds case (vfat, ext4 with casefold) finds "Track.wav" where
// "track.wav" is. The file gets the new name as a rename on such a system
// gives it, by way of a private name of this run's own: moved aside, then
// to the new name, never replacing; where the new name cannot be had, back
// to its old one. A run killed between the two keeps the file whole under
// the private name.
bool RenameThroughPrivateName(const char* source, const char* target, const struct stat& status) {
  const std::string aside = MoveAside(source);
  if (aside.empty()) return false;
  if (RenameWithoutReplacing(aside.c_str(), target, &status, TOldName::Private) == TRenamed::Yes) return true;
  // Where its old name has been taken meanwhile, the file stays whole under
  // the private one.
  static_cast<void>(RenameWithoutReplacing(aside.c_str(), source, &status, TOldName::Private));
  return false;
}

}  // namespace

bool MoveWithoutReplacing(const char* source, const char* target, const struct stat& status) {
  const TFileSystemFacts targetFacts = LookAtFolder(FolderOf(target), FileSystemFactsOf, TFileSystemFacts{});
  if (targetFacts.FatNames && !FatTakesName(LastPartOf(target))) return false;
  struct stat atTarget {};
  if (std::strcmp(source, target) != 0 && StatusOfName(target, atTarget) && SameFile(atTarget, status)) {
    return RenameThroughPrivateName(source, target, status);
  }
  switch (RenameWithoutReplacing(source, target, &status, TOldName::Public)) {
    case TRenamed::Yes: return true;
    case TRenamed::Refused: return false;
    case TRenamed::OtherFileSystem: return CopyAcross(source, target, status, targetFacts);
  }
  return false;
}

}  // namespace karsvren::platform
