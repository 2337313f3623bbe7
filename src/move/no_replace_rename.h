// Renames on one file system that never replace an entry, and the removal of
// a name by way of a private one. Where the file system has no rename that
// refuses an existing name, a hard link (which does) and the removal of the
// old name take its place; where it has no links either, a look right before
// a plain rename.
//
// Each of these calls only those above it in this file: a rename from a
// private name never removes a name, the removal of a name gives it back
// by a rename from a private name, and a rename from a public name removes
// names.
#pragma once

#include <functional>
#include <string>

#include "platform/file_system.h"

namespace karsvren {

// What a rename came to: made; refused (Taken where `to` was found taken:
// by another entry, or on a file system that folds case, by the renamed
// entry itself under another spelling); or to be made across file systems.
enum class TRenamed { Yes, Taken, Refused, OtherDevice };

// Renames `from`, a name this run made up (random, hidden, made as a new
// entry, which no program but a run of this one looks for), to `to`. The
// file it holds is `identity`; nullptr where it could not be looked at:
// whatever the name holds goes. `held`, where given, is that file open:
// the system renames it through the open file where it can. `freeAs`,
// where given, is the name under which `to` is found free where a look
// must come before a plain rename: another spelling that the file system
// finds the same entry under, where a look at `to` itself may still find
// what that spelling found a moment ago (exFAT through FUSE).
[[nodiscard]] TRenamed RenameFromPrivateName(IFileSystem& files, const std::string& from,
                                             const std::string& to, const TEntry* identity,
                                             TFile held = kNoFile,
                                             const std::string& freeAs = {});

// Moves the entry `name` aside to a fresh private name in its own folder;
// that name, or "" when it could not be moved.
[[nodiscard]] std::string MoveAside(IFileSystem& files, const std::string& name,
                                    TFile held = kNoFile);

enum class TRemoval { Removed, NotTheFile, Refused };

// Removes the name `name` only while it holds the file that `isTheFile`
// accepts, and never by that name, which another program could point at a
// file of its own between a look and the removal: the entry is moved aside
// to a private name, looked at there, and removed there. What is found
// there and is not to go gets its name back (NotTheFile), and so does what
// cannot be looked at or removed (Refused); where the name has been taken
// again meanwhile, it keeps the private one, whole, and `keptAt` (where
// given) is told that name. `held`: as above.
[[nodiscard]] TRemoval RemoveName(IFileSystem& files, const std::string& name,
                                  const std::function<bool(const TEntry&)>& isTheFile,
                                  std::string* keptAt = nullptr, TFile held = kNoFile);

// Renames `from`, a name the user gave, holding the file `identity`, to
// `to`, never replacing an entry that exists.
[[nodiscard]] TRenamed RenameWithoutReplacing(IFileSystem& files, const std::string& from,
                                              const std::string& to, const TEntry& identity);

}  // namespace karsvren
