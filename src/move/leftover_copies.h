// The copies under way that runs killed meanwhile left behind, under their
// private copy names, on file systems that have no unnamed files.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace karsvren {

// Removes them from `folder`: a copy name with its check right, a regular
// file of the runner's own, locked by no running copy (every run holds its
// copy locked from its making to its end). Such a file is a copy that never
// got its new name, whose source is still there (a source goes only once
// its copy's new name is on the disk), or a copy that has its new name too
// (linked to it, its private name not yet removed): either way removing the
// private name loses nothing. The name is looked at once the file is
// locked, and removed only while it holds that file.
void RemoveLeftoverCopies(IFileSystem& files, const std::string& folder);

}  // namespace karsvren
