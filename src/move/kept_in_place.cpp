#include "move/kept_in_place.h"

#include "move/fat_names.h"
#include "move/file_identity.h"
#include "move/private_names.h"

namespace karsvren {

// exFAT through FUSE gives each spelling of a name an inode of its own
// ("karsv.txt" is not "KARSV.txt" to an identity there), and so it does each
// spelling of a folder's name: "Music" and "MUSIC" showed two inodes, while
// "sub/.." showed the folder as it was reached. Whether "../MUSIC/karsv.txt"
// is in the list's folder cannot be told there, so the list's name but for
// the case of ASCII letters, in any folder on a kept file's device, is taken
// for the list ("./KARSV.TXT", "sub/../karsv.txt" among them), where the
// folder's file system folds case: a file of that name elsewhere on such a
// volume keeps its name, which loses nothing. exFAT through FUSE folds ASCII
// letters only (it was seen to fold neither "ſ" to "S" nor the Kelvin sign
// to "K"). A folder whose file system cannot be asked counts as one that
// folds.
bool IsKeptInPlace(IFileSystem& files, const std::string& name, const TEntry& entry,
                   const TKeptInPlace& kept) {
  bool onAKeptDevice = false;
  for (const TEntry& file : kept.Files) {
    if (SameFile(entry, file)) return true;
    onAKeptDevice = onAKeptDevice || entry.Device == file.Device;
  }
  if (!onAKeptDevice || kept.LastPart.empty() || !FatFindsOneEntry(LastPartOf(files, name), kept.LastPart)) {
    return false;
  }
  TFolderFacts facts;
  return files.FactsOf(FolderOf(files, name), facts) != TOutcome::Done || facts.FatNames;
}

}  // namespace karsvren
