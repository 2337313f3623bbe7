#include "move/no_replace_rename.h"

#include "move/file_identity.h"
#include "move/private_names.h"

namespace karsvren {
namespace {

// The rename that refuses an existing name: through the open file `held`
// where one is given, by name otherwise.
TOutcome RenameRefusingExisting(IFileSystem& files, const std::string& from, const std::string& to, TFile held) {
  return held != kNoFile ? files.RenameHeld(held, from, to) : files.RenameNoReplace(from, to);
}

// Renames `from` to `to`, a name just made up by this run. Where the file
// system has no rename that refuses an existing name, `to` is looked at
// first: no other program knows that name. Exists where it is taken.
TOutcome RenameToFreshName(IFileSystem& files, const std::string& from, const std::string& to, TFile held) {
  TOutcome renamed = RenameRefusingExisting(files, from, to, held);
  if (renamed == TOutcome::Unsupported) {
    TEntry existing;
    switch (files.Look(to, existing)) {
      case TOutcome::Done: return TOutcome::Exists;
      case TOutcome::Missing: renamed = files.Rename(from, to); break;
      default: return TOutcome::Failed;
    }
  }
  // A rename reported failed may have been made all the same (a network
  // file system whose reply was lost): where the fresh name, which no other
  // program knows, exists now, it is this rename's.
  TEntry made;
  if ((renamed == TOutcome::Failed || renamed == TOutcome::Missing) && files.Look(to, made) == TOutcome::Done) {
    return TOutcome::Done;
  }
  return renamed;
}

// Gives the file `identity`, under `from`, the second name `to`: as Link,
// and Done also where a link reported failed was made all the same (a
// network file system whose reply was lost): `to` holds the file now.
TOutcome LinkTo(IFileSystem& files, const std::string& from, const std::string& to, const TEntry* identity) {
  const TOutcome linked = files.Link(from, to);
  if ((linked == TOutcome::Failed || linked == TOutcome::Exists) && identity != nullptr &&
      NameHolds(files, to, *identity)) {
    return TOutcome::Done;
  }
  return linked;
}

// What a look at `to`, right before a name is given there, says of it:
// Yes where it is free, Taken where an entry is there, Refused where the
// look fails.
TRenamed NameFree(IFileSystem& files, const std::string& to) {
  TEntry existing;
  switch (files.Look(to, existing)) {
    case TOutcome::Missing: return TRenamed::Yes;
    case TOutcome::Done: return TRenamed::Taken;
    default: return TRenamed::Refused;
  }
}

// Where the file system has no links at all: `from` is renamed to `to`
// only while it holds the file `identity` (where known) and right after
// `to` was found absent (looked at as `freeAs` where given). A file that
// another program puts under `to` between these two calls would be
// replaced: the only window the move leaves, on such file systems only.
TRenamed RenameAfterLook(IFileSystem& files, const std::string& from, const std::string& to,
                         const TEntry* identity, const std::string& freeAs = {}) {
  if (identity != nullptr && !NameHolds(files, from, *identity)) return TRenamed::Refused;
  if (const TRenamed free = NameFree(files, freeAs.empty() ? to : freeAs); free != TRenamed::Yes) return free;
  return files.Rename(from, to) == TOutcome::Done ? TRenamed::Yes : TRenamed::Refused;
}

// Writes the folder of the new name `to`, just made by a link, to the disk
// before the old name goes. The link path is taken where a file system has
// no rename that refuses an existing name, and such file systems keep no
// journal that writes their changes in order (ntfs-3g): the old name's
// removal could reach the disk first, and a cut between the two would leave
// the file under no name.
TOutcome NewNameOnTheDisk(IFileSystem& files, const std::string& to) {
  return files.SyncFolder(FolderOf(files, to));
}

// Takes back the new name `to` that a link gave, while the public name
// `from` still holds the file linked: removing `to` then loses nothing.
// Whatever this finds, the move has failed.
void TakeLinkBack(IFileSystem& files, const std::string& from, const std::string& to) {
  static_cast<void>(
      RemoveName(files, to, [&files, &from](const TEntry& linked) { return NameHolds(files, from, linked); }));
}

}  // namespace

TRenamed RenameFromPrivateName(IFileSystem& files, const std::string& from, const std::string& to,
                               const TEntry* identity, TFile held, const std::string& freeAs) {
  switch (RenameRefusingExisting(files, from, to, held)) {
    case TOutcome::Done: return TRenamed::Yes;
    case TOutcome::OtherDevice: return TRenamed::OtherDevice;
    case TOutcome::Unsupported: break;
    default: return TRenamed::Refused;
  }
  // A link fails where `to` exists, as the rename must.
  switch (LinkTo(files, from, to, identity)) {
    case TOutcome::Done: break;
    case TOutcome::OtherDevice: return TRenamed::OtherDevice;
    case TOutcome::Unsupported: return RenameAfterLook(files, from, to, identity, freeAs);
    default: return TRenamed::Refused;
  }
  TEntry linked;
  if (identity == nullptr) {
    // The file the private name held is the one just linked. Where even
    // that cannot be seen, it keeps both names, which loses nothing.
    if (files.Look(to, linked) != TOutcome::Done) return TRenamed::Yes;
    identity = &linked;
  }
  // Another program put a file of its own under the private name: the new
  // name holds that file now. The move has failed; nothing is lost.
  if (!NameHolds(files, to, *identity)) return TRenamed::Refused;
  // The private name goes while it holds the file; where it cannot, the
  // file keeps two names, which loses nothing.
  if (NameHolds(files, from, *identity)) static_cast<void>(files.Remove(from));
  return TRenamed::Yes;
}

std::string MoveAside(IFileSystem& files, const std::string& name, TFile held) {
  const std::string folder = FolderOf(files, name);
  for (int tries = 0; tries < 8; ++tries) {
    const std::string aside = folder + FreshAsideName(files);
    const TOutcome renamed = RenameToFreshName(files, name, aside, held);
    if (renamed == TOutcome::Done) return aside;
    if (renamed != TOutcome::Exists) break;
  }
  return "";
}

TRemoval RemoveName(IFileSystem& files, const std::string& name,
                    const std::function<bool(const TEntry&)>& isTheFile, std::string* keptAt, TFile held) {
  const std::string aside = MoveAside(files, name, held);
  if (aside.empty()) return TRemoval::Refused;
  TEntry found;
  const bool seen = files.Look(aside, found) == TOutcome::Done;
  const bool theFile = seen && isTheFile(found);
  if (theFile) {
    const TOutcome removed = held != kNoFile ? files.RemoveHeld(held, aside) : files.Remove(aside);
    if (removed == TOutcome::Done) return TRemoval::Removed;
  }
  // Back to its name; where that name has been taken again meanwhile, the
  // file stays whole under the private one.
  if (RenameFromPrivateName(files, aside, name, seen ? &found : nullptr, held) != TRenamed::Yes &&
      keptAt != nullptr) {
    *keptAt = aside;
  }
  return seen && !theFile ? TRemoval::NotTheFile : TRemoval::Refused;
}

TRenamed RenameWithoutReplacing(IFileSystem& files, const std::string& from, const std::string& to,
                                const TEntry& identity) {
  switch (files.RenameNoReplace(from, to)) {
    case TOutcome::Done: return TRenamed::Yes;
    case TOutcome::OtherDevice: return TRenamed::OtherDevice;
    case TOutcome::Exists: return TRenamed::Taken;
    case TOutcome::Unsupported: break;
    default: return TRenamed::Refused;
  }
  // No rename that refuses an existing name: a link does, and the old name
  // goes only while it holds the file that was looked at. The new name is
  // looked at first, as such a rename would have found it: where it is
  // taken, by another entry or by the file itself under another spelling
  // (a file system that folds case), a refused link that finds the file
  // there could not be told from a link made already.
  if (const TRenamed free = NameFree(files, to); free != TRenamed::Yes) return free;
  switch (LinkTo(files, from, to, &identity)) {
    case TOutcome::Done: break;
    case TOutcome::OtherDevice: return TRenamed::OtherDevice;
    case TOutcome::Unsupported: return RenameAfterLook(files, from, to, &identity);
    default: return TRenamed::Refused;
  }
  if (!NameHolds(files, to, identity)) {
    // The old name held another file when it was linked: the new name goes
    // again while the old one still holds that file too.
    TakeLinkBack(files, from, to);
    return TRenamed::Refused;
  }
  // A sync that cannot be made (no descriptor left for the folder, say)
  // leaves the order to the file system, as a rename without the sync would.
  const bool newNameSynced = NewNameOnTheDisk(files, to) == TOutcome::Done;
  // The old name goes while it holds the file and the new name holds it
  // too: where another program has put a file of its own over the new name
  // since the link, the old name is the file's only one left.
  const auto theFileUnderBothNames = [&files, &to, &identity](const TEntry& held) {
    return SameFile(held, identity) && NameHolds(files, to, identity);
  };
  switch (RemoveName(files, from, theFileUnderBothNames)) {
    case TRemoval::Removed:
      // The old name's removal on the disk too: a power cut once the run
      // has ended would otherwise bring it back beside the new one, two
      // names of one file that no later run takes apart. Only once the new
      // name is there (or is written with it, in the same folder): the old
      // name must not reach the disk's state first. Where the sync cannot
      // be made, the order is the file system's.
      if (newNameSynced || FolderOf(files, from) == FolderOf(files, to)) {
        static_cast<void>(files.SyncFolder(FolderOf(files, from)));
      }
      return TRenamed::Yes;
    case TRemoval::NotTheFile:
      // Another program has put a file of its own under the old name since
      // the link; it keeps it, and the file lives on under its new name.
      if (!NameHolds(files, from, identity)) return TRenamed::Yes;
      // Otherwise the file got its old name back: the new name was taken
      // over, or could not be looked at.
      break;
    case TRemoval::Refused:
      break;
  }
  // The old name could not go: the new one goes again, so that the file
  // keeps its old name only (at worst both).
  TakeLinkBack(files, from, to);
  return TRenamed::Refused;
}

}  // namespace karsvren
