// An access ACL as the extended attribute's bytes, for tests that give a
// file one or read the adapter's work on one: a 4-byte version, then 8-byte
// entries of tag, permissions and id, little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace karsvren::testing {

struct TAclEntry {
  std::uint16_t Tag;
  std::uint16_t Permissions;
  std::uint32_t Id;
};

inline constexpr std::uint16_t kAclOwner = 0x01, kAclNamedUser = 0x02, kAclOwningGroup = 0x04, kAclNamedGroup = 0x08,
                               kAclMask = 0x10, kAclOthers = 0x20;
// The id of an entry that names no one (the owner, the owning group, the
// mask, others).
inline constexpr std::uint32_t kAclNoId = 0xFFFFFFFF;

inline std::string AclBytes(const std::vector<TAclEntry>& entries) {
  std::string acl = {2, 0, 0, 0};
  for (const TAclEntry& entry : entries) {
    for (const std::uint32_t value : {std::uint32_t{entry.Tag}, std::uint32_t{entry.Permissions}}) {
      acl += static_cast<char>(value & 0xFF);
      acl += static_cast<char>(value >> 8);
    }
    for (int shift = 0; shift < 32; shift += 8) acl += static_cast<char>(entry.Id >> shift & 0xFF);
  }
  return acl;
}

}  // namespace karsvren::testing
