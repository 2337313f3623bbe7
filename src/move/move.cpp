#include "move/move.h"

#include "move/fat_names.h"
#include "move/file_identity.h"
#include "move/move_across.h"
#include "move/no_replace_rename.h"
#include "move/private_names.h"

namespace karsvren {
namespace {

// A new name that the file system takes for the source's own (one that
// folds case finds "Track.wav" where "track.wav" is): the file goes by way
// of a private name of this run's own, moved aside, then to the new name,
// never replacing; where the new name cannot be had, back to its old one.
// A run killed between the two keeps the file whole under the private name.
// The new name is free once the old one is: both are one entry to the file
// system. A look at the old name tells so afresh, as the file was renamed
// away under it; a look at the new one may not (exFAT through FUSE kept
// finding the file under the other spelling for a second).
bool RenameThroughPrivateName(IFileSystem& files, const std::string& source, const std::string& target,
                              const TEntry& status) {
  const std::string aside = MoveAside(files, source);
  if (aside.empty()) return false;
  // Another program may have put a file of its own under the old name since
  // it was looked at: that file gets its name back, and the move fails.
  TEntry found;
  const bool seen = files.Look(aside, found) == TOutcome::Done;
  if (!seen || !SameFile(found, status)) {
    static_cast<void>(RenameFromPrivateName(files, aside, source, seen ? &found : nullptr));
    return false;
  }
  if (RenameFromPrivateName(files, aside, target, &status, kNoFile, source) == TRenamed::Yes) return true;
  // Where its old name has been taken meanwhile, the file stays whole under
  // the private one.
  static_cast<void>(RenameFromPrivateName(files, aside, source, &status));
  return false;
}

}  // namespace

bool MoveWithoutReplacing(IFileSystem& files, const std::string& source, const std::string& target,
                          const TKeptInPlace& kept, const TEntry* found, TRenamesInPlace* renames) {
  TEntry status;
  if (found != nullptr) {
    status = *found;
  } else if (files.Look(source, status) != TOutcome::Done) {
    return false;
  }
  if (IsKeptInPlace(files, source, status, kept)) return false;
  // The target folder's facts are asked for only where they count: a name
  // that FAT's family would refuse, and a move to another file system. A
  // rename within one file system under a name every file system takes
  // costs no look at the folder.
  TFolderFacts targetFacts;
  bool factsKnown = false;
  const auto knowFacts = [&] {
    if (!factsKnown && files.FactsOf(FolderOf(files, target), targetFacts) != TOutcome::Done) targetFacts = {};
    factsKnown = true;
  };
  if (!FatTakesName(LastPartOf(files, target))) {
    knowFacts();
    if (targetFacts.FatNames) return false;
  }
  // The rename comes first: the new name needs a look only where the rename
  // finds it taken.
  const auto renamed = [&] {
    if (renames != nullptr) renames->Add(source, target);
    return true;
  };
  switch (RenameWithoutReplacing(files, source, target, status)) {
    case TRenamed::Yes: return renamed();
    case TRenamed::Refused: return false;
    case TRenamed::OtherDevice:
      knowFacts();
      return MoveAcross(files, source, target, status, targetFacts);
    case TRenamed::Taken: break;
  }
  // Taken by another entry, which stays; or by the source itself under its
  // own name but for case, in the same folder, where the file system folds
  // case: the same entry, whatever identity a look shows (exFAT through
  // FUSE shows each spelling of a name, and of a folder's name, an inode of
  // its own). A folder part in another case reaches the same folder there;
  // where it reaches another mount of that volume instead, the system
  // refuses the rename between mounts.
  TEntry atTarget;
  if (source == target || files.Look(target, atTarget) != TOutcome::Done) return false;
  bool ownName = SameFile(atTarget, status);
  if (!ownName && atTarget.Device == status.Device && FatFindsOneEntry(source, target)) {
    knowFacts();
    ownName = targetFacts.FatNames;
  }
  return ownName && RenameThroughPrivateName(files, source, target, status) && renamed();
}

}  // namespace karsvren
