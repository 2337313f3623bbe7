/*
 * Gathers the old and new names of same-file-system renames, then, on MakeDurable or destruction,
 * syncs each distinct folder once where its file system writes renames in pieces.
 */
#include "move/renames_in_place.h"

#include <algorithm>
#include <utility>

#include "move/private_names.h"

namespace karsvren {

void TRenamesInPlace::Add(const std::string& source, const std::string& target) {
  names_.push_back(source);
  names_.push_back(target);
}

void TRenamesInPlace::MakeDurable() {
  std::vector<std::string> folders;
  for (const std::string& name : names_) {
    std::string folder = FolderOf(files_, name);
    // A folder appears once, even when source and target share it.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  // Cleared first, so a later call, such as the destructor's, syncs nothing twice.
  names_.clear();
  for (const std::string& folder : folders) {
    TFolderFacts facts;
    // A folder whose file system cannot be asked is synced too.
    if (files_.FactsOf(folder, facts) != TOutcome::Done || facts.RenamesInPieces) {
      static_cast<void>(files_.SyncFolder(folder));
    }
  }
}

}  // namespace karsvren
