// Which file a name or a descriptor stands for: its device and inode. Two
// names, or a name and an open descriptor, stand for the same file exactly
// when their identities are equal.
#pragma once

#include <sys/stat.h>

#include "platform/Posix/uninterrupted_posix.h"

namespace karsvren {

struct TFileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const TFileIdentity&) const = default;
};

inline TFileIdentity IdentityOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

inline bool SameFile(const struct stat& one, const struct stat& other) {
  return IdentityOf(one) == IdentityOf(other);
}

// The status of the entry `name` itself (a link is the entry, not what it
// points to); false, with errno set, when it cannot be had.
inline bool StatusOfName(const char* name, struct stat& status) {
  return Uninterrupted([&] { return lstat(name, &status); }) == 0;
}

// The status of the open file `fd`; false, with errno set, when it cannot
// be had.
inline bool StatusOfOpenFile(int fd, struct stat& status) {
  return Uninterrupted([&] { return fstat(fd, &status); }) == 0;
}

// Whether the entry `name` holds the file `expected` right now (a link is
// the entry itself, not what it points to).
inline bool NameHolds(const char* name, const struct stat& expected) {
  struct stat now {};
  return StatusOfName(name, now) && SameFile(now, expected);
}

}  // namespace karsvren
