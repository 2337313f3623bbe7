// The files that the run keeps where they are while the move is asked to
// move entries by the names records give: the track list while it is open.
// The run says which they are; the move never moves them, under any name.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace karsvren {

struct TKeptInPlace {
  // The files kept, by identity: the list itself, and the entry of the name
  // it was opened by (a symbolic link to it, say: moving the link would
  // leave the next run without its list).
  std::vector<TEntry> Files;
  // The last part of the name the list was opened by, "" for none.
  std::string LastPart;
};

// Whether the entry `entry`, found under `name`, is one that `kept` keeps.
// By identity; and where a file system folds case as FAT's family does, also
// by the name (see kept_in_place.cpp).
[[nodiscard]] bool IsKeptInPlace(IFileSystem& files, const std::string& name,
                                 const TEntry& entry, const TKeptInPlace& kept);

}  // namespace karsvren
