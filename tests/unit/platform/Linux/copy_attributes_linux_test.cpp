// The owning group's entry of an access ACL: what it grants, and its limit
// where a copy's group is another one than its source's. The ACL is the extended attribute's
// bytes: a 4-byte version, then 8-byte entries of tag, permissions and id,
// little-endian.
#include "platform/Linux/copy_attributes_linux.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace karsvren {
namespace {

struct TAclEntry {
  std::uint16_t Tag;
  std::uint16_t Permissions;
  std::uint32_t Id;
};

constexpr std::uint16_t kOwner = 0x01, kNamedUser = 0x02, kOwningGroup = 0x04, kNamedGroup = 0x08,
                        kMask = 0x10, kOthers = 0x20;

std::string AclOf(const std::vector<TAclEntry>& entries) {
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

TEST(LimitOwningGroup, GivesTheOwningGroupNoMoreThanOthersAndTouchesNoOtherEntry) {
  const std::vector<TAclEntry> full = {{kOwner, 7, 0xFFFFFFFF},  {kNamedUser, 7, 1000},
                                       {kOwningGroup, 7, 0xFFFFFFFF}, {kNamedGroup, 6, 100},
                                       {kMask, 7, 0xFFFFFFFF},   {kOthers, 4, 0xFFFFFFFF}};
  struct {
    unsigned Others;
    std::uint16_t Group;
  } cases[] = {{0, 0}, {4, 4}, {5, 5}, {7, 7}, {2, 2}};
  for (const auto& one : cases) {
    SCOPED_TRACE("others " + std::to_string(one.Others));
    std::string acl = AclOf(full);
    LimitOwningGroup(acl, one.Others);
    std::vector<TAclEntry> expected = full;
    expected[2].Permissions = one.Group;
    EXPECT_EQ(acl, AclOf(expected));
  }
}

TEST(LimitOwningGroup, LeavesAShortOrCutAclAsItIs) {
  for (std::string acl : {std::string(), std::string("\x02\x00", 2), AclOf({{kOwningGroup, 7, 0}}).substr(0, 11)}) {
    const std::string before = acl;
    LimitOwningGroup(acl, 0);
    EXPECT_EQ(acl, before);
  }
}

// Where the mask stands in the group's permission bits, the owning group
// may still have less: a copy that cannot keep the ACL gets this, never the
// mask. An ACL without a group entry (cut short) grants the group nothing.
TEST(OwningGroupGrants, IsTheGroupsEntryLimitedByTheMask) {
  struct {
    const char* Name;
    std::vector<TAclEntry> Acl;
    unsigned Grants;
  } cases[] = {
      {"a user's entry widens the mask only",
       {{kOwner, 6, 0xFFFFFFFF}, {kNamedUser, 6, 65534}, {kOwningGroup, 0, 0xFFFFFFFF}, {kMask, 6, 0xFFFFFFFF},
        {kOthers, 0, 0xFFFFFFFF}},
       0},
      {"the mask narrows the group",
       {{kOwner, 7, 0xFFFFFFFF}, {kOwningGroup, 7, 0xFFFFFFFF}, {kNamedGroup, 5, 100}, {kMask, 5, 0xFFFFFFFF},
        {kOthers, 0, 0xFFFFFFFF}},
       5},
      {"the mask before the group",
       {{kMask, 4, 0xFFFFFFFF}, {kOwningGroup, 6, 0xFFFFFFFF}},
       4},
      {"no mask", {{kOwner, 6, 0xFFFFFFFF}, {kOwningGroup, 6, 0xFFFFFFFF}, {kOthers, 4, 0xFFFFFFFF}}, 6},
      {"no group entry", {{kOwner, 6, 0xFFFFFFFF}, {kMask, 7, 0xFFFFFFFF}, {kOthers, 4, 0xFFFFFFFF}}, 0},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.Name);
    EXPECT_EQ(OwningGroupGrants(AclOf(one.Acl)), one.Grants);
  }
  EXPECT_EQ(OwningGroupGrants(AclOf({{kOwningGroup, 6, 0}}).substr(0, 11)), 0u);
  EXPECT_EQ(OwningGroupGrants(""), 0u);
}

}  // namespace
}  // namespace karsvren
