#include "platform/Linux/copy_attributes_linux.h"

#include "platform/Posix/uninterrupted_posix.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace karsvren {
namespace {

// A file's access ACL as an extended attribute: a 4-byte version, then
// entries of 8 bytes (tag, permissions, id), little-endian.
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr std::uint16_t kAclOwningGroup = 0x04;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::size_t kAclFirstEntry = 4;
constexpr std::size_t kAclEntrySize = 8;

// The tag and the permission bits of the ACL's entry at byte `entry`.
unsigned TagAt(const std::string& acl, std::size_t entry) {
  return static_cast<unsigned char>(acl[entry]) | static_cast<unsigned>(static_cast<unsigned char>(acl[entry + 1])) << 8;
}
unsigned PermissionsAt(const std::string& acl, std::size_t entry) {
  return static_cast<unsigned char>(acl[entry + 2]) & 07u;
}

}  // namespace

unsigned OwningGroupGrants(const std::string& acl) {
  unsigned group = 0, mask = 07;
  bool groupFound = false;
  for (std::size_t entry = kAclFirstEntry; entry + kAclEntrySize <= acl.size(); entry += kAclEntrySize) {
    if (TagAt(acl, entry) == kAclOwningGroup) {
      group = PermissionsAt(acl, entry);
      groupFound = true;
    }
    if (TagAt(acl, entry) == kAclMask) mask = PermissionsAt(acl, entry);
  }
  return groupFound ? group & mask : 0;
}

void LimitOwningGroup(std::string& acl, unsigned others) {
  for (std::size_t entry = kAclFirstEntry; entry + kAclEntrySize <= acl.size(); entry += kAclEntrySize) {
    if (TagAt(acl, entry) != kAclOwningGroup) continue;
    acl[entry + 2] = static_cast<char>(static_cast<unsigned char>(acl[entry + 2]) & others);
    acl[entry + 3] = 0;
  }
}

namespace {

bool AttributeRefused(int error) {
  return error == ENOTSUP || error == EPERM || error == EACCES || error == E2BIG || error == ERANGE ||
         error == EINVAL;
}

// One extended attribute of the source; false when it is gone meanwhile.
bool ReadAttribute(int in, const char* name, std::string& value) {
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t size = Uninterrupted([&] { return fgetxattr(in, name, nullptr, 0); });
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = Uninterrupted([&] { return fgetxattr(in, name, value.data(), value.size()); });
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// The source's extended attributes, where the copy's file system takes
// them; the ACL among them, with the owning group's entry limited where
// the group is another one. File capabilities grant rights as set-id bits
// do: they are kept only with the owner and the group.
bool CopyExtendedAttributes(int in, int out, bool ownerAndGroupKept, unsigned others) {
  std::string names;
  for (int tries = 0;; ++tries) {
    const ssize_t size = Uninterrupted([&] { return flistxattr(in, nullptr, 0); });
    if (size < 0) return errno == ENOTSUP || errno == ENOSYS;  // none on the source's file system
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = Uninterrupted([&] { return flistxattr(in, names.data(), names.size()); });
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE || tries == 3) return false;
  }
  std::string value;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    if (!ownerAndGroupKept && std::strcmp(name, "security.capability") == 0) continue;
    if (!ReadAttribute(in, name, value)) {
      if (errno == ENODATA) continue;
      return false;
    }
    if (!ownerAndGroupKept && std::strcmp(name, kAccessAcl) == 0) LimitOwningGroup(value, others);
    if (Uninterrupted([&] { return fsetxattr(out, name, value.data(), value.size(), 0); }) != 0 &&
        !AttributeRefused(errno)) {
      return false;
    }
  }
  return true;
}

// A copy made in a folder with a default ACL has that ACL's entries; where
// the source has no access ACL, the copy must not have one either, or it
// would grant users and groups what the source never did. The entries go
// before the mode is set, which then sets the group's bits, not a mask.
// False when the copy's ACL cannot be known to be gone.
bool RemoveInheritedAcl(int in, int out) {
  if (Uninterrupted([&] { return fgetxattr(in, kAccessAcl, nullptr, 0); }) >= 0) return true;  // kept below
  if (errno != ENODATA && errno != ENOTSUP && errno != ENOSYS) return false;
  if (Uninterrupted([&] { return fremovexattr(out, kAccessAcl); }) == 0) return true;
  return errno == ENODATA || errno == ENOTSUP || errno == ENOSYS;
}

}  // namespace

bool KeepAttributes(int in, int out, const struct stat& source) {
  // Whether owner and group were kept is read back, not taken from these
  // calls: a file system through FUSE may accept a change and ignore it.
  if (Uninterrupted([&] { return fchown(out, source.st_uid, source.st_gid); }) != 0) {
    Uninterrupted([&] { return fchown(out, static_cast<uid_t>(-1), source.st_gid); });
  }
  struct stat copy {};
  if (Uninterrupted([&] { return fstat(out, &copy); }) != 0) return false;
  const bool ownerAndGroupKept = copy.st_uid == source.st_uid && copy.st_gid == source.st_gid;
  mode_t mode = source.st_mode & 07777;
  if (!ownerAndGroupKept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (copy.st_gid != source.st_gid) mode &= ~static_cast<mode_t>(S_IRWXG) | (mode & S_IRWXO) << 3;
  // Where the source has an access ACL, its group bits are the ACL's mask,
  // not what the owning group may do. The mode is set with the owning
  // group's own entry (limited by the mask): a copy whose file system
  // refuses the ACL keeps those bits, never the mask's, and one that takes
  // the ACL gets the mask back from it.
  std::string acl;
  if (ReadAttribute(in, kAccessAcl, acl)) {
    mode &= ~static_cast<mode_t>(S_IRWXG) | static_cast<mode_t>(OwningGroupGrants(acl) << 3);
  } else if (errno != ENODATA && errno != ENOTSUP && errno != ENOSYS) {
    return false;
  }
  if (!RemoveInheritedAcl(in, out)) return false;
  if (Uninterrupted([&] { return fchmod(out, mode); }) != 0) return false;
  if (!CopyExtendedAttributes(in, out, ownerAndGroupKept, source.st_mode & S_IRWXO)) return false;
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  return Uninterrupted([&] { return futimens(out, times); }) == 0;
}

}  // namespace karsvren
