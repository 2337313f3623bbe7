// The POSIX layer's move: a file is never replaced, never lost and never
// left half-moved, on one file system or across two.
#pragma once

#include <sys/stat.h>

namespace karsvren::platform {

// Moves the entry `source`, whose lstat() was `status`, to `target`; both are
// file system names. Never replaces an entry that exists. True when moved.
//
// On one file system it is a rename that refuses an existing target
// (RENAME_NOREPLACE, or else a hard link and the removal of the old name, or
// on file systems that have neither a check for the target right before a
// plain rename).
//
// To another file system a regular file is moved only under a read lease,
// which only its owner (or root) can take and which no writer holds open:
// without one the file stays. It is copied in pieces, the lease looked at
// between them (a writer that opens the file stops the copy at once), into
// an unnamed file in the target's folder (or a hidden one, locked, where the
// file system has no unnamed files), with its owner and group where the
// runner may set them, its permission bits, extended attributes and times;
// synced, linked under the target name (which fails on an existing name)
// and the folder synced. Only then does the source go, and only when its
// name still holds the file that was copied, unchanged: it is moved aside to
// a private name, checked there and removed there. Every failure removes the
// copy and keeps the source. No name that another program may re-point is
// ever removed by that name.
bool MoveWithoutReplacing(const char* source, const char* target, const struct stat& status);

}  // namespace karsvren::platform
