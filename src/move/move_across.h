// The move of a regular file to another file system or volume, by a copy
// that gets its name only once it is whole and on the disk.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace karsvren {

// Moves the regular file `source`, found as `status`, to `target` on
// another file system, whose folder's facts are `targetFacts`. The steps,
// each taken only when the one before succeeded:
//
//  1. The new name is checked: nothing has it, and the file system takes it.
//  2. The source is opened and held: no other program writes it until the
//     move ends, and one that opens it for writing stops the move. A file
//     that cannot be held so stays where it is.
//  3. A hidden copy is made in the target's folder (copy_under_way.h).
//  4. The bytes are copied while the source stays held.
//  5. The copy takes the source's attributes, never granting more.
//  6. The copy is synced.
//  7. The source is looked at again: the same file, unchanged, under its name.
//  8. The copy is given the new name, never replacing an entry.
//  9. The target's folder is synced: the new name is on the disk.
// 10. The source is looked at again.
// 11. The source is removed by way of a private name, once it is found
//     unchanged there and the new name is seen to hold the copy still; it
//     is closed, then its folder is synced.
//
// A folder is synced only once no file that lost a name in it is still
// open: through FUSE such a name stays as a hidden one until the close,
// and a sync would put it on the disk as a whole second copy. So the copy
// is closed once named (8.), and the source before its folder's sync.
//
// Whatever the outcome, the copies that killed runs left in the target's
// folder go at the end (leftover_copies.h). Where a step fails, the copy
// goes; where it already has the new name, it
// gives that name up only while the source is found, under its own name or
// the private one, to take its place.
bool MoveAcross(IFileSystem& files, const std::string& source, const std::string& target,
                const TEntry& status, const TFolderFacts& targetFacts);

}  // namespace karsvren
