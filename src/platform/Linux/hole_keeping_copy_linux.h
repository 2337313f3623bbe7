// The copy of a file's bytes to another file system: the data only, its
// holes left holes (as lseek's SEEK_DATA and SEEK_HOLE find them), every
// byte accounted for, and every write-back error seen.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace karsvren {

enum class TCopyOutcome {
  Copied,   // every byte of data copied, the copy as long as the source
  NoRoom,   // the data would not fit in the room left: nothing written
  Stopped,  // `mayGoOn` said no between two pieces
  Failed,   // a call failed, or the source ended before its size
};

// The bytes are copied in pieces; between two pieces the copy asks whether
// it may go on, and each piece is handed to the disk as soon as it is
// written, the one before it waited for. A round (a piece's copy and the
// wait for the one before it) is what a writer of the source may have to
// wait for: the pieces are sized to what the target was seen to write back,
// so that a round takes about kCopyRoundAimedAt. They start small, grow at
// most twofold a round up to kLargestCopyPiece on a fast disk, and never go
// below kSmallestCopyPiece. (A write throttle lets one piece through at
// once and makes the next wait for both: on a target held to 1 MB/s, rounds
// aimed at 100 ms were seen to take up to 0.41 s.)
inline constexpr std::size_t kFirstCopyPiece = std::size_t{128} << 10;
inline constexpr std::size_t kSmallestCopyPiece = std::size_t{64} << 10;
inline constexpr std::size_t kLargestCopyPiece = std::size_t{8} << 20;
inline constexpr std::chrono::milliseconds kCopyRoundAimedAt{100};

// The size of each piece, from the rounds before it.
class TCopyPieces {
 public:
  std::size_t Next() const { return next_; }
  // A round has copied a piece of `copied` bytes and waited for the write-back
  // of the one before it, of `waitedFor` bytes (0 in the first round), in
  // `took`.
  void RoundTook(std::size_t copied, std::size_t waitedFor, std::chrono::nanoseconds took);

 private:
  std::size_t next_ = kFirstCopyPiece;
  double recentBytes_ = 0;
  double recentSeconds_ = 0;
};

// Copies the `size` bytes of the file open as `in` into the empty file open
// as `out`, at the same offsets. `freeBytes` is the room left on the copy's
// file system (-1: unknown); a copy that would leave less than a little of
// it is refused before a byte is written. Where the copy's file system
// keeps no holes (`keepsHoles` false), the copy takes the room of its whole
// length. The copy is not synced
// as a whole: the caller's fsync does that, and sees what the pieces left.
TCopyOutcome CopyKeepingHoles(int in, int out, off_t size, std::int64_t freeBytes, bool keepsHoles,
                              const std::function<bool()>& mayGoOn);

}  // namespace karsvren
