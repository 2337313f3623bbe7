/*
 * Models two devices, "/a" and "/b", as in-memory trees of nodes, each device ruled by a profile
 * of how one real file system behaves. Each node keeps a cache state and a disk state: seam calls
 * change the cache, syncs copy it to the disk fields, and Crash throws the cache back to the disk.
 * Every seam call first passes Enter, which counts and logs it, runs any scripted act of another
 * program, crashes the run or arms a scripted fault, and the call ends through Answer or Finish,
 * which log the outcome. Other* methods act as outside programs without being counted, and Collect
 * drops every node that nothing reaches any more.
 */
#include "fake_file_system.h"

#include "platform/file_system_contract.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace karsvren::testing {

using TKind = TEntry::TKind;

namespace {

// Both separators count on every profile, so a Windows-style name resolves the same as a POSIX
// one.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Splits on either separator and drops empty pieces, so "/a//x/" gives {"a", "x"} and leading or
// doubled separators leave no trace.
std::vector<std::string> PartsOf(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : name) {
    if (IsSeparator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Only ASCII capitals change; bytes above 0x7F pass through untouched, which Lowered relies on for
// its two-byte pairs.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name in lower case: ASCII letters, and where `beyondAscii` the
// capital letters of Latin-1 in UTF-8 too (0xC3 0x80 to 0xC3 0x9E, the
// multiplication sign aside, are their small ones less 0x20).
std::string Lowered(const std::string& name, bool beyondAscii) {
  std::string lowered = name;
  for (std::size_t at = 0; at < lowered.size(); ++at) {
    lowered[at] = Lower(lowered[at]);
    // The byte after the current one, or 0 at the end, so a lone 0xC3 as the last byte is left
    // alone.
    const auto next = at + 1 < lowered.size() ? static_cast<unsigned char>(lowered[at + 1]) : 0U;
    // Example: the pair 0xC3 0x84 becomes 0xC3 0xA4, while 0xC3 0x97 and every pair above 0x9E
    // stay as they are.
    if (beyondAscii && static_cast<unsigned char>(lowered[at]) == 0xC3 && next >= 0x80 && next <= 0x9E &&
        next != 0x97) {
      lowered[at + 1] = static_cast<char>(next + 0x20);
      // Skips the continuation byte just lowered so it is never read as the lead byte of another
      // pair.
      ++at;
    }
  }
  return lowered;
}

// Without folding, names match byte for byte; with it, both sides are lowered by the same rule, so
// "File" and "FILE" match on every folding profile, but a Latin-1 capital matches its small form
// only where beyondAscii.
bool SameName(const std::string& one, const std::string& other, bool folds, bool beyondAscii) {
  if (!folds) return one == other;
  return Lowered(one, beyondAscii) == Lowered(other, beyondAscii);
}

}  // namespace

// ---- Profiles -----------------------------------------------------------------

TFakeFileSystem::TProfile TFakeFileSystem::Ext4() {
  // Only the name is set, so Ext4 is TProfile's defaults, the baseline the other profiles change.
  TProfile profile;
  profile.Name = "ext4";
  return profile;
}

TFakeFileSystem::TProfile TFakeFileSystem::Overlay() {
  TProfile profile;
  profile.Name = "overlayfs";
  // A writer through the upper folder opens past a lease on the merged
  // view: no file there is held (the contract scripts saw the adapter
  // refuse every hold there).
  profile.Hold = TProfile::THold::None;
  return profile;
}

TFakeFileSystem::TProfile TFakeFileSystem::CasefoldExt4() {
  // Ext4 with case folding added; every other trait stays as on Ext4.
  TProfile profile = Ext4();
  profile.Name = "ext4 with case folding";
  // A folder marked to fold case (chattr +F): every letter of UTF-8 folds,
  // one inode for every spelling.
  profile.FoldsCase = true;
  profile.FoldsBeyondAscii = true;
  return profile;
}

TFakeFileSystem::TProfile TFakeFileSystem::NtfsThroughFuse() {
  TProfile profile;
  profile.Name = "NTFS through FUSE";
  // From a device, as a stick is mounted: the mount table says "fuseblk",
  // as it does for exFAT through FUSE, and FAT's rules for names hold there
  // (those of Windows's names on NTFS), holes not kept.
  profile.FatNames = true;
  profile.KeepsHoles = false;
  profile.RenameNoReplace = false;
  profile.Links = TProfile::TLinks::OwnOnly;
  profile.UnnamedFiles = false;
  profile.HiddenWhileOpen = true;
  // A writer through another hard link of the file opens past a lease.
  profile.LeasePerName = true;
  profile.RenameInPieces = true;
  return profile;
}

TFakeFileSystem::TProfile TFakeFileSystem::NtfsThroughFuseWithoutPermissions() {
  TProfile profile = NtfsThroughFuse();
  profile.Name = "NTFS through FUSE without permissions";
  // Every file shows 0777 and belongs to the one who mounted it, so the
  // kernel's guard of hard links refuses none.
  profile.KeepsModes = false;
  profile.FixedMode = 0777;
  profile.Links = TProfile::TLinks::Any;
  return profile;
}

TFakeFileSystem::TProfile TFakeFileSystem::ExFat() {
  TProfile profile;
  profile.Name = "exFAT";
  profile.RenameNoReplace = false;
  profile.Links = TProfile::TLinks::None;
  profile.UnnamedFiles = false;
  profile.KeepsHoles = false;
  profile.FatNames = true;
  profile.KeepsModes = false;
  profile.FixedMode = 0777;  // mounted with the driver's defaults
  profile.HiddenWhileOpen = true;
  profile.HiddenNameIsALink = false;
  // Through FUSE (exfat-fuse): a name is found in any case, and each of its
  // spellings has an inode of its own.
  profile.FoldsCase = true;
  profile.FoldsBeyondAscii = true;
  profile.IdentityPerName = true;
  // So a writer through another case of the name opens past a lease: no
  // file there can be held.
  profile.LeasePerName = true;
  profile.RenameInPieces = true;
  // Its files are numbered as they are first looked at after a mount (the
  // kernel's drivers of exFAT and FAT number them afresh too).
  profile.IdentityKeptAcrossRemount = false;
  return profile;
}

TFakeFileSystem::TProfile TFakeFileSystem::KernelExFat() {
  // Starts from ExFat and then undoes the traits that belong to its FUSE driver.
  TProfile profile = ExFat();
  profile.Name = "the kernel's exFAT";
  // The kernel's own driver: a rename that refuses an existing name, one
  // inode for every spelling (which the lease covers), no hidden name for
  // a removed open file, and no FAT attributes to hide a copy with.
  profile.RenameNoReplace = true;
  profile.HiddenWhileOpen = false;
  profile.FixedMode = 0755;
  profile.IdentityPerName = false;
  profile.LeasePerName = false;
  return profile;
}

TFakeFileSystem::TProfile TFakeFileSystem::Vfat() {
  // Starts from the kernel's exFAT, so its refusing renames and one inode for every spelling carry
  // over.
  TProfile profile = KernelExFat();
  profile.Name = "vfat";
  // Mounted with the kernel's defaults: only ASCII letters fold.
  profile.FoldsBeyondAscii = false;
  profile.HiddenMark = true;
  return profile;
}

TFakeFileSystem::TProfile TFakeFileSystem::NetworkMount() {
  TProfile profile;
  profile.Name = "network mount";
  profile.RenameNoReplace = false;
  profile.UnnamedFiles = false;
  profile.Hold = TProfile::THold::None;
  profile.LosesReplies = true;
  // -1 is what FreeBytes reports here, which CopyData reads as unknown and does not check against
  // a size.
  profile.FreeBytes = -1;
  return profile;
}

TFakeFileSystem::TProfile TFakeFileSystem::WindowsVolume() {
  TProfile profile;
  profile.Name = "Windows volume";
  // Win32 makes Link unsupported and Rename refused, lets a no-replace rename into another case of
  // the file's own name succeed, and makes a sync of a missing folder succeed.
  profile.Win32 = true;
  // As the contract scripts saw under wine: ASCII letters fold (wine keeps
  // others apart, which Windows's own NTFS folds too: not measured here);
  // FAT's rules for names hold on every volume, holes are not kept.
  profile.FoldsCase = true;
  profile.FatNames = true;
  profile.KeepsHoles = false;
  profile.Links = TProfile::TLinks::None;
  profile.UnnamedFiles = false;
  profile.Hold = TProfile::THold::ShareMode;
  profile.KeepsModes = false;
  profile.FixedMode = 0;
  profile.HiddenMark = true;
  profile.RemovesOnClose = true;
  profile.ThroughOpenFile = true;
  return profile;
}

std::vector<TFakeFileSystem::TProfile> TFakeFileSystem::AllProfiles() {
  // Ten profiles, each built afresh on every call, so callers may change the copies they get.
  return {Ext4(), Overlay(),     CasefoldExt4(), NtfsThroughFuse(), NtfsThroughFuseWithoutPermissions(),
          ExFat(), KernelExFat(), Vfat(),         NetworkMount(),    WindowsVolume()};
}

// ---- Set-up and looks from outside ------------------------------------------

TFakeFileSystem::TFakeFileSystem(const TProfile& a, const TProfile& b) : profiles_{a, b} {
  // Device 0 and device 1 each get a root folder; roots sit in no folder, so FolderName and
  // Collect treat them by id.
  for (int device = 0; device < 2; ++device) roots_[device] = NewNode(device, TKind::Directory);
}

TFakeFileSystem::TNodeId TFakeFileSystem::NewNode(int device, TKind kind) {
  // Ids come from a counter that only rises, and 0 stands for "no node" throughout, so a freed id
  // is never handed out again.
  const TNodeId id = nextNode_++;
  TNode& node = nodes_[id];
  node.Device = device;
  node.Kind = kind;
  // One clock ticks for every change on both devices, so a later change always carries a larger
  // time than an earlier one.
  node.Modified = node.Changed = ++clock_;
  node.DiskModified = node.Modified;
  // New files start at 0600 and folders at 0755, on the disk too; their bytes and their name in a
  // folder reach the disk only through a sync.
  node.Mode = node.DiskMode = kind == TKind::Directory ? 0755 : 0600;
  return id;
}

void TFakeFileSystem::MakeFolder(const std::string& name) {
  const TPlace place = Resolve(name);
  // Nothing is made when the parent folder is missing, when the name is the root, or when the name
  // is taken in any spelling the device folds to; NameAllowed is not checked, so set-up may make
  // names the seam would refuse.
  if (place.Folder == 0 || place.Node != 0) return;
  Name(place.Folder, place.Part, NewNode(place.Device, TKind::Directory));
}

void TFakeFileSystem::MakeFile(const std::string& name, const std::string& bytes, std::uint32_t mode,
                               bool runnersOwn) {
  const TPlace place = Resolve(name);
  if (place.Folder == 0 || place.Node != 0) return;
  const TNodeId id = NewNode(place.Device, TKind::Regular);
  // Bytes, mode and owner go to the cache only; they reach the disk fields only through a sync.
  nodes_[id].Bytes = bytes;
  nodes_[id].Mode = mode;
  nodes_[id].RunnersOwn = runnersOwn;
  Name(place.Folder, place.Part, id);
}

void TFakeFileSystem::MakeLink(const std::string& name, const std::string& pointsTo) {
  const TPlace place = Resolve(name);
  if (place.Folder == 0 || place.Node != 0) return;
  const TNodeId id = NewNode(place.Device, TKind::Link);
  nodes_[id].Bytes = pointsTo;
  // Links show 0777 on every profile, and their target is kept as their bytes.
  nodes_[id].Mode = 0777;
  Name(place.Folder, place.Part, id);
}

void TFakeFileSystem::SetModified(const std::string& name, std::int64_t modified) {
  const TPlace place = Resolve(name);
  if (place.Node == 0) return;
  // The disk time is set too, so a crash keeps the time given here.
  nodes_.at(place.Node).Modified = nodes_.at(place.Node).DiskModified = modified;
}

TFile TFakeFileSystem::OpenOutside(const std::string& name) {
  const TPlace place = Resolve(name);
  // Opens as another program would: not counted, not logged, and no fault or crash applies; only
  // regular files open, anything else gives kNoFile.
  if (place.Node == 0 || nodes_.at(place.Node).Kind != TKind::Regular) return kNoFile;
  const TFile file = nextFile_++;
  TOpen& open = open_[file];
  open.Node = place.Node;
  open.Index = IndexOf(place);
  // Not sharing deletion, so where profiles act through the open file this open pins the node
  // against renames and removals (see Pinned).
  open.SharesDelete = false;
  return file;
}

void TFakeFileSystem::CloseOutside(TFile file) {
  // Unlike Close, queued appends are not applied here; Collect then frees the node if this open
  // was the last thing keeping it.
  open_.erase(file);
  Collect();
}

void TFakeFileSystem::SyncEverything(int device) {
  // (A folder gone since a rename between two folders has nothing left to write.)
  const auto onDevice = [this, device](TNodeId node) {
    return device < 0 || nodes_.count(node) == 0 || nodes_.at(node).Device == device;
  };
  for (auto& [id, node] : nodes_) {
    if (!onDevice(id)) continue;
    node.DiskBytes = node.Bytes;
    node.DiskModified = node.Modified;
    node.DiskMode = node.Mode;
    node.DiskHidden = node.Hidden;
    node.DiskChildren = node.Children;
  }
  // Every folder's names on the device are now on the disk, so no cross-folder pair or rename in
  // flight is left to settle there.
  std::erase_if(pairedFolders_, [&](const auto& pair) { return onDevice(pair.first) || onDevice(pair.second); });
  std::erase_if(renamesInFlight_, [&](const TRenameInFlight& rename) { return onDevice(rename.From); });
}

std::vector<TFakeFileSystem::TFound> TFakeFileSystem::Everything() const {
  std::vector<TFound> found;
  // Depth first through cache names only; folders are walked but not listed, and a hidden name of
  // an open file is listed like any other.
  const std::function<void(TNodeId, const std::string&)> walk = [&](TNodeId folder, const std::string& path) {
    for (const auto& [part, id] : nodes_.at(folder).Children) {
      const TNode& node = nodes_.at(id);
      const std::string name = path + "/" + part;
      if (node.Kind == TKind::Directory) {
        walk(id, name);
        continue;
      }
      const TProfile& profile = ProfileOf(node.Device);
      // Devices are reported one above their index, as Fill does; mode and owner are as a caller
      // of Look would see them.
      found.push_back({name, static_cast<std::uint64_t>(node.Device) + 1, id, node.Kind, node.Bytes,
                       profile.KeepsModes ? node.Mode : profile.FixedMode,
                       profile.KeepsModes ? node.RunnersOwn : true, node.Hidden});
    }
  };
  walk(roots_[0], "/a");
  walk(roots_[1], "/b");
  return found;
}

std::optional<TFakeFileSystem::TFound> TFakeFileSystem::Find(const std::string& name) const {
  const TPlace place = Resolve(name);
  // The root, or a name that leads nowhere, gives nothing.
  if (place.Node == 0 || place.Folder == 0) return std::nullopt;
  // Built from the stored spelling (Key), not the one asked for, so on a folding device "/a/FILE"
  // finds the entry stored as "/a/file".
  const std::string stored = FolderName(place.Folder) + "/" + place.Key;
  for (const TFound& found : Everything()) {
    if (found.Name == stored) return found;
  }
  return std::nullopt;
}

std::optional<std::string> TFakeFileSystem::BytesAt(const std::string& name) const {
  const TPlace place = Resolve(name);
  // A link gives its target as bytes; only folders give nothing.
  if (place.Node == 0 || nodes_.at(place.Node).Kind == TKind::Directory) return std::nullopt;
  return nodes_.at(place.Node).Bytes;
}

// Clears the per-run counters, scripts and logs; the trees, open files, leases and FreshState
// stay, so one run's files are where the next run starts.
void TFakeFileSystem::NextRun() {
  calls_ = 0;
  deadCalls_ = 0;
  crashed_ = false;
  ranAway_ = false;
  Faults.clear();
  Acts.clear();
  CrashBefore = 0;
  Log.clear();
  CallNames.clear();
  CallDevices.clear();
  Replaced.clear();
}

// ---- Names --------------------------------------------------------------------

TFakeFileSystem::TPlace TFakeFileSystem::Resolve(const std::string& name) const {
  TPlace place;
  std::vector<std::string> parts = PartsOf(name);
  if (!name.empty() && IsSeparator(name[0])) {
    // An absolute name must begin with "a" or "b", choosing device 0 or 1; anything else returns
    // the place untouched, which callers read as leading nowhere.
    if (parts.empty() || (parts[0] != "a" && parts[0] != "b")) return place;
    place.Device = parts[0] == "a" ? 0 : 1;
    parts.erase(parts.begin());
  } else {
    // A relative name is taken as being on device 0.
    place.Device = 0;
  }
  TNodeId folder = roots_[place.Device];
  // The bare device name gives its root as Node without setting Folder, so callers that need a
  // parent folder refuse the root.
  if (parts.empty()) {
    place.Node = folder;
    return place;
  }
  const bool folds = Folds(place.Device);
  const bool beyondAscii = ProfileOf(place.Device).FoldsBeyondAscii;
  // Returns the first stored name matching under the device's folding; Key receives that stored
  // spelling, which can differ from the one asked for.
  const auto child = [&](TNodeId in, const std::string& part, std::string* key) -> TNodeId {
    for (const auto& [stored, id] : nodes_.at(in).Children) {
      if (SameName(stored, part, folds, beyondAscii)) {
        if (key != nullptr) *key = stored;
        return id;
      }
    }
    return 0;
  };
  // Every part but the last must name a folder; a missing or non-folder step returns before Folder
  // is set.
  for (std::size_t at = 0; at + 1 < parts.size(); ++at) {
    folder = child(folder, parts[at], nullptr);
    if (folder == 0 || nodes_.at(folder).Kind != TKind::Directory) return place;
  }
  // Part keeps the spelling asked for (used for new names and spellings_), Key the stored one
  // (used to erase entries); Node is 0 for a free name, e.g. "/a/d/New" with "d" present and no
  // "new" gives Folder = d, Part = "New", Node = 0.
  place.Folder = folder;
  place.Part = parts.back();
  place.Node = child(folder, place.Part, &place.Key);
  return place;
}

TFakeFileSystem::TNodeId TFakeFileSystem::ResolveFolder(const std::string& folder) const {
  const TPlace place = Resolve(folder);
  return place.Node != 0 && nodes_.at(place.Node).Kind == TKind::Directory ? place.Node : 0;
}

std::string TFakeFileSystem::NameOf(TNodeId wanted) const {
  // Searches all of device A, then B, depth first, so the cost grows with the trees; a node with
  // several names gets whichever is met first, and an unnamed node gives "".
  const std::function<std::string(TNodeId, const std::string&)> walk = [&](TNodeId folder,
                                                                            const std::string& path) {
    for (const auto& [part, id] : nodes_.at(folder).Children) {
      if (id == wanted) return path + "/" + part;
      if (nodes_.at(id).Kind == TKind::Directory) {
        std::string found = walk(id, path + "/" + part);
        if (!found.empty()) return found;
      }
    }
    return std::string();
  };
  const std::string onA = walk(roots_[0], "/a");
  return onA.empty() ? walk(roots_[1], "/b") : onA;
}

std::string TFakeFileSystem::FolderName(TNodeId folder) const {
  // The roots need their own case because they sit in no folder, where NameOf looks.
  if (folder == roots_[0]) return "/a";
  if (folder == roots_[1]) return "/b";
  return NameOf(folder);
}

// Counts every cache entry naming the node across all folders, hidden names included; an unnamed
// file, open or not, counts 0, which NameUnnamed requires.
std::uint32_t TFakeFileSystem::LinksOf(TNodeId wanted) const {
  std::uint32_t links = 0;
  for (const auto& [id, node] : nodes_) {
    for (const auto& [part, child] : node.Children) links += child == wanted ? 1u : 0u;
  }
  return links;
}

bool TFakeFileSystem::NameAllowed(int device, const std::string& part) const {
  const TProfile& profile = ProfileOf(device);
  // An empty part, or one longer than the profile's LongestName, is refused on every profile.
  if (part.empty() || part.size() > profile.LongestName) return false;
  if (!profile.FatNames) return true;
  for (const char c : part) {
    // Where FAT's rules hold, control characters and each listed character are refused, so "a:b"
    // fails.
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("\"*/:<>?\\|", c) != nullptr) return false;
  }
  // A trailing dot or space is refused too: "name." and "name " fail while ".name" passes.
  return part.back() != '.' && part.back() != ' ';
}

void TFakeFileSystem::Fill(TNodeId id, TEntry& entry) const {
  const TNode& node = nodes_.at(id);
  const TProfile& profile = ProfileOf(node.Device);
  // The device index plus one, so "/a" reports 1 and "/b" reports 2.
  entry.Device = static_cast<std::uint64_t>(node.Device) + 1;
  // The node's own number; Look and LookAt may replace it with a spelling's or an open's number.
  entry.Index = NodeIndex(id);
  entry.Kind = node.Kind;
  entry.Size = node.Kind == TKind::Directory ? 0 : static_cast<std::int64_t>(node.Bytes.size());
  entry.Modified = node.Modified;
  entry.Changed = node.Changed;
  entry.Links = LinksOf(id);
  // Where the hidden name of a removed open file is not counted as a link, one is taken off, so a
  // file whose only name is hidden shows 0 links.
  if (!profile.HiddenNameIsALink && hiddenUntilClosed_.count(id) != 0 && entry.Links > 0) --entry.Links;
  // Profiles that keep no modes show FixedMode and the runner as owner for every file.
  entry.Mode = profile.KeepsModes ? node.Mode : profile.FixedMode;
  entry.RunnersOwn = profile.KeepsModes ? node.RunnersOwn : true;
}

std::uint64_t TFakeFileSystem::NodeIndex(TNodeId node) const {
  // Far beyond any node's number: each mount's numbers apart from the
  // others'.
  constexpr int kMountShift = 40;
  // Example: after one remount of its device that keeps no identity, node 7's number grows by 1 <<
  // 40, so the same file reads as a different one.
  return node + (mounts_[static_cast<std::size_t>(nodes_.at(node).Device)] << kMountShift);
}

std::uint64_t TFakeFileSystem::IndexOf(const TPlace& place) const {
  // Only profiles numbering by name, and only places inside a folder, get a spelling's number;
  // every other place gets its node's.
  if (!PerName(place.Device) || place.Folder == 0) return NodeIndex(place.Node);
  // Keyed by folder and the spelling asked for, so "/x/File" and "/x/FILE" get numbers of their
  // own though they reach one node.
  auto& spelling = spellings_[{place.Folder, place.Part}];
  // A spelling keeps its number while it leads to the same node; once it leads elsewhere it is
  // numbered afresh from nextSpelling_.
  if (spelling.first != place.Node) spelling = {place.Node, nextSpelling_++};
  return spelling.second;
}

// Only the change time moves, for names, modes and marks; the modification time stays.
void TFakeFileSystem::Touch(TNodeId id) { nodes_.at(id).Changed = ++clock_; }

// Bytes and both times change together, in the cache only.
void TFakeFileSystem::Write(TNodeId id, const std::string& bytes) {
  TNode& node = nodes_.at(id);
  node.Bytes = bytes;
  node.Modified = node.Changed = ++clock_;
}

bool TFakeFileSystem::Pinned(TNodeId node, const TOpen* except) const {
  // Opens block renames and removals only where profiles act through the open file; there any open
  // of the node not sharing deletion pins it, except the one passed as `except`.
  if (!ProfileOf(nodes_.at(node).Device).ThroughOpenFile) return false;
  return std::any_of(open_.begin(), open_.end(), [&](const auto& entry) {
    return &entry.second != except && entry.second.Node == node && !entry.second.SharesDelete;
  });
}

bool TFakeFileSystem::OpenForWritingRefused(TNodeId node) const {
  // On those profiles any open at all, sharing or not, keeps another writer out.
  if (!ProfileOf(nodes_.at(node).Device).ThroughOpenFile) return false;
  return std::any_of(open_.begin(), open_.end(), [&](const auto& entry) { return entry.second.Node == node; });
}

void TFakeFileSystem::Name(TNodeId folder, const std::string& part, TNodeId node) {
  // Overwrites any entry under that exact spelling, so callers check the name is free first; the
  // node's change time moves because its link count did.
  nodes_.at(folder).Children[part] = node;
  Touch(node);
}

void TFakeFileSystem::Unname(const TPlace& place) {
  // The entry goes by its stored spelling and the spelling record by the one asked for, so both
  // must be as Resolve gave them.
  nodes_.at(place.Folder).Children.erase(place.Key);
  spellings_.erase({place.Folder, place.Part});
  Touch(place.Node);
}

void TFakeFileSystem::MoveName(const TPlace& from, const TPlace& to) {
  TChildren& target = nodes_.at(to.Folder).Children;
  // The replaced entry goes first, then the old name, and the new entry is stored under the
  // spelling asked for; renaming "a" to "A" in one folding folder erases "a" twice harmlessly and
  // leaves "A".
  if (to.Node != 0) target.erase(to.Key);
  nodes_.at(from.Folder).Children.erase(from.Key);
  target[to.Part] = from.Node;
  if (PerName(from.Device)) {
    // The file keeps the Index of the spelling it was renamed under.
    const std::uint64_t index = IndexOf(from);
    spellings_.erase({from.Folder, from.Part});
    spellings_[{to.Folder, to.Part}] = {from.Node, index};
  }
  Touch(from.Node);
  // Stored as an ordered pair, so renames each way between two folders record one pair; SyncFolder
  // then writes both folders together.
  if (from.Folder != to.Folder) pairedFolders_.insert(std::minmax(from.Folder, to.Folder));
  // Recorded for Crash, which on profiles renaming in pieces may keep the old name's removal on
  // the disk without the new name.
  if (ProfileOf(from.Device).RenameInPieces) renamesInFlight_.push_back({from.Folder, from.Key, from.Node, to.Folder});
}

void TFakeFileSystem::ApplyWaitingWrites(TNodeId node) {
  // While any open of the node still holds its lease, the appends keep waiting.
  const bool held = std::any_of(open_.begin(), open_.end(),
                                [&](const auto& entry) { return entry.second.Node == node && entry.second.Held; });
  if (held) return;
  // Applied in the order they were queued, each as its own write.
  for (auto waiting = waitingWrites_.begin(); waiting != waitingWrites_.end();) {
    if (waiting->first == node) {
      Write(node, nodes_.at(node).Bytes + waiting->second);
      waiting = waitingWrites_.erase(waiting);
    } else {
      ++waiting;
    }
  }
}

// Keeps what has a name in the cache or on the disk, is open, or is
// written to by another program; the rest is gone.
void TFakeFileSystem::Collect() {
  std::set<TNodeId> kept;
  // Reached from both roots and from every open, waiting and written node; cache and disk names
  // are both followed, so a file named only on the disk lives on for a crash to bring back.
  std::vector<TNodeId> toWalk = {roots_[0], roots_[1]};
  for (const auto& [file, open] : open_) toWalk.push_back(open.Node);
  for (const auto& [node, bytes] : waitingWrites_) toWalk.push_back(node);
  for (const TNodeId node : otherWriters_) toWalk.push_back(node);
  while (!toWalk.empty()) {
    const TNodeId id = toWalk.back();
    toWalk.pop_back();
    if (!kept.insert(id).second) continue;
    const TNode& node = nodes_.at(id);
    for (const auto& [part, child] : node.Children) toWalk.push_back(child);
    for (const auto& [part, child] : node.DiskChildren) toWalk.push_back(child);
  }
  for (auto node = nodes_.begin(); node != nodes_.end();) {
    // Anything unreached is erased from the map; its id is never reused.
    node = kept.count(node->first) != 0 ? std::next(node) : nodes_.erase(node);
  }
}

int TFakeFileSystem::DeviceOf(const std::string& name) const { return Resolve(name).Device; }

int TFakeFileSystem::DeviceOf(TFile file) const {
  const auto found = open_.find(file);
  // -1 for a file not open, which Enter logs as the call's device.
  return found == open_.end() ? -1 : nodes_.at(found->second.Node).Device;
}

TFakeFileSystem::TOpen* TFakeFileSystem::OpenFile(TFile file) {
  const auto found = open_.find(file);
  return found == open_.end() ? nullptr : &found->second;
}

// ---- Counting, scripting, the crash ------------------------------------------

bool TFakeFileSystem::Enter(const char* call, int device, const std::string& detail) {
  // Cleared on every call so a fault armed for an earlier call never carries over to this one.
  fault_ = nullptr;
  // While an act runs, its calls pass straight through: not counted, logged, faulted or crashed.
  if (acting_) return true;  // another program's own use of the seam: not counted
  if (crashed_) {
    if (++deadCalls_ > 100000) std::abort();  // a move that never ends
    return false;
  }
  ++calls_;
  CallNames.emplace_back(call);
  CallDevices.push_back(device);
  // Each log line begins with the call's number, the number that Acts, Faults and CrashBefore are
  // keyed by.
  Log.push_back(std::to_string(calls_) + " " + call + (detail.empty() ? "" : " " + detail));
  if (AlsoLog != nullptr) AlsoLog->push_back(call + (detail.empty() ? "" : " " + detail));
  // line_ marks this call's log line so later steps can append the outcome to it.
  line_ = Log.size() - 1;
  // Past CallLimit the run counts as run away and as crashed, without any rollback, so every later
  // call fails too.
  if (calls_ > CallLimit) {
    ranAway_ = crashed_ = true;
    Log.back() += ": too many calls";
    return false;
  }
  // An act scripted for this number runs before the call does its work, as another program moving
  // just then.
  if (const auto act = Acts.find(calls_); act != Acts.end()) {
    acting_ = true;
    act->second(*this);
    acting_ = false;
  }
  // A crash scripted for this number comes before the call's work: state rolls back to the disk
  // and the call fails.
  if (CrashBefore == calls_) {
    Crash(CrashKeepsOnA, CrashKeepsOnB);
    crashed_ = true;
    Log[line_] += ": the crash came first";
    return false;
  }
  // A fault scripted for this number is armed here for Refused and Finish to apply.
  if (const auto fault = Faults.find(calls_); fault != Faults.end()) fault_ = &fault->second;
  return true;
}

// True only for a fault that strikes before the work; one striking after lets the work happen.
bool TFakeFileSystem::Refused() const { return fault_ != nullptr && !fault_->AfterTheWork; }

TOutcome TFakeFileSystem::Answer(TOutcome outcome) {
  // Calls made by an act leave the log alone.
  if (!acting_ && line_ < Log.size()) Log[line_] += std::string(": ") + OutcomeName(outcome);
  return outcome;
}

TOutcome TFakeFileSystem::Finish(TOutcome outcome) {
  // A fault after the work turns a success into the fault's outcome once the change is made, as a
  // lost reply would; "(done)" in the log marks that the work happened, and failures pass through
  // unchanged.
  if (fault_ != nullptr && fault_->AfterTheWork && outcome == TOutcome::Done) {
    if (!acting_) Log[line_] += " (done)";
    return Answer(fault_->Outcome);
  }
  return Answer(outcome);
}

void TFakeFileSystem::Crash(TNamesKept onA, TNamesKept onB) {
  // Each rename in flight on a device that keeps RenamesHalfway: its old
  // entry's removal reached the disk, its new entry did not.
  namesLostHalfway_.clear();
  for (const TRenameInFlight& rename : renamesInFlight_) {
    TNode& folder = nodes_.at(rename.From);
    if ((folder.Device == 0 ? onA : onB) != TNamesKept::RenamesHalfway) continue;
    const auto onDisk = folder.DiskChildren.find(rename.Key);
    // Only where the old name already reached the disk and still names the same node; that name is
    // recorded in namesLostHalfway_ and taken off the disk, so after the crash the file has
    // neither name.
    if (onDisk == folder.DiskChildren.end() || onDisk->second != rename.Node) continue;
    namesLostHalfway_.push_back(FolderName(rename.From) + "/" + rename.Key);
    folder.DiskChildren.erase(onDisk);
  }
  renamesInFlight_.clear();
  for (auto& [id, node] : nodes_) {
    const bool namesKept = (node.Device == 0 ? onA : onB) == TNamesKept::All;
    // Where a device keeps no names beyond the disk, each folder's cache names become its disk
    // names; where it keeps all, the cache names stay.
    if (node.Kind == TKind::Directory && !namesKept) node.Children = node.DiskChildren;
    // A hidden name of an open file is the file system's own, made and
    // removed at will: it is left only where a sync of its folder wrote it.
    if (node.Kind == TKind::Directory && namesKept) {
      const TChildren& onDisk = node.DiskChildren;
      std::erase_if(node.Children, [&onDisk](const auto& child) {
        return child.first.rfind(".fuse_hidden", 0) == 0 && onDisk.count(child.first) == 0;
      });
    }
    // Bytes, times and modes always fall back to what was last synced.
    node.Bytes = node.DiskBytes;
    node.Modified = node.DiskModified;
    node.Mode = node.DiskMode;
    // The hidden mark travels with the names (see SyncFolder).
    if (!namesKept || !ProfileOf(node.Device).HiddenMark) node.Hidden = node.DiskHidden;
  }
  // Every program's opens, leases, queued writes and deferred removals go with the power.
  open_.clear();
  waitingWrites_.clear();
  otherWriters_.clear();  // the power is cut under every program
  removeOnLastClose_.clear();
  hiddenUntilClosed_.clear();
  pairedFolders_.clear();
  // What survives becomes the disk state too, so a second crash with no changes between changes
  // nothing; Collect then frees what lost every name.
  for (auto& [id, node] : nodes_) node.DiskChildren = node.Children;
  Collect();
}

bool TFakeFileSystem::Remount(int device) {
  const auto onDevice = [this, device](TNodeId node) { return nodes_.at(node).Device == device; };
  // Refused while any file on the device is open or written by another program, as a busy unmount
  // is.
  if (std::any_of(open_.begin(), open_.end(), [&](const auto& entry) { return onDevice(entry.second.Node); }) ||
      std::any_of(otherWriters_.begin(), otherWriters_.end(), onDevice)) {
    return false;
  }
  SyncEverything(device);  // the unmount writes what the cache held
  // Where identity outlives a remount, the sync alone is the remount.
  if (ProfileOf(device).IdentityKeptAcrossRemount) return true;
  // Numbered afresh: each node, and where identity is per name, each
  // spelling as it is next looked at.
  ++mounts_[static_cast<std::size_t>(device)];
  // Spellings on the device, or in folders gone since, are forgotten so IndexOf numbers each
  // afresh when it is next looked at.
  std::erase_if(spellings_, [&](const auto& spelling) {
    return nodes_.count(spelling.first.first) == 0 || onDevice(spelling.first.first);
  });
  return true;
}

// ---- Other programs -----------------------------------------------------------

bool TFakeFileSystem::BreakLeases(TNodeId node) {
  bool held = false;
  for (auto& [file, open] : open_) {
    // Marks every held open of the node as broken and tells whether there was one; the holder
    // learns of it through StillHeld.
    if (open.Node == node && open.Held) open.Broken = held = true;
  }
  return held;
}

bool TFakeFileSystem::OtherWriterHas(TNodeId node) const {
  return std::find(otherWriters_.begin(), otherWriters_.end(), node) != otherWriters_.end();
}

bool TFakeFileSystem::OtherMakes(const std::string& name, const std::string& bytes, std::uint32_t mode) {
  const TPlace place = Resolve(name);
  // Unlike MakeFile, fails and says so on a taken name or one the device refuses.
  if (place.Folder == 0 || place.Node != 0 || !NameAllowed(place.Device, place.Part)) return false;
  const TNodeId id = NewNode(place.Device, TKind::Regular);
  TNode& node = nodes_.at(id);
  // Written straight to the disk, name and bytes alike, so a crash keeps what the other program
  // made.
  node.Bytes = node.DiskBytes = bytes;
  node.Mode = node.DiskMode = mode;
  Name(place.Folder, place.Part, id);
  nodes_.at(place.Folder).DiskChildren[place.Part] = id;
  return true;
}

bool TFakeFileSystem::OtherRenames(const std::string& from, const std::string& to) {
  const TPlace source = Resolve(from);
  const TPlace target = Resolve(to);
  // Only within one device; renaming a file onto itself, by any name of it, succeeds at once
  // without change.
  if (source.Node == 0 || target.Folder == 0 || source.Device != target.Device) return false;
  if (source.Node == target.Node) return true;
  // Follows the seam's rules: pinned files, folder targets and refused names fail.
  if (Pinned(source.Node) || (target.Node != 0 && Pinned(target.Node))) return false;
  if (target.Node != 0 && nodes_.at(target.Node).Kind == TKind::Directory) return false;
  if (!NameAllowed(target.Device, target.Part)) return false;
  MoveName(source, target);
  Collect();
  return true;
}

// Removes as the seam's Remove does, but uncounted; a removal turned into a hidden name also
// counts as done.
bool TFakeFileSystem::OtherRemoves(const std::string& name) { return RemoveWork(name) == TOutcome::Done; }

bool TFakeFileSystem::OtherAppends(const std::string& name, const std::string& bytes) {
  const TPlace place = Resolve(name);
  if (place.Node == 0 || nodes_.at(place.Node).Kind != TKind::Regular) return false;
  // Where opens keep writers out, the append fails outright.
  if (OpenForWritingRefused(place.Node)) return false;
  // Where a lease was held it is broken and the bytes wait until the holder releases or closes;
  // otherwise they land at once.
  if (BreakLeases(place.Node)) {
    waitingWrites_.emplace_back(place.Node, bytes);
  } else {
    Write(place.Node, nodes_.at(place.Node).Bytes + bytes);
  }
  return true;
}

// Answers in words for the contract scripts: "missing", "refused", "would wait" (a lease was
// broken, nothing written) or "opened" (the bytes appended).
std::string TFakeFileSystem::OtherWritesWithoutWaiting(const std::string& name, const std::string& bytes) {
  const TPlace place = Resolve(name);
  if (place.Node == 0 || nodes_.at(place.Node).Kind != TKind::Regular) return "missing";
  if (OpenForWritingRefused(place.Node)) return "refused";
  if (BreakLeases(place.Node)) return "would wait";
  Write(place.Node, nodes_.at(place.Node).Bytes + bytes);
  return "opened";
}

bool TFakeFileSystem::OtherOpensForWriting(const std::string& name) {
  const TPlace place = Resolve(name);
  if (place.Node == 0 || nodes_.at(place.Node).Kind != TKind::Regular) return false;
  if (OpenForWritingRefused(place.Node)) return false;
  // The writer breaks any lease but waits for nothing, so the result is not needed.
  static_cast<void>(BreakLeases(place.Node));
  // Listed once per opening; while listed, the node is kept by Collect, Hold refuses it a lease,
  // and Remount refuses its device.
  otherWriters_.push_back(place.Node);
  return true;
}

void TFakeFileSystem::OtherWritersAppendAndClose(const std::string& bytes) {
  // Each listed node gets the bytes, skipping any freed already; a node opened twice gets them
  // twice, and the scene passes "" to close without writing.
  for (const TNodeId node : otherWriters_) {
    if (nodes_.count(node) != 0) Write(node, nodes_.at(node).Bytes + bytes);
  }
  otherWriters_.clear();
  Collect();
}

// ---- The seam: names ------------------------------------------------------------

std::size_t TFakeFileSystem::FolderPartLength(const std::string& name) {
  // Counted and logged like any seam call, but no fault or crash changes its answer.
  Enter("FolderPartLength", DeviceOf(name), name);
  // The length up to and with the last separator: 5 for "/a/b/c", 0 for "name".
  for (std::size_t at = name.size(); at > 0; --at) {
    if (IsSeparator(name[at - 1])) return at;
  }
  return 0;
}

TOutcome TFakeFileSystem::Look(const std::string& name, TEntry& entry) {
  if (!Enter("Look", DeviceOf(name), name)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  const TPlace place = Resolve(name);
  // Where identity goes by name, a spelling that found a node before keeps finding it while the
  // node lives, even after that name was renamed away.
  if (place.Node == 0 && PerName(place.Device) && place.Folder != 0) {
    // What this spelling found before, renamed away or removed under
    // another one since, is found still.
    const auto lingering = spellings_.find({place.Folder, place.Part});
    if (lingering != spellings_.end() && nodes_.count(lingering->second.first) != 0) {
      Fill(lingering->second.first, entry);
      entry.Index = lingering->second.second;
      return Answer(TOutcome::Done);
    }
  }
  if (place.Node == 0) return Answer(TOutcome::Missing);
  Fill(place.Node, entry);
  // The spelling's number on profiles numbering by name, the node's elsewhere.
  entry.Index = IndexOf(place);
  return Answer(TOutcome::Done);
}

bool TFakeFileSystem::FindEntry(const char* name, TFoundEntry& found) {
  // Any outcome but Done gives false, so a missing name and a failure look the same to the caller.
  if (Look(name, found.Entry) != TOutcome::Done) return false;
  found.IsDirectory = found.Entry.Kind == TEntry::TKind::Directory;
  found.LastWrite = found.Entry.Modified;
  found.Looked = true;
  return true;
}

TOutcome TFakeFileSystem::RenameNoReplaceWork(const std::string& from, const std::string& to) {
  const TPlace source = Resolve(from);
  const TPlace target = Resolve(to);
  // Checks run in order: folders, device, source, taken target, then support; so a taken name
  // reads Exists even where this rename is unsupported.
  if (source.Folder == 0 || target.Folder == 0) return TOutcome::Missing;
  if (source.Device != target.Device) return TOutcome::OtherDevice;
  if (source.Node == 0) return TOutcome::Missing;
  // Windows renames a file into another case of its own name, which is
  // the file itself.
  const bool caseOnly = target.Node == source.Node && ProfileOf(source.Device).Win32;
  // Outside Windows a target that is the file itself under another case still counts as taken.
  if (target.Node != 0 && !caseOnly) return TOutcome::Exists;
  if (!ProfileOf(source.Device).RenameNoReplace) return TOutcome::Unsupported;
  // A pinned source or a refused name fails; nothing can lose its last name here, so no Collect
  // follows.
  if (Pinned(source.Node) || !NameAllowed(target.Device, target.Part)) return TOutcome::Failed;
  MoveName(source, target);
  return TOutcome::Done;
}

TOutcome TFakeFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (!Enter("RenameNoReplace", DeviceOf(from), from + " -> " + to)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  return Finish(RenameNoReplaceWork(from, to));
}

TOutcome TFakeFileSystem::Link(const std::string& from, const std::string& to) {
  if (!Enter("Link", DeviceOf(from), from + " -> " + to)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  // Windows volumes make no hard links through this call.
  if (Win32At(DeviceOf(from))) return Answer(TOutcome::Unsupported);
  const TPlace source = Resolve(from);
  const TPlace target = Resolve(to);
  if (source.Folder == 0 || target.Folder == 0) return Answer(TOutcome::Missing);
  if (source.Device != target.Device) return Answer(TOutcome::OtherDevice);
  if (source.Node == 0) return Answer(TOutcome::Missing);
  if (target.Node != 0) return Answer(TOutcome::Exists);
  const TProfile& profile = ProfileOf(source.Device);
  if (profile.Links == TProfile::TLinks::None) return Answer(TOutcome::Unsupported);
  const TNode& node = nodes_.at(source.Node);
  // OwnOnly refuses another user's file; folders and refused names fail on every profile.
  if ((profile.Links == TProfile::TLinks::OwnOnly && !node.RunnersOwn) || node.Kind == TKind::Directory ||
      !NameAllowed(target.Device, target.Part)) {
    return Answer(TOutcome::Failed);
  }
  // The new name goes to the cache only, and the file's change time moves.
  Name(target.Folder, target.Part, source.Node);
  return Finish(TOutcome::Done);
}

TOutcome TFakeFileSystem::Rename(const std::string& from, const std::string& to) {
  if (!Enter("Rename", DeviceOf(from), from + " -> " + to)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  // A rename that may replace is refused outright on Windows volumes.
  if (Win32At(DeviceOf(from))) return Answer(TOutcome::Failed);
  const TPlace source = Resolve(from);
  const TPlace target = Resolve(to);
  if (source.Folder == 0 || target.Folder == 0) return Answer(TOutcome::Missing);
  if (source.Device != target.Device) return Answer(TOutcome::OtherDevice);
  if (source.Node == 0) return Answer(TOutcome::Missing);
  // A name that leads to the file itself (another link of it, or its own
  // name in another case where case folds): nothing is done. Where each
  // spelling is a file of its own to the system, another spelling is handed
  // to the file system, which gives the file the new case.
  const bool ownName = source.Node == target.Node;
  // Example: where numbering goes by name, "/a/x/File" to "/a/x/FILE" moves the entry to the new
  // spelling, while "File" to "File" does nothing.
  if (ownName && (!PerName(source.Device) || (source.Folder == target.Folder && source.Part == target.Part))) {
    return Finish(TOutcome::Done);
  }
  // A pinned source or target, a folder target or a refused name fails without change.
  if (Pinned(source.Node) || (target.Node != 0 && Pinned(target.Node)) ||
      (target.Node != 0 && nodes_.at(target.Node).Kind == TKind::Directory) ||
      !NameAllowed(target.Device, target.Part)) {
    return Answer(TOutcome::Failed);
  }
  // A replaced entry is recorded in Replaced and noted in the log, so scripts can tell a replacing
  // rename from a plain one.
  if (target.Node != 0 && !ownName) {
    Replaced.push_back(to);
    Log[line_] += " (replaces an entry)";
  }
  MoveName(source, target);
  // The replaced node is freed unless still open, named on the disk or written to.
  Collect();
  return Finish(TOutcome::Done);
}

TOutcome TFakeFileSystem::RemoveWork(const std::string& name) {
  const TPlace place = Resolve(name);
  if (place.Node == 0) return TOutcome::Missing;
  // Folders are never removed here, and pinned files fail.
  if (nodes_.at(place.Node).Kind == TKind::Directory || Pinned(place.Node)) return TOutcome::Failed;
  const bool open =
      std::any_of(open_.begin(), open_.end(), [&](const auto& entry) { return entry.second.Node == place.Node; });
  if (open && ProfileOf(place.Device).HiddenWhileOpen) {
    // The name becomes a hidden one in its folder until the last close.
    TPlace hidden = place;
    // Numbered from a counter that only rises, so each hidden name is new; the file lives on under
    // it, counted by LinksOf, until its last close.
    hidden.Part = hidden.Key = ".fuse_hidden" + std::to_string(++hiddenNames_);
    hidden.Node = 0;
    MoveName(place, hidden);
    hiddenUntilClosed_.insert(place.Node);
    return TOutcome::Done;
  }
  // Otherwise the name goes, and Collect frees the file unless something else still reaches it.
  Unname(place);
  Collect();
  return TOutcome::Done;
}

TOutcome TFakeFileSystem::Remove(const std::string& name) {
  if (!Enter("Remove", DeviceOf(name), name)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  return Finish(RemoveWork(name));
}

TOutcome TFakeFileSystem::List(const std::string& folder, const std::string& prefix,
                               std::vector<std::string>& names) {
  if (!Enter("List", DeviceOf(folder), folder + " " + prefix)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  names.clear();
  const TNodeId id = ResolveFolder(folder);
  if (id == 0) return Answer(TOutcome::Missing);
  // Matching is exact against the stored spellings, even on folding devices; an empty prefix lists
  // every name.
  for (const auto& [part, child] : nodes_.at(id).Children) {
    if (part.compare(0, prefix.size(), prefix) == 0) names.push_back(part);
  }
  return Answer(TOutcome::Done);
}

TOutcome TFakeFileSystem::SyncFolder(const std::string& folder) {
  if (!Enter("SyncFolder", DeviceOf(folder), folder)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  const TNodeId id = ResolveFolder(folder);
  // A missing folder counts as synced on Windows volumes and fails elsewhere.
  if (id == 0) return Answer(Win32At(DeviceOf(folder)) ? TOutcome::Done : TOutcome::Failed);
  // A rename between two folders is one change of both: both reach the
  // disk together.
  std::set<TNodeId> folders = {id};
  // Grows to a fixed point: with pairs (A, B) and (B, C), syncing A syncs B and C too, and each
  // pair used is dropped.
  for (bool grew = true; grew;) {
    grew = false;
    for (auto pair = pairedFolders_.begin(); pair != pairedFolders_.end();) {
      if (folders.count(pair->first) != 0 || folders.count(pair->second) != 0) {
        grew = folders.insert(pair->first).second || grew;
        grew = folders.insert(pair->second).second || grew;
        pair = pairedFolders_.erase(pair);
      } else {
        ++pair;
      }
    }
  }
  // Renames touching any of these folders are now wholly on the disk, so Crash no longer splits
  // them.
  std::erase_if(renamesInFlight_, [&folders](const TRenameInFlight& rename) {
    return folders.count(rename.From) != 0 || folders.count(rename.To) != 0;
  });
  for (const TNodeId each : folders) {
    TNode& synced = nodes_.at(each);
    // Only names reach the disk here; the files' bytes, times and modes need Sync.
    synced.DiskChildren = synced.Children;
    // The hidden mark is kept with the entry (FAT's folder entry, NTFS's
    // record written before the name): it reaches the disk with the names.
    if (ProfileOf(synced.Device).HiddenMark) {
      for (const auto& [part, child] : synced.Children) nodes_.at(child).DiskHidden = nodes_.at(child).Hidden;
    }
  }
  Collect();
  return Finish(TOutcome::Done);
}

TOutcome TFakeFileSystem::FactsOf(const std::string& folder, TFolderFacts& facts) {
  if (!Enter("FactsOf", DeviceOf(folder), folder)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  const TNodeId id = ResolveFolder(folder);
  if (id == 0) return Answer(TOutcome::Failed);
  const TProfile& profile = ProfileOf(nodes_.at(id).Device);
  facts.FatNames = profile.FatNames;
  // Where FAT's rules hold, the Linux adapter tells no longest name; the
  // Windows adapter tells its volume's.
  facts.LongestName = profile.FatNames && !profile.Win32 ? 0 : profile.LongestName;
  facts.KeepsHoles = profile.KeepsHoles;
  facts.HiddenMark = profile.HiddenMark;
  facts.RenamesInPieces = profile.RenameInPieces;
  facts.RemovesOnClose = profile.RemovesOnClose;
  return Answer(TOutcome::Done);
}

std::int64_t TFakeFileSystem::FreeBytes(const std::string& folder) {
  if (!Enter("FreeBytes", DeviceOf(folder), folder)) return -1;
  // Any fault, before or after the work, reports no free bytes; a crash or an unknown folder
  // reports -1.
  if (fault_ != nullptr) return 0;
  const TNodeId id = ResolveFolder(folder);
  return id == 0 ? -1 : ProfileOf(nodes_.at(id).Device).FreeBytes;
}

void TFakeFileSystem::FreshBytes(unsigned char* bytes, std::size_t count) {
  // Counted and logged but never refused or faulted; the bytes follow from FreshState alone, which
  // NextRun leaves as it is.
  Enter("FreshBytes", -1, std::to_string(count));
  for (std::size_t at = 0; at < count; ++at) {
    // Each byte comes from advancing the state by a fixed step and mixing it by shifts and
    // multiplies, keeping only the low byte.
    FreshState += 0x9E3779B97F4A7C15ULL;
    std::uint64_t mixed = FreshState;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
    bytes[at] = static_cast<unsigned char>(mixed ^ (mixed >> 31));
  }
}

// ---- The seam: the source ---------------------------------------------------------

TOutcome TFakeFileSystem::OpenSource(const std::string& name, TFile& file) {
  if (!Enter("OpenSource", DeviceOf(name), name)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  const TPlace place = Resolve(name);
  if (place.Node == 0) return Answer(TOutcome::Missing);
  if (nodes_.at(place.Node).Kind != TKind::Regular) return Answer(TOutcome::Failed);
  // Where a share mode rules, the source is opened sharing reading only,
  // which a writer that has it open already refuses.
  if (ProfileOf(place.Device).Hold == TProfile::THold::ShareMode && OtherWriterHas(place.Node)) {
    return Answer(TOutcome::Failed);
  }
  // File numbers come from a counter that only rises, so a closed file's number is never reused;
  // the log shows it as "#n" for later lines to refer to.
  file = nextFile_++;
  TOpen& open = open_[file];
  open.Node = place.Node;
  // The number is taken from the spelling opened, so LookAt reports it even after a rename.
  open.Index = IndexOf(place);
  open.SharesDelete = false;  // where a share mode rules: shared for reading only
  Log[line_] += " #" + std::to_string(file);
  return Answer(TOutcome::Done);
}

TOutcome TFakeFileSystem::Hold(TFile source) {
  if (!Enter("Hold", DeviceOf(source), "#" + std::to_string(source))) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  TOpen* open = OpenFile(source);
  if (open == nullptr) return Answer(TOutcome::Failed);
  const TNode& node = nodes_.at(open->Node);
  const TProfile& profile = ProfileOf(node.Device);
  switch (profile.Hold) {
    case TProfile::THold::None:
      return Answer(TOutcome::Unsupported);
    case TProfile::THold::Lease:
      // Where modes are kept, a lease needs the runner to own the file.
      if (profile.KeepsModes && !node.RunnersOwn) return Answer(TOutcome::Unsupported);
      // No lease while another program has the file open for writing.
      if (OtherWriterHas(open->Node)) return Answer(TOutcome::Unsupported);
      // Where leases go by name, a file numbered by name or with more than one link cannot be
      // held, since a writer through another name would pass the lease.
      if (profile.LeasePerName && (profile.IdentityPerName || LinksOf(open->Node) > 1)) {
        return Answer(TOutcome::Unsupported);
      }
      break;
    // A share mode holds every open file.
    case TProfile::THold::ShareMode:
      break;
  }
  // A fresh hold clears any earlier break.
  open->Held = true;
  open->Broken = false;
  return Answer(TOutcome::Done);
}

bool TFakeFileSystem::StillHeld(TFile source) {
  if (!Enter("StillHeld", DeviceOf(source), "#" + std::to_string(source))) return false;
  const TOpen* open = OpenFile(source);
  // Any fault armed for this call reads as not held, as do a closed file and a broken lease; the
  // answer is logged as ": yes" or ": no".
  const bool held = fault_ == nullptr && open != nullptr && open->Held && !open->Broken;
  Log[line_] += held ? ": yes" : ": no";
  return held;
}

void TFakeFileSystem::Release(TFile source) {
  if (!Enter("Release", DeviceOf(source), "#" + std::to_string(source))) return;
  TOpen* open = OpenFile(source);
  if (open == nullptr) return;
  open->Held = open->Broken = false;
  // Dropping the hold lets appends queued by other programs land at once.
  ApplyWaitingWrites(open->Node);
}

TOutcome TFakeFileSystem::RenameHeld(TFile source, const std::string& from, const std::string& to) {
  if (!Enter("RenameHeld", DeviceOf(source), "#" + std::to_string(source) + " " + from + " -> " + to)) {
    return TOutcome::Failed;
  }
  if (Refused()) return Answer(fault_->Outcome);
  const TOpen* open = OpenFile(source);
  if (open == nullptr) return Answer(TOutcome::Failed);
  // Where renames do not go through the open file, this is a plain no-replace rename of the given
  // names.
  if (!ProfileOf(nodes_.at(open->Node).Device).ThroughOpenFile) return Finish(RenameNoReplaceWork(from, to));
  // Through the open file: whatever name it has now.
  const std::string current = NameOf(open->Node);
  if (current.empty()) return Answer(TOutcome::Missing);
  const TPlace here = Resolve(current);
  const TPlace target = Resolve(to);
  if (target.Folder == 0) return Answer(TOutcome::Missing);
  if (target.Device != here.Device) return Answer(TOutcome::OtherDevice);
  // Any taken target gives Exists, even one naming the same file.
  if (target.Node != 0) return Answer(TOutcome::Exists);
  if (!NameAllowed(target.Device, target.Part)) return Answer(TOutcome::Failed);
  MoveName(here, target);
  return Finish(TOutcome::Done);
}

TOutcome TFakeFileSystem::RemoveHeld(TFile file, const std::string& name) {
  if (!Enter("RemoveHeld", DeviceOf(file), "#" + std::to_string(file) + " " + name)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  const TOpen* open = OpenFile(file);
  if (open == nullptr) return Answer(TOutcome::Failed);
  // Where removals do not go through the open file, this is a plain removal of `name`.
  if (!ProfileOf(nodes_.at(open->Node).Device).ThroughOpenFile) return Finish(RemoveWork(name));
  // Through the open file: its name goes when it is closed.
  if (NameOf(open->Node).empty()) return Answer(TOutcome::Missing);
  // Otherwise `name` is unused: the file must still have some name, and every name it has goes at
  // its last close.
  removeOnLastClose_.insert(open->Node);
  return Finish(TOutcome::Done);
}

// ---- The seam: open files -------------------------------------------------------------

TOutcome TFakeFileSystem::LookAt(TFile file, TEntry& entry) {
  if (!Enter("LookAt", DeviceOf(file), "#" + std::to_string(file))) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  const TOpen* open = OpenFile(file);
  if (open == nullptr) return Answer(TOutcome::Failed);
  Fill(open->Node, entry);
  // An index taken at opening wins, so a file numbered by name keeps the number of the spelling it
  // was opened under.
  if (open->Index != 0) entry.Index = open->Index;
  return Answer(TOutcome::Done);
}

void TFakeFileSystem::Close(TFile file) {
  // After a crash or a run away the close does nothing and is not logged.
  if (!Enter("Close", DeviceOf(file), "#" + std::to_string(file))) return;
  const auto found = open_.find(file);
  if (found == open_.end()) return;
  const TNodeId node = found->second.Node;
  open_.erase(found);
  // Appends held back by a lease land as soon as no remaining open holds one.
  ApplyWaitingWrites(node);
  const bool last =
      std::none_of(open_.begin(), open_.end(), [&](const auto& entry) { return entry.second.Node == node; });
  // Only the last open carries out a deferred removal: names are taken away one at a time until
  // NameOf finds none.
  if (last && removeOnLastClose_.erase(node) != 0) {
    for (std::string name = NameOf(node); !name.empty(); name = NameOf(node)) Unname(Resolve(name));
  }
  // The hidden names given at removal go at the last close too, from every folder.
  if (last && hiddenUntilClosed_.erase(node) != 0) {
    for (auto& [id, folder] : nodes_) {
      std::erase_if(folder.Children, [node](const auto& child) {
        return child.second == node && child.first.rfind(".fuse_hidden", 0) == 0;
      });
    }
  }
  // With no name and no open left, Collect frees the file.
  Collect();
}

// ---- The seam: the copy ----------------------------------------------------------------

TOutcome TFakeFileSystem::CreateUnnamed(const std::string& folder, TFile& file) {
  if (!Enter("CreateUnnamed", DeviceOf(folder), folder)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  const TNodeId id = ResolveFolder(folder);
  if (id == 0) return Answer(TOutcome::Failed);
  const int device = nodes_.at(id).Device;
  // The new node has no name and is kept alive only by this open; it is lost at close unless
  // NameUnnamed names it.
  if (!ProfileOf(device).UnnamedFiles) return Answer(TOutcome::Unsupported);
  file = nextFile_++;
  TOpen& open = open_[file];
  open.Node = NewNode(device, TKind::Regular);
  // Writing is what lets CopyData fill this open.
  open.Writing = true;
  Log[line_] += " #" + std::to_string(file);
  return Answer(TOutcome::Done);
}

TOutcome TFakeFileSystem::CreateNew(const std::string& name, TFile& file) {
  if (!Enter("CreateNew", DeviceOf(name), name)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  const TPlace place = Resolve(name);
  if (place.Folder == 0) return Answer(TOutcome::Failed);
  if (place.Node != 0) return Answer(TOutcome::Exists);
  if (!NameAllowed(place.Device, place.Part)) return Answer(TOutcome::Failed);
  const TNodeId id = NewNode(place.Device, TKind::Regular);
  Name(place.Folder, place.Part, id);
  // A fault after the work leaves the new name in place but opens nothing, so `file` is left as
  // passed and the name stays behind with no open file.
  if (fault_ != nullptr) return Finish(TOutcome::Done);  // made, and its reply lost: no file is open
  file = nextFile_++;
  TOpen& open = open_[file];
  open.Node = id;
  // The index comes from a place built as though the new name had resolved, its Key being the
  // spelling given.
  open.Index = IndexOf({place.Device, place.Folder, place.Part, id, place.Part});
  open.Writing = true;
  Log[line_] += " #" + std::to_string(file);
  return Answer(TOutcome::Done);
}

TOutcome TFakeFileSystem::OpenLeftover(const std::string& name, TFile& file) {
  if (!Enter("OpenLeftover", DeviceOf(name), name)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  const TPlace place = Resolve(name);
  if (place.Node == 0) return Answer(TOutcome::Missing);
  // A file that is not regular fails, as does one open already where opens keep writers out.
  if (nodes_.at(place.Node).Kind != TKind::Regular || OpenForWritingRefused(place.Node)) {
    return Answer(TOutcome::Failed);
  }
  file = nextFile_++;
  TOpen& open = open_[file];
  open.Node = place.Node;
  open.Index = IndexOf(place);
  open.SharesDelete = false;
  Log[line_] += " #" + std::to_string(file);
  return Answer(TOutcome::Done);
}

TOutcome TFakeFileSystem::Lock(TFile file) {
  if (!Enter("Lock", DeviceOf(file), "#" + std::to_string(file))) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  TOpen* open = OpenFile(file);
  if (open == nullptr) return Answer(TOutcome::Failed);
  // Profiles without Locks answer Unsupported.
  if (!ProfileOf(nodes_.at(open->Node).Device).Locks) return Answer(TOutcome::Unsupported);
  // A second lock on the file through another open gives Exists; a lock lasts as long as its open,
  // which Close erases.
  for (const auto& [other, each] : open_) {
    if (other != file && each.Node == open->Node && each.Locked) return Answer(TOutcome::Exists);
  }
  open->Locked = true;
  return Answer(TOutcome::Done);
}

TOutcome TFakeFileSystem::Hide(TFile copy) {
  if (!Enter("Hide", DeviceOf(copy), "#" + std::to_string(copy))) return TOutcome::Failed;
  // Any fault armed for this call, before or after the work, reads as Unsupported, as do a closed
  // file and a profile with no hidden mark.
  if (fault_ != nullptr) return Answer(TOutcome::Unsupported);
  const TOpen* open = OpenFile(copy);
  if (open == nullptr) return Answer(TOutcome::Unsupported);
  const TProfile& profile = ProfileOf(nodes_.at(open->Node).Device);
  if (!profile.HiddenMark) return Answer(TOutcome::Unsupported);
  // The mark is set in the cache; it reaches the disk through Sync or, on such profiles, through
  // SyncFolder of its folder.
  nodes_.at(open->Node).Hidden = true;
  Touch(open->Node);
  return Answer(TOutcome::Done);
}

TOutcome TFakeFileSystem::Show(TFile copy) {
  if (!Enter("Show", DeviceOf(copy), "#" + std::to_string(copy))) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  const TOpen* open = OpenFile(copy);
  if (open == nullptr) return Answer(TOutcome::Failed);
  // Clears the mark on every profile, even those with no mark to clear.
  nodes_.at(open->Node).Hidden = false;
  Touch(open->Node);
  return Finish(TOutcome::Done);
}

TOutcome TFakeFileSystem::RemoveOnClose(TFile copy) {
  if (!Enter("RemoveOnClose", DeviceOf(copy), "#" + std::to_string(copy))) return TOutcome::Failed;
  // Any fault reads as Unsupported, as do a closed file and profiles that do not remove on close.
  if (fault_ != nullptr) return Answer(TOutcome::Unsupported);
  const TOpen* open = OpenFile(copy);
  if (open == nullptr || !ProfileOf(nodes_.at(open->Node).Device).RemovesOnClose) {
    return Answer(TOutcome::Unsupported);
  }
  // The same set RemoveHeld fills, so the last Close of the file takes away every name it has.
  removeOnLastClose_.insert(open->Node);
  return Answer(TOutcome::Done);
}

TOutcome TFakeFileSystem::KeepOnClose(TFile copy) {
  if (!Enter("KeepOnClose", DeviceOf(copy), "#" + std::to_string(copy))) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  const TOpen* open = OpenFile(copy);
  if (open == nullptr) return Answer(TOutcome::Failed);
  // Erasing a node not in the set does nothing.
  removeOnLastClose_.erase(open->Node);
  return Finish(TOutcome::Done);
}

TOutcome TFakeFileSystem::CopyData(TFile source, TFile copy, std::int64_t size, std::int64_t freeBytes,
                                   bool /*keepsHoles*/, const std::function<bool()>& mayGoOn) {
  if (!Enter("CopyData", DeviceOf(copy),
             "#" + std::to_string(source) + " -> #" + std::to_string(copy) + " " + std::to_string(size))) {
    return TOutcome::Failed;
  }
  // Kept because mayGoOn may make seam calls whose Enter overwrites fault_ and line_; answer
  // restores both so the outcome lands on CopyData's own line.
  const TFault* fault = fault_;
  const std::size_t line = line_;
  const auto answer = [&](TOutcome outcome) {
    fault_ = fault;
    line_ = line;
    return outcome == TOutcome::Done ? Finish(outcome) : Answer(outcome);
  };
  const TOpen* in = OpenFile(source);
  const TOpen* out = OpenFile(copy);
  // The copy must be an open made for writing, and a negative size fails.
  if (in == nullptr || out == nullptr || !out->Writing || size < 0) return answer(TOutcome::Failed);
  // A known free space below the size fails before any byte is written; -1 means unknown and is
  // not checked.
  if (freeBytes >= 0 && size > freeBytes) return answer(TOutcome::Failed);
  const TNodeId from = in->Node;
  const TNodeId to = out->Node;
  const std::size_t wanted = static_cast<std::size_t>(size);
  // A copy that fails does so part of the way.
  const std::size_t until = fault != nullptr && !fault->AfterTheWork ? wanted / 2 : wanted;
  std::size_t copied = 0;
  while (copied < until) {
    // mayGoOn is asked between pieces, never before the first; a crash, a freed source or copy, or
    // a refusal to go on fails the copy.
    if (copied > 0) {
      const bool goOn = mayGoOn();
      if (crashed_ || nodes_.count(from) == 0 || nodes_.count(to) == 0) return answer(TOutcome::Failed);
      if (!goOn) return answer(TOutcome::Failed);
    }
    const std::string& bytes = nodes_.at(from).Bytes;
    // A source shorter than the size stops the copy early, which the final check turns into
    // Failed.
    if (copied >= bytes.size()) break;
    // Example: size 10, PieceSize 4 and a long enough source give pieces of 4, 4 and 2, asking
    // mayGoOn twice.
    const std::size_t piece = std::min({PieceSize, until - copied, bytes.size() - copied});
    Write(to, nodes_.at(to).Bytes + bytes.substr(copied, piece));
    copied += piece;
  }
  if (fault != nullptr && !fault->AfterTheWork) return answer(fault->Outcome);
  // Done only if the size was copied and the copy holds exactly that many bytes, so bytes already
  // in the copy before the call fail it too.
  return answer(copied == wanted && nodes_.at(to).Bytes.size() == wanted ? TOutcome::Done : TOutcome::Failed);
}

TOutcome TFakeFileSystem::CopyAttributes(TFile source, TFile copy, const TEntry& entry) {
  if (!Enter("CopyAttributes", DeviceOf(copy), "#" + std::to_string(source) + " -> #" + std::to_string(copy))) {
    return TOutcome::Failed;
  }
  if (Refused()) return Answer(fault_->Outcome);
  const TOpen* in = OpenFile(source);
  const TOpen* out = OpenFile(copy);
  if (in == nullptr || out == nullptr) return Answer(TOutcome::Failed);
  TNode& node = nodes_.at(out->Node);
  if (ProfileOf(node.Device).KeepsModes) {
    // The runner owns the copy: where the source was another user's, its
    // group gets no more than everyone else got.
    std::uint32_t mode = entry.Mode & 0777;
    // Example: 0664 from another user gives 0644 and 0670 gives 0600: the group keeps only the
    // bits everyone else has too.
    if (!entry.RunnersOwn) mode = (mode & 0707) | (mode & 070 & ((mode & 07) << 3));
    node.Mode = mode;
    node.RunnersOwn = true;
  }
  // The modification time is copied on every profile; Touch then moves only the change time.
  node.Modified = entry.Modified;
  Touch(out->Node);
  return Finish(TOutcome::Done);
}

TOutcome TFakeFileSystem::Sync(TFile file) {
  if (!Enter("Sync", DeviceOf(file), "#" + std::to_string(file))) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  const TOpen* open = OpenFile(file);
  if (open == nullptr) return Answer(TOutcome::Failed);
  TNode& node = nodes_.at(open->Node);
  // Only the file's own data reaches the disk: bytes, time, mode and hidden mark; its name needs
  // SyncFolder of its folder.
  node.DiskBytes = node.Bytes;
  node.DiskModified = node.Modified;
  node.DiskMode = node.Mode;
  node.DiskHidden = node.Hidden;
  return Finish(TOutcome::Done);
}

TOutcome TFakeFileSystem::NameUnnamed(TFile copy, const std::string& to) {
  if (!Enter("NameUnnamed", DeviceOf(copy), "#" + std::to_string(copy) + " " + to)) return TOutcome::Failed;
  if (Refused()) return Answer(fault_->Outcome);
  const TOpen* open = OpenFile(copy);
  // Only a file with no name at all can be named here; one named already fails.
  if (open == nullptr || LinksOf(open->Node) != 0) return Answer(TOutcome::Failed);
  const TPlace target = Resolve(to);
  // The name must lie in an existing folder on the copy's own device.
  if (target.Folder == 0 || target.Device != nodes_.at(open->Node).Device) return Answer(TOutcome::Failed);
  if (target.Node != 0) return Answer(TOutcome::Exists);
  if (!NameAllowed(target.Device, target.Part)) return Answer(TOutcome::Failed);
  // The name reaches the cache only; a crash before SyncFolder of its folder loses it.
  Name(target.Folder, target.Part, open->Node);
  return Finish(TOutcome::Done);
}

}  // namespace karsvren::testing
