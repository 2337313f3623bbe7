// The copy of a file's bytes to another file system: the data only, its
// holes left holes (as lseek's SEEK_DATA and SEEK_HOLE find them), every
// byte accounted for, and every write-back error seen.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace karsvren::platform {

enum class TCopyOutcome {
  Copied,   // every byte of data copied, the copy as long as the source
  NoRoom,   // the data would not fit in the room left: nothing written
  Stopped,  // `mayGoOn` said no between two pieces
  Failed,   // a call failed, or the source ended before its size
};

// The bytes are copied in pieces of this size; between two pieces the copy
// asks whether it may go on, and each piece is handed to the disk as soon as
// it is written, the one before it waited for.
inline constexpr std::size_t kCopyPiece = std::size_t{8} << 20;

// Copies the `size` bytes of the file open as `in` into the empty file open
// as `out`, at the same offsets. `freeBytes` is the room left on the copy's
// file system (-1: unknown); a copy that would leave less than a little of
// it is refused before a byte is written. Where the copy's file system
// keeps no holes (`keepsHoles` false), the copy takes the room of its whole
// length. The copy is not synced
// as a whole: the caller's fsync does that, and sees what the pieces left.
TCopyOutcome CopyKeepingHoles(int in, int out, off_t size, std::int64_t freeBytes, bool keepsHoles,
                              const std::function<bool()>& mayGoOn);

}  // namespace karsvren::platform
