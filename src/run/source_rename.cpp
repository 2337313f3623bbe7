#include "run/source_rename.h"

#include <cstring>

#include "move/move.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "run/name_composition.h"

namespace karsvren {

bool SourceExists(const Text& sourceName, TFoundEntry& found) {
  found = {};
  if (!FileSystem().FindEntry(sourceName.c_str(), found)) return false;
  if (found.IsDirectory) return false;
  return Platform().FitsDosDateTime(found.LastWrite);
}

void RenameSource(const Text& sourceName, const Text& newName, const TFoundEntry& found,
                  const TKeptInPlace& kept, TRenamesInPlace& renames) {
  // The existence test may have taken "*" and "?" as a pattern; the program
  // never moves by a pattern, so such a name moves nothing, whatever the
  // test found. The name ends at its first NUL byte, as the platform reads it.
  if (std::strpbrk(sourceName.c_str(), "*?") != nullptr) return;
  const Text targetName = MakeTargetName(newName);
  // A new name that holds a NUL byte is one no file system holds: the
  // platform would end it at the NUL and give the file a name other than
  // the one the report prints (".profile", or one in another folder).
  if (targetName.find('\0') != Text::npos) return;
  // The outcome is not examined: a file that cannot be moved keeps its name.
  // The existence test's look, where it was the file system's own, is the
  // move's: a second look right after it would close no race, as every
  // later step checks the file by the identity found.
  static_cast<void>(MoveWithoutReplacing(FileSystem(), sourceName.c_str(), targetName.c_str(), kept,
                                         found.Looked ? &found.Entry : nullptr, &renames));
}

}  // namespace karsvren
