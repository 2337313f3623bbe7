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

namespace karsvren::platform {

struct TFileSystemFacts {
  // The mount's type as the system lists it ("ext4", "vfat", "fuseblk",
  // "fuse.sshfs", ...); empty when it cannot be read.
  std::string Type;
  // Names follow FAT's rules (vfat, msdos, exFAT): no control bytes, none
  // of " * / : < > ? \ |, no trailing dot or space, at most 255 UTF-16 units.
  bool FatNames = false;
  // A file's FAT attributes (hidden among them) can be set (vfat, msdos).
  bool FatAttributes = false;
  // A file's holes stay holes: not so on the FAT family, nor, to be safe,
  // through FUSE on a device (exFAT's driver there writes zeros).
  bool KeepsHoles = true;
  // Every program that may write a file there opens it through this
  // system's kernel, so a read lease taken on it breaks for every writer.
  // Not so on network file systems and on FUSE file systems not backed by a
  // block device of this machine (sshfs, a network share, a union of other
  // folders): writers elsewhere never break the lease.
  bool LeaseSpeaksForEveryWriter = true;
};

// The facts of the file system of the open file or folder `fd`.
TFileSystemFacts FileSystemFactsOf(int fd);

// The mount type that `mountinfo` (the text of /proc/self/mountinfo) lists
// for the device `major`:`minor`; empty when none does.
std::string MountTypeIn(std::string_view mountinfo, unsigned major, unsigned minor);

// Whether a read lease on a file of a file system of mount type `type`
// breaks for every writer (see above). An unknown or empty type counts as a
// local one.
bool LeaseSpeaksForEveryWriterOn(std::string_view type);

// The bytes free for an ordinary user's files in the file system of the
// open folder `fd`; -1 when the file system does not tell.
std::int64_t FreeBytesOf(int fd);

}  // namespace karsvren::platform
