#include "move/copy_under_way.h"

#include "move/file_identity.h"
#include "move/no_replace_rename.h"
#include "move/private_names.h"

namespace karsvren {

TCopyUnderWay::TCopyUnderWay(IFileSystem& files, const std::string& folder,
                             const TFolderFacts& facts)
    : files_(files), folder_(folder) {
  switch (files_.CreateUnnamed(folder, file_)) {
    case TOutcome::Done: return;
    case TOutcome::Unsupported: break;
    default: file_ = kNoFile; return;
  }
  file_ = kNoFile;
  MakeNamedCopy(folder, facts);
}

void TCopyUnderWay::MakeNamedCopy(const std::string& folder, const TFolderFacts& facts) {
  for (int tries = 0; tries < 8; ++tries) {
    const std::string name = folder + FreshCopyName(files_);
    TFile made = kNoFile;
    const TOutcome created = files_.CreateNew(name, made);
    if (created == TOutcome::Exists) continue;
    if (created != TOutcome::Done) return;
    // Another run that took the new file for a leftover before this run
    // locked it holds the lock, and removes it; where that run does not get
    // to it, this one does, below. This run makes another.
    const bool lockedElsewhere = files_.Lock(made) == TOutcome::Exists;
    if (!lockedElsewhere && files_.LookAt(made, created_) == TOutcome::Done && NameHolds(files_, name, created_)) {
      file_ = made;
      privateName_ = name;
      if (facts.HiddenMark) hidden_ = files_.Hide(file_) == TOutcome::Done;
      if (facts.RemovesOnClose) goesOnClose_ = files_.RemoveOnClose(file_) == TOutcome::Done;
      return;
    }
    // Locked elsewhere, or the name cannot be seen to hold the new file
    // (such a run removed it already, or the look failed): where the name
    // does hold it, it goes again.
    TEntry madeEntry;
    if (files_.LookAt(made, madeEntry) == TOutcome::Done && NameHolds(files_, name, madeEntry)) {
      static_cast<void>(files_.Remove(name));
    }
    files_.Close(made);
  }
}

TCopyUnderWay::~TCopyUnderWay() { Close(); }

void TCopyUnderWay::Close() {
  if (file_ == kNoFile) return;
  // The private name is this run's own: while it holds the copy as it was
  // made, the copy goes by that name.
  const bool privateNameGone = !privateName_.empty() && NameHolds(files_, privateName_, created_) &&
                               files_.Remove(privateName_) == TOutcome::Done;
  privateName_.clear();
  // Closed before its folder is synced: through FUSE a name removed while
  // the file is open stays as a hidden one until the file is closed.
  files_.Close(file_);
  file_ = kNoFile;
  if (privateNameGone && named_) {
    // The copy has its new name, which is on the disk: its private name's
    // going reaches the disk too, so that no power cut brings it back.
    static_cast<void>(files_.SyncFolder(folder_));
  }
}

bool TCopyUnderWay::GiveName(const std::string& target) {
  if (files_.LookAt(file_, own_) != TOutcome::Done) return false;
  named_ = true;
  if (privateName_.empty()) return files_.NameUnnamed(file_, target) == TOutcome::Done;
  if (hidden_) {
    if (files_.Show(file_) != TOutcome::Done) return false;
    hidden_ = false;
  }
  if (goesOnClose_) {
    if (files_.KeepOnClose(file_) != TOutcome::Done) return false;
    goesOnClose_ = false;
  }
  if (RenameFromPrivateName(files_, privateName_, target, &own_) != TRenamed::Yes) return false;
  // Given by a link, the copy may still have its private name too, where
  // that could not be removed: it goes as the copy is closed. The copy is
  // closed now, before the target's folder is synced: its private name,
  // removed while it was open, is then gone from the folder and not kept
  // there as a hidden name (FUSE) that the sync would put on the disk.
  if (!NameHolds(files_, privateName_, own_)) privateName_.clear();
  Close();
  return true;
}

bool TCopyUnderWay::HoldsName(const std::string& target) { return named_ && NameHolds(files_, target, own_); }

void TCopyUnderWay::TakeNameBack(const std::string& target) {
  static_cast<void>(RemoveName(files_, target, [this](const TEntry& found) { return SameFile(found, own_); }));
}

}  // namespace karsvren
