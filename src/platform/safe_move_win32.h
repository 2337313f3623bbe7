// The Windows layer's move: a file is never replaced, never lost and never
// left half-moved, on one volume or across two.
#pragma once

namespace karsvren::platform {

// Moves the file `source` to `target`, both names as the ANSI calls take
// them. Never replaces an entry that exists. True when moved.
//
// On one volume it is one rename that refuses an existing target.
//
// To another volume the source is opened shared for reading only, so that
// a source that another program has open for writing is not moved, and no
// program can open it for writing, rename it or delete it while it is held.
// It is copied into a hidden file of its own in the target's folder, which
// stays marked for deletion until the copy is finished (a run that ends
// before then leaves nothing: the system removes it with the handle). The
// finished copy takes the source's attributes and times, is written to the
// disk and renamed to the target with write-through, never replacing; only
// then is the source deleted, through the handle it was read from. Every
// failure removes the copy, through its own handle, and keeps the source.
bool MoveWithoutReplacing(const char* source, const char* target);

// Copies under way are named with this prefix and kCopyNameDigits lower
// case hexadecimal digits. Before a run makes a copy in a folder, it removes
// the copies there that no running program holds open: what runs that were
// cut off, with the system that ran them, left behind.
inline constexpr char kCopyNamePrefix[] = ".karsvren-copy-";
inline constexpr int kCopyNameDigits = 16;

}  // namespace karsvren::platform
