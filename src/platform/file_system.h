// The file-system seam under the move (src/move/): the few calls on names
// and open files that a move needs, each with a short contract and an
// outcome the move can reason about. file_system_linux.cpp answers with
// Linux's calls, file_system_win32.cpp with Windows' own; the tests put in
// a fake file system that keeps the same contract, scripts faults and the
// acts of other programs, and drops what was not synced.
//
// Names are NUL-free bytes as the program has them: both "\" and "/"
// separate folders, and a name without a folder part is an entry of the
// current folder. A folder is given as the folder part of a name, its last
// separator included ("" for the current folder). No call here follows a
// symbolic link or other reparse point that a name ends in: the entry is
// the link itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace karsvren {

// What a call came to.
enum class TOutcome : std::uint8_t {
  Done,         // what was asked is done
  Exists,       // the name to be made is taken (or a lock is held elsewhere)
  Missing,      // the name, or its folder, does not exist
  Unsupported,  // this file system or system has no such call
  OtherDevice,  // the two names lie on different file systems or volumes
  Failed,       // any other failure
};

// An open file, as the file system numbers it.
using TFile = std::intptr_t;
inline constexpr TFile kNoFile = -1;

// What a look at a name or an open file finds.
struct TEntry {
  enum class TKind : std::uint8_t { Regular, Directory, Link, Other };
  // Two looks found the same file exactly when Device and Index agree,
  // within one mount of its file system: the drivers of FAT and exFAT
  // number files afresh when it is mounted again.
  std::uint64_t Device = 0;
  std::uint64_t Index = 0;
  TKind Kind = TKind::Other;
  std::int64_t Size = 0;
  // Any write changes Modified; any change at all (bytes, names, owner,
  // permissions) changes Changed. Both in the system's own units; 0 for
  // Changed where the system keeps no such time.
  std::int64_t Modified = 0;
  std::int64_t Changed = 0;
  // The last read, in the same units: a copy takes it from its source as
  // the source was before the copy read it.
  std::int64_t Accessed = 0;
  std::uint32_t Links = 1;
  // Permission bits where the file system keeps them, otherwise 0.
  std::uint32_t Mode = 0;
  // Whether the file belongs to the user the program runs as (always true
  // where files have no owners).
  bool RunnersOwn = true;
};

// What the move needs to know of the file system of a folder before it
// copies a byte into it.
struct TFolderFacts {
  // Names follow FAT's rules (no control bytes, none of " * / : < > ? \ |,
  // no trailing dot or space).
  bool FatNames = false;
  // The longest last part of a name it takes, in bytes; 0: not known.
  std::size_t LongestName = 0;
  // A file's holes stay holes there.
  bool KeepsHoles = true;
  // Files there carry a hidden mark that Hide sets: a copy under way is
  // then hidden from those who show names that begin with a dot.
  bool HiddenMark = false;
  // An open file there can be marked to be removed with its last handle
  // (RemoveOnClose): a copy under way then goes however the run ends.
  bool RemovesOnClose = false;
  // A rename there reaches the disk as several writes, and a cut between
  // them can leave the file under no name until the folder is synced
  // (FAT, exFAT, NTFS through FUSE: seen on each driver's written blocks).
  bool RenamesInPieces = false;
};

// What the existence test finds at a name.
struct TFoundEntry {
  // A directory, or a symbolic link to one.
  bool IsDirectory = false;
  // The last-write time of the entry itself (a link's own), in the units
  // that FitsDosDateTime (platform.h) reads.
  std::int64_t LastWrite = 0;
  // Where the existence test's look at the name was Look's own (Looked),
  // what Look found: the move takes it over instead of looking again.
  bool Looked = false;
  TEntry Entry;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  // ---- Names ---------------------------------------------------------------
  // How many leading bytes of `name` are its folder part (0: none).
  [[nodiscard]] virtual std::size_t FolderPartLength(const std::string& name) = 0;
  // Done with `entry` filled, Missing, or Failed.
  [[nodiscard]] virtual TOutcome Look(const std::string& name, TEntry& entry) = 0;
  // The existence test's look at `name`, which the user gave, up to its
  // first NUL byte (a list's line, of any length: it is not copied): true
  // with `found` filled, false where nothing is found there. A symbolic link is
  // found as itself, but counts as a directory where it leads to one. Where
  // the system's search takes "*" and "?" as a pattern, the first entry
  // that matches.
  [[nodiscard]] virtual bool FindEntry(const char* name, TFoundEntry& found) = 0;
  // Gives the entry `from` the name `to` on one file system, refusing when
  // `to` exists: Done, Exists, Missing, Unsupported (no such rename here:
  // nothing was done), OtherDevice, Failed.
  [[nodiscard]] virtual TOutcome RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Gives the file `from` the second name `to`: Done, Exists, Missing,
  // Unsupported (the file system makes no links at all, for any file of
  // anyone: a link refused for this file only, as another user's, is
  // Failed), OtherDevice, Failed.
  [[nodiscard]] virtual TOutcome Link(const std::string& from, const std::string& to) = 0;
  // Renames `from` to `to`, replacing what `to` holds: the move calls it
  // only where the file system has neither of the above, right after it
  // found `to` absent. Done, Missing, OtherDevice, Failed.
  [[nodiscard]] virtual TOutcome Rename(const std::string& from, const std::string& to) = 0;
  // Removes the name `name`: Done, Missing, Failed.
  [[nodiscard]] virtual TOutcome Remove(const std::string& name) = 0;
  // The last parts of the names in `folder` that begin with `prefix`, in
  // `names` (emptied first): Done, Missing (no such folder), Failed.
  [[nodiscard]] virtual TOutcome List(const std::string& folder, const std::string& prefix,
                                      std::vector<std::string>& names) = 0;
  // Writes what the folder's entries have become to the disk: Done (also
  // where the file system keeps its entries in step by itself), Failed.
  [[nodiscard]] virtual TOutcome SyncFolder(const std::string& folder) = 0;
  // The facts of the folder's file system: Done or Failed.
  [[nodiscard]] virtual TOutcome FactsOf(const std::string& folder, TFolderFacts& facts) = 0;
  // The bytes left for the runner's files there; -1 where not told.
  [[nodiscard]] virtual std::int64_t FreeBytes(const std::string& folder) = 0;
  // `count` bytes that no other program can foresee.
  virtual void FreshBytes(unsigned char* bytes, std::size_t count) = 0;

  // ---- The source ----------------------------------------------------------
  // Opens the regular file `name` to be copied and removed by this run; a
  // link or reparse point is opened as itself, never followed. Never waits
  // for another program. Done, Missing, Failed.
  [[nodiscard]] virtual TOutcome OpenSource(const std::string& name, TFile& file) = 0;
  // Holds the open source: until Release (or Close), no other program
  // writes it, and one that opens it for writing is noticed (StillHeld).
  // Done; Unsupported where the file cannot be held so (not the owner's,
  // a file system whose writers elsewhere would go unnoticed); Failed.
  [[nodiscard]] virtual TOutcome Hold(TFile source) = 0;
  // Held, and no writer has come since Hold.
  [[nodiscard]] virtual bool StillHeld(TFile source) = 0;
  // Lets a writer that waits for the held source go on.
  virtual void Release(TFile source) = 0;
  // Gives the held source, found under `from`, the name `to` of this run's
  // own, refusing an existing one; by the open file where the system can,
  // by name otherwise. Outcomes as RenameNoReplace.
  [[nodiscard]] virtual TOutcome RenameHeld(TFile source, const std::string& from, const std::string& to) = 0;
  // Removes the open file `file` found under `name` just now: through the
  // open file where the system can (it goes when closed), by name
  // otherwise. Done, Missing, Failed.
  [[nodiscard]] virtual TOutcome RemoveHeld(TFile file, const std::string& name) = 0;

  // ---- Open files ------------------------------------------------------------
  // Done with `entry` filled, or Failed. `file` may also be a file that the
  // platform opened (platform.h's Handle numbers open files as TFile does):
  // the run looks so at the open track list.
  [[nodiscard]] virtual TOutcome LookAt(TFile file, TEntry& entry) = 0;
  virtual void Close(TFile file) = 0;

  // ---- The copy --------------------------------------------------------------
  // A new file without a name in `folder`, for writing: Done, Unsupported
  // (the file system has no such files), Failed.
  [[nodiscard]] virtual TOutcome CreateUnnamed(const std::string& folder, TFile& file) = 0;
  // A new file of this run's own under `name`, for writing, which no other
  // program may open while it is open (owner only, mode 0600 where modes
  // are kept): Done, Exists, Failed.
  [[nodiscard]] virtual TOutcome CreateNew(const std::string& name, TFile& file) = 0;
  // Opens a file that an earlier run may have left under `name`, to be
  // removed, without waiting and without following a link: Done, Missing,
  // Failed (also where a running program holds it).
  [[nodiscard]] virtual TOutcome OpenLeftover(const std::string& name, TFile& file) = 0;
  // An exclusive lock on the open file, for as long as it is open: Done,
  // Exists (another program holds one), Unsupported (no such locks here),
  // Failed.
  [[nodiscard]] virtual TOutcome Lock(TFile file) = 0;
  // Gives a new copy the hidden mark while it is under way, where the
  // folder's facts tell of one: Done or Unsupported.
  [[nodiscard]] virtual TOutcome Hide(TFile copy) = 0;
  // Takes Hide's mark off before the copy is given its name (where
  // CopyAttributes gave the copy its source's attributes, the hidden one
  // among them, those stay): Done, Failed.
  [[nodiscard]] virtual TOutcome Show(TFile copy) = 0;
  // Marks a new copy to be removed with its last handle, however the run
  // ends, where the folder's facts say it can be: Done or Unsupported.
  [[nodiscard]] virtual TOutcome RemoveOnClose(TFile copy) = 0;
  // Takes RemoveOnClose's mark off before the copy is given its name, so
  // that it stays when closed: Done, Failed.
  [[nodiscard]] virtual TOutcome KeepOnClose(TFile copy) = 0;
  // Copies the `size` bytes of `source` into the empty `copy`, holes left
  // holes where `keepsHoles`, asking `mayGoOn` between pieces; refused
  // before a byte is written where they would not fit in `freeBytes` (-1:
  // unknown). Done only when every byte was copied and the copy is as long
  // as the source; Failed otherwise.
  [[nodiscard]] virtual TOutcome CopyData(TFile source, TFile copy, std::int64_t size, std::int64_t freeBytes,
                                          bool keepsHoles, const std::function<bool()>& mayGoOn) = 0;
  // Gives the copy what the source has besides its bytes (owner where
  // allowed, permissions, named streams or extended attributes), never
  // granting more, and the times of `entry`, the source as it was before it
  // was copied: Done, Failed.
  [[nodiscard]] virtual TOutcome CopyAttributes(TFile source, TFile copy, const TEntry& entry) = 0;
  // Writes the file's bytes and attributes to the disk: Done, Failed.
  [[nodiscard]] virtual TOutcome Sync(TFile file) = 0;
  // Gives the unnamed `copy` the name `to`, refusing an existing one:
  // Done, Exists, Failed.
  [[nodiscard]] virtual TOutcome NameUnnamed(TFile copy, const std::string& to) = 0;
};

// The file system the program runs on.
IFileSystem& NativeFileSystem();

// The file system in use: the native one, unless a test has put in its own.
IFileSystem& FileSystem();
void UseFileSystem(IFileSystem* fileSystem);  // nullptr: back to the native one

}  // namespace karsvren
