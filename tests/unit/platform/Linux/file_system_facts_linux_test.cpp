// What the move reads of a file system before it copies: the mount type
// of a device, whose leases speak for every writer.
#include "platform/Linux/file_system_facts_linux.h"

#include <gtest/gtest.h>

#include <string>

namespace karsvren {
namespace {

TEST(MountTypes, TheTypeOfADeviceIsReadFromTheMountTable) {
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "45 22 7:0 / /media/stick rw,nosuid - fuseblk /dev/loop0 rw,user_id=0\n"
      "46 22 0:52 / /home/me/remote rw,nosuid,nodev shared:7 master:3 - fuse.sshfs me@host:/ rw\n"
      "47 22 8:17 / /media/card rw - vfat /dev/sdb1 rw,fmask=0022\n";
  EXPECT_EQ(MountIn(mountinfo, 8, 1).Type, "ext4");
  EXPECT_EQ(MountIn(mountinfo, 7, 0).Type, "fuseblk");
  EXPECT_EQ(MountIn(mountinfo, 0, 52).Type, "fuse.sshfs");
  EXPECT_EQ(MountIn(mountinfo, 8, 17).Type, "vfat");
  EXPECT_EQ(MountIn(mountinfo, 8, 2).Type, "");
  EXPECT_EQ(MountIn("", 8, 1).Type, "");
}

TEST(MountTypes, TheSourceOfAMountIsReadWithItsEscapes) {
  const std::string mountinfo =
      "45 22 7:0 / /media/stick rw,nosuid - fuseblk /dev/loop0 rw,user_id=0\n"
      "48 22 7:3 / /media/my\\040stick rw - fuseblk /dev/disk/by-label/my\\040stick rw\n";
  EXPECT_EQ(MountIn(mountinfo, 7, 0).Source, "/dev/loop0");
  EXPECT_EQ(MountIn(mountinfo, 7, 3).Source, "/dev/disk/by-label/my stick");
  EXPECT_EQ(MountIn(mountinfo, 7, 3).Type, "fuseblk");
  EXPECT_EQ(MountIn(mountinfo, 7, 9).Source, "");
}

TEST(MountTypes, OnlyLocalFileSystemsHaveLeasesThatSpeakForEveryWriter) {
  for (const char* local : {"ext4", "xfs", "btrfs", "tmpfs", "vfat", "exfat", "ntfs3"}) {
    EXPECT_TRUE(LeaseSpeaksForEveryWriterOn(local)) << local;
  }
  // Not FUSE of any kind, nor an overlay, whose layers are written beside
  // it, nor a type that could not be told or is not known.
  for (const char* shared : {"fuse", "fuse.sshfs", "fuse.rclone", "fuseblk", "nfs", "nfs4", "cifs", "smb3", "9p",
                             "ceph", "virtiofs", "overlay", "", "somefs"}) {
    EXPECT_FALSE(LeaseSpeaksForEveryWriterOn(shared)) << shared;
  }
}

// A boot sector: jump bytes, then the file system's name at byte 3.
std::string FirstSector(std::string_view name) {
  std::string sector(512, '\0');
  sector.replace(0, 3, "\xEB\x76\x90");
  sector.replace(3, name.size(), name);
  return sector;
}

TEST(MountTypes, TheFileSystemOnADeviceIsToldByItsFirstSector) {
  EXPECT_EQ(FileSystemOfFirstSector(FirstSector("EXFAT   ")), "exfat");
  EXPECT_EQ(FileSystemOfFirstSector(FirstSector("NTFS    ")), "ntfs");
  EXPECT_EQ(FileSystemOfFirstSector(FirstSector("MSDOS5.0")), "");
  EXPECT_EQ(FileSystemOfFirstSector(FirstSector("EXFAT   ").substr(0, 100)), "");
  EXPECT_EQ(FileSystemOfFirstSector(""), "");
}

// What the move is told of a file system: from the mount table's type, or
// from statfs's magic number alone where the table cannot be read, and for
// FUSE on a device from the device's first sector.
TEST(FileSystemFacts, AreToldByTheMountTypeTheDeviceAndTheMagicNumber) {
  constexpr long kExt4 = 0xEF53, kTmpfs = 0x01021994, kVfat = 0x4d44, kExfat = 0x2011BAB0, kFuse = 0x65735546,
                 kOverlay = 0x794c7630, kNfs = 0x6969;
  const struct {
    const char* What;
    std::string_view MountType;
    std::string_view OnDevice;
    long Magic;
    std::string_view Type;
    bool FatNames;
    bool KeepsHoles;
    bool LeaseSpeaksForEveryWriter;
    bool LeaseSpeaksOnlyForASingleName;
  } rows[] = {
      {"ext4", "ext4", "", kExt4, "ext4", false, true, true, false},
      {"vfat", "vfat", "", kVfat, "vfat", true, false, true, false},
      {"sshfs", "fuse.sshfs", "", kFuse, "fuse.sshfs", false, true, false, false},
      {"an overlay", "overlay", "", kOverlay, "overlay", false, true, false, false},
      {"exfat-fuse on a device", "fuseblk", "exfat", kFuse, "fuseblk", true, false, false, false},
      {"ntfs-3g on a device", "fuseblk", "ntfs", kFuse, "fuseblk", true, false, true, true},
      {"FUSE on a device that cannot be read", "fuseblk", "", kFuse, "fuseblk", true, false, false, false},
      // No mount table: statfs tells the kernel's own file systems...
      {"ext4 without the mount table", "", "", kExt4, "ext4", false, true, true, false},
      {"tmpfs without the mount table", "", "", kTmpfs, "tmpfs", false, true, true, false},
      {"vfat without the mount table", "", "", kVfat, "vfat", true, false, true, false},
      {"exFAT without the mount table", "", "", kExfat, "exfat", true, false, true, false},
      // ...but not FUSE's kind (sshfs, exFAT, NTFS alike), nor a network's.
      {"FUSE without the mount table", "", "", kFuse, "fuse", true, false, false, false},
      {"an overlay without the mount table", "", "", kOverlay, "overlay", false, true, false, false},
      {"NFS without the mount table", "", "", kNfs, "", false, true, false, false},
      {"nothing told", "", "", 0, "", false, true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    const TFileSystemFacts facts = FactsFrom(row.MountType, row.OnDevice, row.Magic);
    EXPECT_EQ(facts.Type, row.Type);
    EXPECT_EQ(facts.FatNames, row.FatNames);
    EXPECT_EQ(facts.KeepsHoles, row.KeepsHoles);
    // Renames in pieces: the same file systems as FAT's names (the FAT
    // family and FUSE on a device), each driver of them seen so.
    EXPECT_EQ(facts.RenamesInPieces, row.FatNames);
    EXPECT_EQ(facts.LeaseSpeaksForEveryWriter, row.LeaseSpeaksForEveryWriter);
    EXPECT_EQ(facts.LeaseSpeaksOnlyForASingleName, row.LeaseSpeaksOnlyForASingleName);
  }
}

}  // namespace
}  // namespace karsvren
