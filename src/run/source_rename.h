// The existence test on a record's source file and its rename. Neither step
// raises a failure or leaves an error code; a failed rename is silent.
#pragma once

#include "common/text.h"
#include "move/kept_in_place.h"
#include "move/renames_in_place.h"
#include "platform/file_system.h"

namespace karsvren {

// True when the name (up to its first NUL byte) names an entry that is no
// directory and whose last-write time, in local time, lies from 1980 to 2107;
// `found` is what the look found there.
bool SourceExists(const Text& sourceName, TFoundEntry& found);

// Moves the source to NewName with ".wav"; never over an existing entry,
// never by a name with "*" or "?", and never to a new name that holds a NUL
// byte, and never a file that `kept` keeps in place. `found`: what the
// existence test found at the source just now. A rename within one file
// system is told to `renames`.
void RenameSource(const Text& sourceName, const Text& newName, const TFoundEntry& found,
                  const TKeptInPlace& kept, TRenamesInPlace& renames);

}  // namespace karsvren
