// What a copy made by the move across file systems keeps of its source:
// owner, group, permission bits, extended attributes and times, without
// ever granting more than the source did.
#pragma once

#include <sys/stat.h>

#include <string>

namespace karsvren {

// Gives the copy `out` what the source `in`, whose fstat() was `source`,
// has: owner and group first (a change of owner clears the set-id bits),
// where the runner may set them (root always, others a group they are in);
// then the permission bits; then the extended attributes where the copy's
// file system takes them (the access ACL sets the permission bits it stands
// for; where the copy's file system refuses the ACL, the group's bits are
// what the ACL gave the owning group, never its mask); the times last, as every step before touches them. Where the owner
// or the group is another one, the copy carries no set-id bit and no file
// capability, and its group gets no more than the source gave everyone
// else. False when a step that must succeed fails.
[[nodiscard]] bool KeepAttributes(int in, int out, const struct stat& source);

// What an access ACL, in its extended attribute form, grants its owning
// group (rwx bits): the group's entry limited by the mask; nothing where
// the ACL holds no entry for the group.
unsigned OwningGroupGrants(const std::string& acl);

// Gives the owning group's entry of an access ACL, in its extended
// attribute form, no more than `others` (rwx bits).
void LimitOwningGroup(std::string& acl, unsigned others);

}  // namespace karsvren
