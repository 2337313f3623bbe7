// The move: a file given a new name, on one file system or across two, written
// once for every platform over the file-system seam (platform/file_system.h).
//
// What it keeps, whatever fails and whatever other programs do meanwhile:
//
// 1. Nothing is replaced: an entry that exists under the new name, or that
//    appears there while the move is under way, stays. (On a file system
//    that has neither a rename that refuses an existing name nor hard
//    links, a window of one call remains: docs/reliability.md.)
// 2. Nothing is lost: at every moment the file is whole under its old name,
//    its new name, or a private name of this program's own in the old
//    name's folder; it is never under no name at all. A file moved to
//    another file system is complete under its new name, and that name is
//    on the disk, before its old name goes.
// 3. Nothing is left: a move that fails leaves the file under its old name
//    and nothing of it under the new one; the copy under way has no name, or
//    a private one that the next copy into that folder clears away.
// 4. No one is granted more: a copy never grants more than its source did.
// 5. Only what was named moves: a link (or reparse point) is moved as
//    itself, never followed; a file that another program writes while it is
//    copied stays where it is.
//
// A name is removed only by way of a private name: moved aside, looked at
// there, and removed there only while it holds the file expected, so that
// another program that points the name at a file of its own meanwhile keeps
// that file.
#pragma once

#include <string>

#include "move/kept_in_place.h"
#include "move/renames_in_place.h"
#include "platform/file_system.h"

namespace karsvren {

// Moves the entry `source` to the new name `target` over `files`; true when
// moved. `kept`: the files the run keeps where they are. `found`, where
// given, is what a look at `source` (Look's own) found just now. `renames`,
// where given, is told of a rename within one file system, which the move
// leaves to reach the disk in the file system's own time. The steps:
//
// 1. The source is looked at (unless `found`); a file that `kept` keeps is
//    not moved.
// 2. It is renamed without replacing (see no_replace_rename.h).
// 3. Where that finds `target` taken by the source itself under its own
//    name but for case (a file system that folds case), the file goes by
//    way of a private name.
// 4. Across file systems a regular file is moved by a copy (see
//    move_across.h): check the name -> hold the source -> hidden copy ->
//    copy while held -> attributes -> sync -> look again -> name without
//    replacing -> sync the folder -> look again -> remove the source by a
//    private name -> close it -> sync its folder.
bool MoveWithoutReplacing(IFileSystem& files, const std::string& source, const std::string& target,
                          const TKeptInPlace& kept = {}, const TEntry* found = nullptr,
                          TRenamesInPlace* renames = nullptr);

}  // namespace karsvren
