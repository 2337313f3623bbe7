// What the move needs to know of the file system that holds a folder or a
// file, before it touches a byte: which names it takes, whether a read lease
// taken there speaks for every program that may write the file, whether its
// files carry FAT attributes, and how much room is left. Linux's own calls
// (statfs, /proc/self/mountinfo) answer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace karsvren {

struct TFileSystemFacts {
  // The mount's type as the system lists it ("ext4", "vfat", "fuseblk",
  // "fuse.sshfs", ...); where the list cannot be read, the one that statfs
  // tells ("ext4", "fuse", ...); empty when neither tells.
  std::string Type;
  // Names follow FAT's rules (vfat, msdos, exFAT, and any FUSE file system
  // on a device): no control bytes, none of " * / : < > ? \ |, no trailing
  // dot or space, at most 255 UTF-16 units.
  bool FatNames = false;
  // A file's FAT attributes (hidden among them) can be set (vfat, msdos).
  bool FatAttributes = false;
  // A file's holes stay holes: not so on the FAT family, nor, to be safe,
  // through FUSE on a device (exFAT's driver there writes zeros).
  bool KeepsHoles = true;
  // A rename reaches the disk in several writes, the old entry's removal
  // among them apart from the new entry: seen on the written blocks of the
  // kernel's vfat and exFAT, exfat-fuse and ntfs-3g, as a power cut finds
  // them; the FAT family and every FUSE file system on a device.
  bool RenamesInPieces = false;
  // Every program that may write a file there opens it through this
  // system's kernel and the one inode that all the file's names lead to, so
  // a read lease taken on it breaks for every writer. Only so on the local
  // file systems that this kernel keeps itself, and on NTFS through ntfs-3g
  // for a file of one name (see below). Not so on network file systems,
  // FUSE file systems (sshfs, exfat-fuse), overlays (whose layers are
  // written beside the merged view) or a file system that cannot be told:
  // writers elsewhere, or through another name, never break the lease.
  bool LeaseSpeaksForEveryWriter = false;
  // The lease speaks for every writer only of a file that has a single name
  // (a link count of one): ntfs-3g, where another hard link or DOS name is
  // an inode of its own to this kernel.
  bool LeaseSpeaksOnlyForASingleName = false;
};

// The facts of the file system of the open file or folder `fd`.
TFileSystemFacts FileSystemFactsOf(int fd);

// The facts told by what could be read: the mount type that
// /proc/self/mountinfo lists (empty where it cannot be read), the file
// system that the mount's device names in its first sector ("exfat", "ntfs";
// empty where it cannot be read or tells neither), and statfs's magic number.
TFileSystemFacts FactsFrom(std::string_view mountType, std::string_view onDevice, long magic);

// A mount as mountinfo lists it: its type and its source (for a file system
// on a device, the device's name, such as "/dev/loop0").
struct TMount {
  std::string Type;
  std::string Source;
};

// The mount that `mountinfo` (the text of /proc/self/mountinfo) lists for
// the device `major`:`minor`; empty fields when none does.
TMount MountIn(std::string_view mountinfo, unsigned major, unsigned minor);

// The file system whose boot sector `sector` (a device's first 512 bytes)
// is: "exfat", "ntfs", or empty for any other.
std::string FileSystemOfFirstSector(std::string_view sector);

// Whether a read lease on a file of a file system of mount type `type`
// breaks for every writer (see above): only for the local types that this
// kernel keeps itself. An unknown or empty type counts as none of them.
bool LeaseSpeaksForEveryWriterOn(std::string_view type);

// The bytes free for an ordinary user's files in the file system of the
// open folder `fd`; -1 when the file system does not tell.
std::int64_t FreeBytesOf(int fd);

}  // namespace karsvren
