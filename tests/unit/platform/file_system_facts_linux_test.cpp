// What the move reads of a file system before it copies, and the copy that
// keeps holes: the mount type of a device, whose leases
// speak for every writer, and a copy that stops, does not fit or is whole.
#include "platform/file_system_facts_linux.h"
#include "platform/hole_keeping_copy_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace karsvren::platform {
namespace {

// Each line's device is its third field as major:minor, and its type is the first field after " -
// ". The line of device 0:52 carries two optional fields before the separator, so the type is not
// at a fixed position. A device that is not in the table, or an empty table, gives "".
TEST(MountTypes, TheTypeOfADeviceIsReadFromTheMountTable) {
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "45 22 7:0 / /media/stick rw,nosuid - fuseblk /dev/loop0 rw,user_id=0\n"
      "46 22 0:52 / /home/me/remote rw,nosuid,nodev shared:7 master:3 - fuse.sshfs me@host:/ rw\n"
      "47 22 8:17 / /media/card rw - vfat /dev/sdb1 rw,fmask=0022\n";
  EXPECT_EQ(MountTypeIn(mountinfo, 8, 1), "ext4");
  EXPECT_EQ(MountTypeIn(mountinfo, 7, 0), "fuseblk");
  EXPECT_EQ(MountTypeIn(mountinfo, 0, 52), "fuse.sshfs");
  EXPECT_EQ(MountTypeIn(mountinfo, 8, 17), "vfat");
  EXPECT_EQ(MountTypeIn(mountinfo, 8, 2), "");
  EXPECT_EQ(MountTypeIn("", 8, 1), "");
}

TEST(MountTypes, OnlyLocalFileSystemsHaveLeasesThatSpeakForEveryWriter) {
  // fuseblk counts as local here while plain fuse and every fuse.* subtype do not, and the network
  // and shared types all answer false.
  for (const char* local : {"ext4", "xfs", "btrfs", "tmpfs", "vfat", "exfat", "fuseblk", "", "overlay"}) {
    EXPECT_TRUE(LeaseSpeaksForEveryWriterOn(local)) << local;
  }
  for (const char* shared : {"fuse", "fuse.sshfs", "fuse.rclone", "nfs", "nfs4", "cifs", "smb3", "9p", "ceph",
                             "virtiofs"}) {
    EXPECT_FALSE(LeaseSpeaksForEveryWriterOn(shared)) << shared;
  }
}

// Two files in a temporary folder: a sparse source and an empty copy.
class HoleKeepingCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of the pattern in place, so the folder's name is read from the
    // array after the call.
    char pattern[] = "/tmp/karsvren-copy-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    in_ = open((folder_ + "/in").c_str(), O_CREAT | O_RDWR, 0600);
    out_ = open((folder_ + "/out").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(in_, 0);
    ASSERT_GE(out_, 0);
    ASSERT_EQ(pwrite(in_, data_.data(), data_.size(), 0), static_cast<ssize_t>(data_.size()));
    // The source holds 4096 bytes at offset 0 and 4096 more at half its length; ftruncate then
    // extends it to kSize, so it is 40 MiB long with 8 KiB of data and holes between.
    ASSERT_EQ(pwrite(in_, data_.data(), data_.size(), kSize / 2), static_cast<ssize_t>(data_.size()));
    ASSERT_EQ(ftruncate(in_, kSize), 0);
  }
  void TearDown() override {
    close(in_);
    close(out_);
    unlink((folder_ + "/in").c_str());
    unlink((folder_ + "/out").c_str());
    // The two files are unlinked first because rmdir removes only an empty folder.
    rmdir(folder_.c_str());
  }

  off_t SizeOfCopy() const {
    struct stat status {};
    // -1 where fstat fails, so that a failure cannot pass for the empty copy that the NoRoom tests
    // expect.
    return fstat(out_, &status) == 0 ? status.st_size : -1;
  }

  // 40 << 20 = 41,943,040 bytes.
  static constexpr off_t kSize = off_t{40} << 20;
  const std::string data_ = std::string(4096, 'd');
  std::string folder_;
  int in_ = -1;
  int out_ = -1;
};

TEST_F(HoleKeepingCopy, AWholeCopyHasTheDataAndTheLength) {
  // The arguments are the source, the copy, the length, the room on the target, whether holes are
  // kept, and a check asked whether to go on; with -1 as the room the copy completes. The second
  // block of data is read back to show it landed at the same offset.
  ASSERT_EQ(CopyKeepingHoles(in_, out_, kSize, -1, true, [] { return true; }), TCopyOutcome::Copied);
  EXPECT_EQ(SizeOfCopy(), kSize);
  std::string read(data_.size(), '\0');
  ASSERT_EQ(pread(out_, read.data(), read.size(), kSize / 2), static_cast<ssize_t>(read.size()));
  EXPECT_EQ(read, data_);
}

TEST_F(HoleKeepingCopy, ACopyWithoutRoomWritesNothing) {
  // 4096 bytes of room is less than the 8192 bytes of data, so the copy is refused, and the size
  // of 0 shows that the check comes before any write.
  EXPECT_EQ(CopyKeepingHoles(in_, out_, kSize, 4096, true, [] { return true; }), TCopyOutcome::NoRoom);
  EXPECT_EQ(SizeOfCopy(), 0);
}

TEST_F(HoleKeepingCopy, WhereHolesAreNotKeptTheCopyNeedsRoomForItsWholeLength) {
  // With 20 MiB of room, a copy that fills the holes needs all 40 MiB and is refused, while one
  // that keeps them needs only the 8 KiB of data and completes.
  EXPECT_EQ(CopyKeepingHoles(in_, out_, kSize, kSize / 2, false, [] { return true; }), TCopyOutcome::NoRoom);
  EXPECT_EQ(SizeOfCopy(), 0);
  EXPECT_EQ(CopyKeepingHoles(in_, out_, kSize, kSize / 2, true, [] { return true; }), TCopyOutcome::Copied);
}

TEST_F(HoleKeepingCopy, ACopyThatMayNotGoOnStopsBeforeThePiece) {
  int asked = 0;
  // The check answers true on its first call (asked 1) and false on its second (asked 2), so the
  // copy stops there.
  EXPECT_EQ(CopyKeepingHoles(in_, out_, kSize, -1, true, [&asked] { return ++asked < 2; }), TCopyOutcome::Stopped);
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace karsvren::platform
