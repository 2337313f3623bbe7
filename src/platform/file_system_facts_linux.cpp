#include "platform/file_system_facts_linux.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "platform/uninterrupted_posix.h"

namespace karsvren::platform {
namespace {

// The file systems whose files other machines, or other folders of this
// one, may write without this kernel's knowing: a lease taken here breaks
// for none of those writers.
constexpr std::array<std::string_view, 14> kSharedTypes = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "afs", "lustre", "gfs2", "ocfs2", "virtiofs", "coda",
    "davfs"};

// statfs's magic numbers of the FAT family, where /proc cannot be read.
constexpr long kFatMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;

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

}  // namespace

// A line of mountinfo: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] -
// TYPE SOURCE SUPER-OPTIONS".
std::string MountTypeIn(std::string_view mountinfo, unsigned major, unsigned minor) {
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
    return std::string(NextField(line));
  }
  return "";
}

bool LeaseSpeaksForEveryWriterOn(std::string_view type) {
  // FUSE: only a file system on a block device of this machine (ntfs-3g,
  // exFAT) is written through this kernel alone.
  if (type == "fuse" || type.starts_with("fuse.")) return false;
  for (const std::string_view shared : kSharedTypes) {
    if (type == shared) return false;
  }
  return true;
}

TFileSystemFacts FileSystemFactsOf(int fd) {
  TFileSystemFacts facts;
  struct stat status {};
  if (Uninterrupted([&] { return fstat(fd, &status); }) == 0) {
    facts.Type = MountTypeIn(ReadWholeFile("/proc/self/mountinfo"), major(status.st_dev), minor(status.st_dev));
  }
  if (facts.Type.empty()) {
    struct statfs system {};
    if (Uninterrupted([&] { return fstatfs(fd, &system); }) == 0) {
      const long magic = static_cast<long>(system.f_type);
      if (magic == kFatMagic) facts.Type = "vfat";
      if (magic == kExfatMagic) facts.Type = "exfat";
    }
  }
  facts.FatNames = facts.Type == "vfat" || facts.Type == "msdos" || facts.Type == "exfat";
  facts.FatAttributes = facts.Type == "vfat" || facts.Type == "msdos";
  facts.KeepsHoles = !facts.FatNames && facts.Type != "fuseblk";
  facts.LeaseSpeaksForEveryWriter = LeaseSpeaksForEveryWriterOn(facts.Type);
  return facts;
}

std::int64_t FreeBytesOf(int fd) {
  struct statvfs system {};
  if (Uninterrupted([&] { return fstatvfs(fd, &system); }) != 0 || system.f_blocks == 0) return -1;
  return static_cast<std::int64_t>(system.f_bavail) * static_cast<std::int64_t>(system.f_frsize);
}

}  // namespace karsvren::platform
