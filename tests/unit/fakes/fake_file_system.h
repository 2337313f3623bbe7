// A file system in memory under the move's seam (platform/file_system.h).
// It keeps the seam's contract and no more: what a call may do and answer
// is what some real file system does and answers, chosen by a profile of
// what that file system can (a rename that refuses an existing name, hard
// links, unnamed files, leases, locks, FAT's names, folded case, a share
// mode instead of a lease, replies lost on the way back).
//
// Two devices: a name whose first part is "/b" lies on device B, every
// other name on device A ("/a/in/x" and "in/x" are the same entry: the
// current folder is A's top folder).
//
// What is on the disk is kept apart from what only the cache holds: a
// file's bytes and attributes reach the disk with Sync, the names of a
// folder with SyncFolder (and a rename between two folders is one change
// of both). Crash drops what has not reached the disk: a file left without
// a name there is gone, and so is every unnamed file.
//
// A test scripts by the number of the call (counted from 1 over every call
// of the seam): a fault (the call does nothing and answers an outcome, or
// on a profile that loses replies does its work and answers a failure), an
// act of another program made right before the call, or a crash right
// before it, after which every call does nothing and fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace karsvren::testing {

class TFakeFileSystem final : public IFileSystem {
 public:
  // What a file system can do.
  struct TProfile {
    std::string Name;
    bool RenameNoReplace = true;
    enum class TLinks : std::uint8_t { Any, OwnOnly, None } Links = TLinks::Any;
    bool UnnamedFiles = true;
    // Lease: own files only, broken by a writer's open. ShareMode: a held
    // file stays unwritten (Windows). None: nothing can be held.
    enum class THold : std::uint8_t { Lease, ShareMode, None } Hold = THold::Lease;
    bool Locks = true;
    bool KeepsHoles = true;
    bool FatNames = false;
    bool FoldsCase = false;
    // Letters beyond ASCII fold too ("Ärger" and "ärger" are one name on
    // the kernel's exFAT and on exfat-fuse; vfat mounted with the kernel's
    // defaults keeps them apart): here the letters of Latin-1, in UTF-8.
    bool FoldsBeyondAscii = false;
    // Each spelling of a name is a file of its own to a look: its own Index,
    // which follows the file through a rename made under that spelling (a
    // FUSE file system that folds case, exFAT through FUSE, where
    // "Song.mp3", "SONG.mp3" and "song.MP3" showed inodes 2, 3 and 4). And a
    // look under a spelling keeps finding the file it found there after the
    // file was renamed away or removed under another spelling: the kernel
    // keeps what it found under each spelling for a second (measured), a
    // time that never runs out here. A rename, link or new file made under
    // that spelling looks afresh.
    bool IdentityPerName = false;
    // A lease speaks only for the name it was taken through (FUSE: a writer
    // through another name opens past it). Such a file system holds no file
    // of more than one name, and none at all where every name has others
    // (IdentityPerName: each case of a name).
    bool LeasePerName = false;
    // Permission bits and owners; without them every file shows FixedMode
    // and is the runner's.
    bool KeepsModes = true;
    std::uint32_t FixedMode = 0;
    // A hidden mark for the copy under way (Hide).
    bool HiddenMark = false;
    // An open file can be marked to be removed with its last handle
    // (RemoveOnClose; Windows).
    bool RemovesOnClose = false;
    // RenameHeld and RemoveHeld work through the open file, and an open
    // file shares no deletion nor writing unless made so (Windows).
    bool ThroughOpenFile = false;
    // A name removed while its file is open becomes a hidden name
    // (".fuse_hiddenN") in the same folder until the file's last close
    // (FUSE's file systems: ntfs-3g, exFAT through FUSE). A sync of the
    // folder meanwhile puts that name on the disk, where a crash leaves it.
    bool HiddenWhileOpen = false;
    // The hidden name counts among the open file's links (ntfs-3g: 1;
    // exfat-fuse shows 0).
    bool HiddenNameIsALink = true;
    // The Windows adapter answers here: it makes no links and no plain
    // renames (every Link Unsupported, every Rename Failed, before anything
    // is looked at), and leaves a folder's entries to the system (SyncFolder
    // Done for any folder, a missing one too).
    bool Win32 = false;
    // A rename reaches the disk as several writes, and the old entry's
    // removal can reach it without the new entry: exfat-fuse was seen to
    // write the removal first; on vfat and the kernel's exFAT the folder's
    // new cluster, its chain and the removal reach it in any order; ntfs-3g
    // rewrites its folder index in several writes (measured by the power
    // cut's drive-cache model). A crash that keeps RenamesHalfway stages it.
    bool RenameInPieces = false;
    // A file keeps its Device and Index when its file system is unmounted
    // and mounted again; where not, the driver numbers its files afresh at
    // each mount (exFAT through FUSE, as they are looked at; the kernel's
    // exFAT and vfat: the contract scripts' remount saw it).
    bool IdentityKeptAcrossRemount = true;
    // A reply can be lost after the call did its work (a network).
    bool LosesReplies = false;
    std::int64_t FreeBytes = std::int64_t{1} << 30;
    std::size_t LongestName = 255;
  };
  static TProfile Ext4();
  static TProfile Overlay();
  static TProfile CasefoldExt4();
  static TProfile NtfsThroughFuse();
  static TProfile NtfsThroughFuseWithoutPermissions();
  static TProfile ExFat();
  static TProfile KernelExFat();
  static TProfile Vfat();
  static TProfile NetworkMount();
  static TProfile WindowsVolume();
  // Every profile above.
  static std::vector<TProfile> AllProfiles();

  // A fault of one call. `Outcome` is its answer; a call that answers a
  // bool answers the other one (StillHeld false), FreeBytes answers 0.
  // With `AfterTheWork` (a profile that loses replies) the call does its
  // work first.
  struct TFault {
    TOutcome Outcome = TOutcome::Failed;
    bool AfterTheWork = false;
  };

  // Which names survive a crash on a device: those on the disk only, or
  // every name the cache holds too (a journal that committed them all), or,
  // where renames reach the disk in pieces, those on the disk less the old
  // name of each rename not yet synced (its removal written, its new entry
  // not: the file may be left under no name). File bytes and attributes
  // survive only where synced, in every case.
  enum class TNamesKept : std::uint8_t { Synced, All, RenamesHalfway };

  // A named entry, as found by Everything().
  struct TFound {
    std::string Name;  // "/a/..." or "/b/..."
    std::uint64_t Device = 0;
    std::uint64_t Index = 0;
    TEntry::TKind Kind = TEntry::TKind::Regular;
    std::string Bytes;
    std::uint32_t Mode = 0;
    bool RunnersOwn = true;
    bool Hidden = false;
  };

  explicit TFakeFileSystem(const TProfile& both) : TFakeFileSystem(both, both) {}
  TFakeFileSystem(const TProfile& a, const TProfile& b);

  // ---- Set-up, outside of any call ----------------------------------------
  void MakeFolder(const std::string& name);
  void MakeFile(const std::string& name, const std::string& bytes, std::uint32_t mode = 0644,
                bool runnersOwn = true);
  void MakeLink(const std::string& name, const std::string& pointsTo);
  // The last-write time of the file at `name`, in the cache and on the disk.
  void SetModified(const std::string& name, std::int64_t modified);
  // Puts everything on the disk: of both devices, or of `device` alone.
  void SyncEverything(int device = -1);

  // ---- What there is, outside of any call ---------------------------------
  std::vector<TFound> Everything() const;
  std::optional<std::string> BytesAt(const std::string& name) const;
  std::optional<TFound> Find(const std::string& name) const;
  std::size_t OpenFiles() const { return open_.size(); }

  // ---- Scripting ----------------------------------------------------------
  std::map<std::size_t, TFault> Faults;
  std::map<std::size_t, std::function<void(TFakeFileSystem&)>> Acts;
  // The crash: right before this call (0: none), with the names it keeps on
  // each device.
  std::size_t CrashBefore = 0;
  TNamesKept CrashKeepsOnA = TNamesKept::Synced;
  TNamesKept CrashKeepsOnB = TNamesKept::Synced;
  // Bytes that CopyData copies between two asks whether it may go on.
  std::size_t PieceSize = 8;
  // The state of FreshBytes, which a test may save and put back to learn
  // the names a move will make up next.
  std::uint64_t FreshState = 0x6b617273;
  // Calls beyond this many make the fake stop as a crash does.
  std::size_t CallLimit = 5000;
  // Where set, each call's line (its name and what it acts on, without its
  // number and outcome) goes there too as the call starts: a test sees the
  // seam's calls among the other calls it logs.
  std::vector<std::string>* AlsoLog = nullptr;

  // Every call, one short line each, each call's bare name, and the device
  // it acts on (0: A, 1: B, -1: none).
  std::vector<std::string> Log;
  std::vector<std::string> CallNames;
  std::vector<int> CallDevices;
  // The names that a Rename replaced an entry under.
  std::vector<std::string> Replaced;
  // The old names that the last crash took from renames in flight
  // (RenamesHalfway).
  const std::vector<std::string>& NamesLostHalfway() const { return namesLostHalfway_; }
  std::size_t Calls() const { return calls_; }
  bool Crashed() const { return crashed_; }
  bool RanAway() const { return ranAway_; }
  // Starts counting again and lets calls work again after a crash.
  void NextRun();

  // Drops what has not reached the disk, as a power cut does, and closes
  // every open file (the program is gone).
  void Crash(TNamesKept onA, TNamesKept onB);

  // The file system on `device` unmounted and mounted again, none of its
  // files open: what the cache held is on the disk (the unmount wrote it),
  // what each spelling found is forgotten, and where the profile numbers
  // files afresh each file shows another Index from now on. False, nothing
  // done, where a file there is open (the unmount would find it busy).
  bool Remount(int device);

  // ---- Other programs, outside of any call ---------------------------------
  // Each answers whether it could act. Files made are another program's,
  // synced as such a program would.
  bool OtherMakes(const std::string& name, const std::string& bytes, std::uint32_t mode = 0644);
  // A plain rename, replacing what `to` holds.
  bool OtherRenames(const std::string& from, const std::string& to);
  // Removes the name `name`.
  bool OtherRemoves(const std::string& name);
  // Opens the file at `name` for writing and appends: where the move holds
  // it by a lease, the lease breaks and the bytes follow when it is
  // released; where a share mode holds it, the open is refused.
  bool OtherAppends(const std::string& name, const std::string& bytes);
  // Opens the file at `name` for writing, without waiting, appends and
  // closes: "opened"; "would wait" where the move holds it by a lease (the
  // lease breaks, nothing is written); "refused" where a share mode holds
  // it; "missing".
  std::string OtherWritesWithoutWaiting(const std::string& name, const std::string& bytes);
  // Opens the file at `name` for writing and keeps it open, writing nothing
  // yet: while it is open, no lease on the file can be had.
  bool OtherOpensForWriting(const std::string& name);
  // Each writer opened so appends `bytes` to the file it has open, wherever
  // that file is named now (or under no name), and closes it.
  void OtherWritersAppendAndClose(const std::string& bytes);

  // ---- The program's own open files, outside of the seam --------------------
  // The program opens the file at `name` for reading through the process
  // seam (the track list): a file that LookAt and the leases know, as one
  // that OpenSource opened; kNoFile where no file is there. Not counted.
  TFile OpenOutside(const std::string& name);
  void CloseOutside(TFile file);

  // ---- The seam -------------------------------------------------------------
  std::size_t FolderPartLength(const std::string& name) override;
  TOutcome Look(const std::string& name, TEntry& entry) override;
  // Look's own look, handed over; a link counts as no directory.
  bool FindEntry(const char* name, TFoundEntry& found) override;
  TOutcome RenameNoReplace(const std::string& from, const std::string& to) override;
  TOutcome Link(const std::string& from, const std::string& to) override;
  TOutcome Rename(const std::string& from, const std::string& to) override;
  TOutcome Remove(const std::string& name) override;
  TOutcome List(const std::string& folder, const std::string& prefix,
                std::vector<std::string>& names) override;
  TOutcome SyncFolder(const std::string& folder) override;
  TOutcome FactsOf(const std::string& folder, TFolderFacts& facts) override;
  std::int64_t FreeBytes(const std::string& folder) override;
  void FreshBytes(unsigned char* bytes, std::size_t count) override;
  TOutcome OpenSource(const std::string& name, TFile& file) override;
  TOutcome Hold(TFile source) override;
  bool StillHeld(TFile source) override;
  void Release(TFile source) override;
  TOutcome RenameHeld(TFile source, const std::string& from, const std::string& to) override;
  TOutcome RemoveHeld(TFile file, const std::string& name) override;
  TOutcome LookAt(TFile file, TEntry& entry) override;
  void Close(TFile file) override;
  TOutcome CreateUnnamed(const std::string& folder, TFile& file) override;
  TOutcome CreateNew(const std::string& name, TFile& file) override;
  TOutcome OpenLeftover(const std::string& name, TFile& file) override;
  TOutcome Lock(TFile file) override;
  TOutcome Hide(TFile copy) override;
  TOutcome Show(TFile copy) override;
  TOutcome RemoveOnClose(TFile copy) override;
  TOutcome KeepOnClose(TFile copy) override;
  TOutcome CopyData(TFile source, TFile copy, std::int64_t size, std::int64_t freeBytes,
                    bool keepsHoles, const std::function<bool()>& mayGoOn) override;
  TOutcome CopyAttributes(TFile source, TFile copy,
                          const TEntry& entry) override;
  TOutcome Sync(TFile file) override;
  TOutcome NameUnnamed(TFile copy, const std::string& to) override;

 private:
  using TNodeId = std::uint64_t;
  using TChildren = std::map<std::string, TNodeId>;

  // A file, folder or link, with what the cache holds and what the disk
  // holds of it.
  struct TNode {
    int Device = 0;  // 0: A, 1: B
    TEntry::TKind Kind = TEntry::TKind::Regular;
    std::string Bytes;
    std::int64_t Modified = 0;
    std::int64_t Changed = 0;
    std::uint32_t Mode = 0644;
    bool RunnersOwn = true;
    bool Hidden = false;
    TChildren Children;
    // On the disk.
    std::string DiskBytes;
    std::int64_t DiskModified = 0;
    std::uint32_t DiskMode = 0644;
    bool DiskHidden = false;
    TChildren DiskChildren;
  };

  struct TOpen {
    TNodeId Node = 0;
    bool Writing = false;      // a copy, open for writing
    bool SharesDelete = true;  // where a share mode rules: others may rename or remove it
    bool Held = false;
    bool Broken = false;
    bool Locked = false;
    std::uint64_t Index = 0;  // where identity is per name: the one it was opened by
  };

  // Where a name leads: its device, the folder that holds its last part (0:
  // none), the last part, and the entry found there (0: none) under the key
  // it is kept by.
  struct TPlace {
    int Device = -1;
    TNodeId Folder = 0;
    std::string Part;
    TNodeId Node = 0;
    std::string Key;
  };

  TPlace Resolve(const std::string& name) const;
  TNodeId ResolveFolder(const std::string& folder) const;
  std::string NameOf(TNodeId node) const;  // any one name, "" for none
  std::uint32_t LinksOf(TNodeId node) const;
  bool Folds(int device) const { return profiles_[static_cast<std::size_t>(device)].FoldsCase; }
  const TProfile& ProfileOf(int device) const { return profiles_[static_cast<std::size_t>(device)]; }
  // Whether the Windows adapter answers on the device (-1: none).
  bool Win32At(int device) const { return device >= 0 && ProfileOf(device).Win32; }
  bool NameAllowed(int device, const std::string& part) const;
  void Fill(TNodeId node, TEntry& entry) const;
  // The Index a look at `place` (an entry found) shows; the one a node
  // shows where identity is not per name.
  std::uint64_t IndexOf(const TPlace& place) const;
  std::uint64_t NodeIndex(TNodeId node) const;
  bool PerName(int device) const { return device >= 0 && ProfileOf(device).IdentityPerName; }
  TNodeId NewNode(int device, TEntry::TKind kind);
  void Touch(TNodeId node);  // a change other than of the bytes
  void Write(TNodeId node, const std::string& bytes);
  // Whether a share mode keeps others from renaming or removing the node.
  bool Pinned(TNodeId node, const TOpen* except = nullptr) const;
  bool OpenForWritingRefused(TNodeId node) const;
  // Breaks every lease on the node for a writer's open; whether one was held.
  bool BreakLeases(TNodeId node);
  // Whether another program keeps the node open for writing.
  bool OtherWriterHas(TNodeId node) const;
  void Unname(const TPlace& place);
  void Name(TNodeId folder, const std::string& part, TNodeId node);
  void MoveName(const TPlace& from, const TPlace& to);
  void ApplyWaitingWrites(TNodeId node);
  void Collect();
  TOpen* OpenFile(TFile file);
  std::string FolderName(TNodeId folder) const;

  TOutcome RenameNoReplaceWork(const std::string& from, const std::string& to);
  TOutcome RemoveWork(const std::string& name);

  // Counting, scripting and the log. Enter counts the call, runs its act
  // and the crash, finds its fault, and answers false where the call is to
  // do nothing (after the crash). Refused: a fault that keeps the call from
  // its work. Answer logs the outcome; Finish answers the fault's outcome
  // instead where the work was done and its reply is lost.
  bool Enter(const char* call, int device, const std::string& detail);
  // The device a name or an open file lies on (0: A, 1: B, -1: none).
  int DeviceOf(const std::string& name) const;
  int DeviceOf(TFile file) const;
  bool Refused() const;
  TOutcome Answer(TOutcome outcome);
  TOutcome Finish(TOutcome outcome);

  std::vector<TProfile> profiles_;
  std::map<TNodeId, TNode> nodes_;
  TNodeId roots_[2] = {0, 0};
  TNodeId nextNode_ = 100;
  std::map<TFile, TOpen> open_;
  TFile nextFile_ = 3;
  std::int64_t clock_ = 1000;
  std::set<std::pair<TNodeId, TNodeId>> pairedFolders_;  // renames between two folders not yet on the disk
  // Renames not yet on the disk where renames reach it in pieces: the old
  // entry (its folder and key) and the new entry's folder.
  struct TRenameInFlight {
    TNodeId From = 0;
    std::string Key;
    TNodeId Node = 0;
    TNodeId To = 0;
  };
  std::vector<TRenameInFlight> renamesInFlight_;
  std::vector<std::string> namesLostHalfway_;
  std::vector<std::pair<TNodeId, std::string>> waitingWrites_;
  std::vector<TNodeId> otherWriters_;  // files another program keeps open for writing
  std::set<TNodeId> removeOnLastClose_;
  // Where identity is per name: each spelling looked at or named (its folder
  // and its last part as given), the file it found and the Index it showed.
  mutable std::map<std::pair<TNodeId, std::string>, std::pair<TNodeId, std::uint64_t>> spellings_;
  mutable std::uint64_t nextSpelling_ = 1000000;
  // The mounts since the start, per device, where files are numbered
  // afresh at each: a file's Index is its node's, told apart by the mount.
  std::uint64_t mounts_[2] = {0, 0};
  std::set<TNodeId> hiddenUntilClosed_;  // with a hidden name of HiddenWhileOpen
  std::size_t hiddenNames_ = 0;
  std::size_t calls_ = 0;
  std::size_t deadCalls_ = 0;
  std::size_t line_ = 0;  // the log line of the call under way
  const TFault* fault_ = nullptr;  // the fault of the call under way
  bool acting_ = false;
  bool crashed_ = false;
  bool ranAway_ = false;
};

}  // namespace karsvren::testing
