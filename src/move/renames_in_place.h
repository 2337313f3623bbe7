// The renames the move made within one file system, made durable once the
// run has made them all.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace karsvren {

// A rename within one file system is left to reach the disk in the file
// system's own time, as a plain rename is: where a rename is one write (a
// journal keeps it whole), a cut before then leaves the old name. Where it
// reaches the disk in pieces (the folder's facts say so: FAT, exFAT, NTFS
// through FUSE), a cut between them can leave the file under no name. So the
// run gathers the folders its renames changed and, once it has made them all
// (or fails), syncs each of them that is on such a file system: after that,
// a cut leaves every renamed file under its new name alone. A cut before
// then is the driver's own window, as for any program that renames there.
class TRenamesInPlace {
 public:
  explicit TRenamesInPlace(IFileSystem& files) : files_(files) {}
  TRenamesInPlace(const TRenamesInPlace&) = delete;
  TRenamesInPlace& operator=(const TRenamesInPlace&) = delete;
  ~TRenamesInPlace() { MakeDurable(); }

  // The file at `source` has the name `target` now, on the same file system.
  void Add(const std::string& source, const std::string& target);
  // Asks each folder's facts once and syncs the folders whose file system
  // writes renames in pieces, or cannot be asked; a failed sync is not
  // retried (the renames are made; only their time on the disk is the
  // system's again).
  void MakeDurable();

 private:
  IFileSystem& files_;
  std::vector<std::string> names_;  // the old and the new name of each rename
};

}  // namespace karsvren
