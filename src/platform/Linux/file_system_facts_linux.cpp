#include "platform/Linux/file_system_facts_linux.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "platform/Posix/uninterrupted_posix.h"

namespace karsvren {
namespace {

// The file systems that this kernel keeps itself, on a device of this
// machine or in its memory: every program that writes one of their files
// opens it through this kernel, and a file's names all lead to one inode, so
// a lease on it breaks for every writer. Any other type, and one that
// cannot be told, is not taken for one of them.
constexpr std::array<std::string_view, 22> kLocalTypes = {
    "ext2", "ext3",  "ext4",  "xfs",      "btrfs",   "f2fs",  "jfs",  "reiserfs", "nilfs2", "bcachefs", "zfs",
    "vfat", "msdos", "exfat", "ntfs3",    "hfsplus", "udf",   "tmpfs", "ramfs",   "iso9660", "squashfs", "erofs"};

// statfs's magic numbers, for where /proc/self/mountinfo cannot be read
// (a sandbox, a mount namespace that hides /proc). They tell the type of a
// kernel's own file system, but not FUSE's kind: a FUSE file system of any
// kind (exFAT on a device, sshfs) has the one magic number.
constexpr long kExt4Magic = 0xEF53;  // ext2, ext3 and ext4 alike
constexpr long kXfsMagic = 0x58465342;
constexpr long kBtrfsMagic = 0x9123683E;
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kFatMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kFuseMagic = 0x65735546;
constexpr long kOverlayMagic = 0x794c7630;

std::string_view TypeOfMagic(long magic) {
  switch (magic) {
    case kExt4Magic: return "ext4";
    case kXfsMagic: return "xfs";
    case kBtrfsMagic: return "btrfs";
    case kTmpfsMagic: return "tmpfs";
    case kFatMagic: return "vfat";
    case kExfatMagic: return "exfat";
    case kFuseMagic: return "fuse";
    case kOverlayMagic: return "overlay";
    default: return "";
  }
}

std::string ReadWholeFile(const char* name) {
  std::string text;
  const int fd = Uninterrupted([name] { return open(name, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return text;
  char block[8192];
  for (;;) {
    const ssize_t got = Uninterrupted([&] { return read(fd, block, sizeof block); });
    if (got <= 0) {
      if (got < 0) text.clear();
      break;
    }
    text.append(block, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

std::string_view NextField(std::string_view& line) {
  const std::string_view::size_type space = line.find(' ');
  const std::string_view field = line.substr(0, space);
  line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  return field;
}

// mountinfo writes a space, a tab, a new line and a backslash in a field as
// an octal escape ("\040").
std::string Unescaped(std::string_view field) {
  std::string text;
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] == '\\' && at + 3 < field.size()) {
      const std::string_view digits = field.substr(at + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        text += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        at += 3;
        continue;
      }
    }
    text += field[at];
  }
  return text;
}

// The first sector of the block device `device`, when it is the device
// `wanted` and may be read (root, or a member of its group); empty when not.
std::string FirstSectorOf(const std::string& device, dev_t wanted) {
  const int fd = Uninterrupted([&] { return open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (fd < 0) return "";
  std::string sector(512, '\0');
  struct stat status {};
  const bool same =
      Uninterrupted([&] { return fstat(fd, &status); }) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == wanted;
  // The device is opened for this alone: a plain read from its start,
  // which leaves pread to the copy.
  const ssize_t got = same ? Uninterrupted([&] { return read(fd, sector.data(), sector.size()); }) : -1;
  close(fd);
  if (got != static_cast<ssize_t>(sector.size())) return "";
  return sector;
}

}  // namespace

// A line of mountinfo: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] -
// TYPE SOURCE SUPER-OPTIONS".
TMount MountIn(std::string_view mountinfo, unsigned major, unsigned minor) {
  const std::string wanted = std::to_string(major) + ":" + std::to_string(minor);
  while (!mountinfo.empty()) {
    const std::string_view::size_type end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    mountinfo = end == std::string_view::npos ? std::string_view{} : mountinfo.substr(end + 1);
    NextField(line);
    NextField(line);
    if (NextField(line) != wanted) continue;
    const std::string_view::size_type separator = line.find(" - ");
    if (separator == std::string_view::npos) continue;
    line = line.substr(separator + 3);
    TMount mount;
    mount.Type = Unescaped(NextField(line));
    mount.Source = Unescaped(NextField(line));
    return mount;
  }
  return {};
}

std::string FileSystemOfFirstSector(std::string_view sector) {
  // The name that the boot sector of each carries at byte 3.
  if (sector.size() >= 512 && sector.substr(3, 8) == "EXFAT   ") return "exfat";
  if (sector.size() >= 512 && sector.substr(3, 8) == "NTFS    ") return "ntfs";
  return "";
}

bool LeaseSpeaksForEveryWriterOn(std::string_view type) {
  for (const std::string_view local : kLocalTypes) {
    if (type == local) return true;
  }
  return false;
}

TFileSystemFacts FactsFrom(std::string_view mountType, std::string_view onDevice, long magic) {
  TFileSystemFacts facts;
  facts.Type = mountType.empty() ? std::string(TypeOfMagic(magic)) : std::string(mountType);
  // FUSE on a block device ("fuseblk"; mountinfo names no subtype for
  // exfat-fuse nor ntfs-3g there), or FUSE of a kind that nothing tells.
  const bool fuseBlock = facts.Type == "fuseblk" || (mountType.empty() && magic == kFuseMagic);
  // Behind FUSE on a device, FAT's rules for names whatever the kind: on
  // exFAT they are its own; on NTFS they are those of Windows's names there,
  // without which Windows cannot open the file; and a FUSE file system of a
  // kind not told may be exFAT.
  facts.FatNames = facts.Type == "vfat" || facts.Type == "msdos" || facts.Type == "exfat" || fuseBlock;
  facts.FatAttributes = facts.Type == "vfat" || facts.Type == "msdos";
  facts.KeepsHoles = !facts.FatNames;
  facts.RenamesInPieces = facts.FatNames;  // the same file systems, each driver seen so
  if (facts.Type == "fuseblk") {
    // Under FUSE each name a file is opened by is an inode of its own to
    // this kernel, and a lease breaks only for writers of its inode. exFAT
    // (exfat-fuse) finds every file under each case of its name, so a
    // writer of another case never breaks the lease: none there, nor on a
    // device whose file system cannot be told. ntfs-3g finds a file by its
    // own name only (not by another case), so a lease there speaks for
    // every writer of a file that has no other name: another hard link or a
    // DOS name (which ntfs-3g counts among the links).
    facts.LeaseSpeaksForEveryWriter = onDevice == "ntfs";
    facts.LeaseSpeaksOnlyForASingleName = onDevice == "ntfs";
  } else {
    facts.LeaseSpeaksForEveryWriter = LeaseSpeaksForEveryWriterOn(facts.Type);
  }
  return facts;
}

TFileSystemFacts FileSystemFactsOf(int fd) {
  struct statfs system {};
  const long magic =
      Uninterrupted([&] { return fstatfs(fd, &system); }) == 0 ? static_cast<long>(system.f_type) : 0;
  // The magic number of one of the kernel's own file systems named above
  // tells what the mount table would; the table, a text the kernel writes
  // out whole at each read (a tenth of a normal run's time), is read only
  // for FUSE, whose kind it tells, and for the types not named here.
  struct stat status {};
  TMount mount;
  if (Uninterrupted([&] { return fstat(fd, &status); }) == 0 && (TypeOfMagic(magic).empty() || magic == kFuseMagic)) {
    mount = MountIn(ReadWholeFile("/proc/self/mountinfo"), major(status.st_dev), minor(status.st_dev));
  }
  const std::string onDevice =
      mount.Type == "fuseblk" ? FileSystemOfFirstSector(FirstSectorOf(mount.Source, status.st_dev)) : "";
  return FactsFrom(mount.Type, onDevice, magic);
}

std::int64_t FreeBytesOf(int fd) {
  struct statvfs system {};
  if (Uninterrupted([&] { return fstatvfs(fd, &system); }) != 0 || system.f_blocks == 0) return -1;
  return static_cast<std::int64_t>(system.f_bavail) * static_cast<std::int64_t>(system.f_frsize);
}

}  // namespace karsvren
