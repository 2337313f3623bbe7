// What the move compares of two looks at a file: the same file, the same
// bytes, or not changed at all.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace karsvren {

inline bool SameFile(const TEntry& one, const TEntry& other) {
  return one.Device == other.Device && one.Index == other.Index;
}

// The same file with the same bytes: its size and modification time.
inline bool SameContent(const TEntry& before, const TEntry& now) {
  return SameFile(before, now) && before.Size == now.Size && before.Modified == now.Modified;
}

// The same file, not written to and not changed in any other way.
inline bool Unchanged(const TEntry& before, const TEntry& now) {
  return SameContent(before, now) && before.Changed == now.Changed;
}

// Whether the entry `name` holds the file `expected` right now.
inline bool NameHolds(IFileSystem& files, const std::string& name, const TEntry& expected) {
  TEntry now;
  return files.Look(name, now) == TOutcome::Done && SameFile(now, expected);
}

}  // namespace karsvren
