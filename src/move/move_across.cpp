#include "move/move_across.h"

#include "move/copy_under_way.h"
#include "move/fat_names.h"
#include "move/file_identity.h"
#include "move/leftover_copies.h"
#include "move/no_replace_rename.h"
#include "move/private_names.h"

namespace karsvren {
namespace {

// Whether the target's file system takes `target` as a new name: nothing
// has that name, and its last part keeps the file system's rules.
bool NameCanBeGiven(IFileSystem& files, const std::string& target, const TFolderFacts& facts) {
  TEntry existing;
  if (files.Look(target, existing) != TOutcome::Missing) return false;
  const std::string lastPart = LastPartOf(files, target);
  if (facts.FatNames && !FatTakesName(lastPart)) return false;
  return facts.LongestName == 0 || lastPart.size() <= facts.LongestName;
}

// The source, open and held for the move; closed when the move ends.
class THeldSource {
 public:
  THeldSource(IFileSystem& files, const std::string& name) : files_(files) {
    if (files_.OpenSource(name, file_) != TOutcome::Done) file_ = kNoFile;
  }
  ~THeldSource() { Close(); }
  THeldSource(const THeldSource&) = delete;
  THeldSource& operator=(const THeldSource&) = delete;

  bool IsOpen() const { return file_ != kNoFile; }
  TFile File() const { return file_; }
  bool Hold() {
    held_ = files_.Hold(file_) == TOutcome::Done;
    return held_;
  }
  // Held, and no writer has come since.
  bool StillHeld() { return held_ && files_.StillHeld(file_); }
  // Lets a writer that waits for the source go on.
  void Release() {
    if (held_) files_.Release(file_);
    held_ = false;
  }
  // The source as it is now.
  bool Look(TEntry& now) { return files_.LookAt(file_, now) == TOutcome::Done; }
  // Released and closed. A file system through FUSE keeps the name of a
  // file removed while open as a hidden one (".fuse_hidden...") until it is
  // closed: its folder is synced only after this, so that the disk never
  // holds a second, hidden copy of the track that no run would remove.
  void Close() {
    Release();
    if (file_ != kNoFile) files_.Close(file_);
    file_ = kNoFile;
  }

 private:
  IFileSystem& files_;
  TFile file_ = kNoFile;
  bool held_ = false;
};

// Removes the copies that killed runs left in a folder when it goes out of
// scope, at the end of a move, after the move's own copy is gone or named.
class TLeftoversRemovedAtEnd {
 public:
  TLeftoversRemovedAtEnd(IFileSystem& files, const std::string& folder) : files_(files), folder_(folder) {}
  ~TLeftoversRemovedAtEnd() { RemoveLeftoverCopies(files_, folder_); }
  TLeftoversRemovedAtEnd(const TLeftoversRemovedAtEnd&) = delete;
  TLeftoversRemovedAtEnd& operator=(const TLeftoversRemovedAtEnd&) = delete;

 private:
  IFileSystem& files_;
  const std::string& folder_;
};

}  // namespace

bool MoveAcross(IFileSystem& files, const std::string& source, const std::string& target, const TEntry& status,
                const TFolderFacts& targetFacts) {
  if (status.Kind != TEntry::TKind::Regular) return false;
  const std::string targetFolder = FolderOf(files, target);
  // Once this move is over, whether it moved the file or not, the copies
  // that killed runs left in the target's folder go, and so does a copy of
  // this run's own whose making was reported failed and took place all the
  // same (a lost reply): this move's own copy is gone or named by then.
  const TLeftoversRemovedAtEnd leftovers(files, targetFolder);
  if (!NameCanBeGiven(files, target, targetFacts)) return false;

  THeldSource in(files, source);
  TEntry before;
  if (!in.IsOpen() || !in.Look(before) || !SameFile(before, status) || before.Kind != TEntry::TKind::Regular ||
      !in.Hold()) {
    return false;
  }

  TCopyUnderWay copy(files, targetFolder, targetFacts);
  // A writer that waits for the source goes on before the copy is cleared
  // away.
  const auto giveUp = [&in] {
    in.Release();
    return false;
  };
  if (!copy.IsOpen() ||
      files.CopyData(in.File(), copy.File(), before.Size, files.FreeBytes(targetFolder), targetFacts.KeepsHoles,
                     [&in] { return in.StillHeld(); }) != TOutcome::Done ||
      files.CopyAttributes(in.File(), copy.File(), before) != TOutcome::Done ||
      files.Sync(copy.File()) != TOutcome::Done) {
    return giveUp();
  }

  // The source is the file that was copied, unchanged, held all along, and
  // still under its name.
  const auto sourceUnchanged = [&] {
    TEntry now;
    return in.Look(now) && Unchanged(before, now) && in.StillHeld() && NameHolds(files, source, before);
  };
  // Where the move fails once the copy may have the new name: if the new
  // name still holds the copy, and the source is found under its own name
  // or the private one it was moved to, the copy gives the name up. Where
  // the source is under neither (a removal that took the name and still
  // reported a failure), the copy is the file, and keeps its name.
  std::string sourceKeptAt;
  const auto fail = [&] {
    in.Release();
    const bool sourceFound =
        NameHolds(files, source, before) || (!sourceKeptAt.empty() && NameHolds(files, sourceKeptAt, before));
    if (sourceFound && copy.HoldsName(target)) {
      copy.TakeNameBack(target);
      // The move has failed already; the sync only hastens the name's going,
      // once the copy is closed and no hidden name of it is left.
      copy.Close();
      static_cast<void>(files.SyncFolder(targetFolder));
    }
    return false;
  };
  if (!sourceUnchanged()) return giveUp();
  if (!copy.GiveName(target)) return fail();
  // Moved aside, the source has a new change time, not new bytes: that it is
  // still held shows that no writer has opened it. It goes only while the
  // new name still holds the copy: where another program has put a file of
  // its own over that name, the source is the only whole file left.
  const auto stillTheCopiedFile = [&](const TEntry& aside) {
    TEntry now;
    return SameContent(before, aside) && in.Look(now) && SameContent(before, now) && in.StillHeld() &&
           copy.HoldsName(target);
  };
  if (files.SyncFolder(targetFolder) != TOutcome::Done || !sourceUnchanged() ||
      RemoveName(files, source, stillTheCopiedFile, &sourceKeptAt, in.File()) != TRemoval::Removed) {
    return fail();
  }
  // The file is whole under its new name, which is on the disk: a source
  // folder that cannot be synced may bring the old name back after a power
  // cut, never lose the file. The source is closed first: its removed name
  // is gone from the folder by then, not hidden in it.
  in.Close();
  static_cast<void>(files.SyncFolder(FolderOf(files, source)));
  return true;
}

}  // namespace karsvren
