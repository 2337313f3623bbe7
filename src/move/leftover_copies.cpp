/*
 * Clears a folder's leftover copies: each listed name with the copy prefix and a right copy name
 * is opened, and removed only if it is a regular runner-owned file that locks and its name still
 * holds it.
 */
#include "move/leftover_copies.h"

#include <vector>

#include "move/file_identity.h"
#include "move/private_names.h"

namespace karsvren {

void RemoveLeftoverCopies(IFileSystem& files, const std::string& folder) {
  std::vector<std::string> names;
  if (files.List(folder, kCopyPrefix, names) != TOutcome::Done) return;
  for (const std::string& name : names) {
    if (!IsCopyName(name)) continue;
    const std::string leftover = folder + name;
    TFile held = kNoFile;
    if (files.OpenLeftover(leftover, held) != TOutcome::Done) continue;
    TEntry found;
    if (files.LookAt(held, found) == TOutcome::Done && found.Kind == TEntry::TKind::Regular &&
        found.RunnersOwn && files.Lock(held) == TOutcome::Done &&
        NameHolds(files, leftover, found)) {
      static_cast<void>(files.RemoveHeld(held, leftover));
    }
    // Each opened handle is closed, removed or not.
    files.Close(held);
  }
}

}  // namespace karsvren
