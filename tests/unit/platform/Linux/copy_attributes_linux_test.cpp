// The owning group's entry of an access ACL: what it grants, and its limit
// where a copy's group is another one than its source's.
#include "platform/Linux/copy_attributes_linux.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acl_bytes.h"

namespace karsvren::testing {
namespace {

TEST(LimitOwningGroup, GivesTheOwningGroupNoMoreThanOthersAndTouchesNoOtherEntry) {
  const std::vector<TAclEntry> full = {{kAclOwner, 7, kAclNoId},       {kAclNamedUser, 7, 1000},
                                       {kAclOwningGroup, 7, kAclNoId}, {kAclNamedGroup, 6, 100},
                                       {kAclMask, 7, kAclNoId},        {kAclOthers, 4, kAclNoId}};
  struct {
    unsigned Others;
    std::uint16_t Group;
  } cases[] = {{0, 0}, {4, 4}, {5, 5}, {7, 7}, {2, 2}};
  for (const auto& one : cases) {
    SCOPED_TRACE("others " + std::to_string(one.Others));
    std::string acl = AclBytes(full);
    LimitOwningGroup(acl, one.Others);
    std::vector<TAclEntry> expected = full;
    expected[2].Permissions = one.Group;
    EXPECT_EQ(acl, AclBytes(expected));
  }
}

TEST(LimitOwningGroup, LeavesAShortOrCutAclAsItIs) {
  for (std::string acl :
       {std::string(), std::string("\x02\x00", 2), AclBytes({{kAclOwningGroup, 7, 0}}).substr(0, 11)}) {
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
       {{kAclOwner, 6, kAclNoId}, {kAclNamedUser, 6, 65534}, {kAclOwningGroup, 0, kAclNoId}, {kAclMask, 6, kAclNoId},
        {kAclOthers, 0, kAclNoId}},
       0},
      {"the mask narrows the group",
       {{kAclOwner, 7, kAclNoId}, {kAclOwningGroup, 7, kAclNoId}, {kAclNamedGroup, 5, 100}, {kAclMask, 5, kAclNoId},
        {kAclOthers, 0, kAclNoId}},
       5},
      {"the mask before the group",
       {{kAclMask, 4, kAclNoId}, {kAclOwningGroup, 6, kAclNoId}},
       4},
      {"no mask", {{kAclOwner, 6, kAclNoId}, {kAclOwningGroup, 6, kAclNoId}, {kAclOthers, 4, kAclNoId}}, 6},
      {"no group entry", {{kAclOwner, 6, kAclNoId}, {kAclMask, 7, kAclNoId}, {kAclOthers, 4, kAclNoId}}, 0},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.Name);
    EXPECT_EQ(OwningGroupGrants(AclBytes(one.Acl)), one.Grants);
  }
  EXPECT_EQ(OwningGroupGrants(AclBytes({{kAclOwningGroup, 6, 0}}).substr(0, 11)), 0u);
  EXPECT_EQ(OwningGroupGrants(""), 0u);
}

}  // namespace
}  // namespace karsvren::testing
