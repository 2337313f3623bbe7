#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "platform/Linux/hole_keeping_copy_linux.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/Posix/uninterrupted_posix.h"
#include "platform/copy_room.h"

namespace karsvren {
namespace {

struct TRegion {
  off_t Start = 0;
  off_t End = 0;
};

// The parts of the source that hold data. A file system that cannot tell
// holes from data (lseek refuses SEEK_DATA) has data everywhere.
bool FindData(int in, off_t size, std::vector<TRegion>& regions) {
  off_t at = 0;
  while (at < size) {
    const off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) return true;  // only a hole from `at` to the end
      if (errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) return false;
      regions.push_back({at, size});
      return true;
    }
    if (data >= size) return true;
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) {
      if (errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS && errno != ENXIO) return false;
      hole = size;
    }
    hole = std::min(std::max(hole, data + 1), size);
    regions.push_back({data, hole});
    at = hole;
  }
  return true;
}

// The room the copy takes (copy_room.h): its data, or its whole length
// where holes are not kept.
std::int64_t RoomFor(const std::vector<TRegion>& regions, off_t size, bool keepsHoles) {
  std::int64_t blocks = keepsHoles ? 0 : InWholeBlocks(size);
  for (const TRegion& region : regions) {
    if (keepsHoles) blocks += InWholeBlocks(region.End - region.Start);
  }
  return RoomWithRecords(blocks);
}

enum class TCopyWay { FileRange, SendFile, ReadAndWrite };

bool CopyCallUnsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// A sync_file_range that the file system cannot do leaves the writing to
// the final fsync; any other failure is a failure of the copy, seen here
// because this call marks a write-back error as seen for the descriptor,
// and the fsync after it could then report none.
bool SyncRangeFailed(int result) {
  return result != 0 && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ESPIPE;
}

// Reads and writes at most `most` bytes from `at` in `in` to `at` in
// `out`; the count, 0 where the source ends, -1 on failure.
ssize_t ReadAndWrite(int in, int out, off_t at, std::size_t most) {
  static char buffer[128 * 1024];
  const ssize_t got = Uninterrupted([&] { return pread(in, buffer, std::min(sizeof buffer, most), at); });
  if (got <= 0) return got;
  for (ssize_t done = 0; done < got;) {
    const ssize_t put = Uninterrupted(
        [&] { return pwrite(out, buffer + done, static_cast<std::size_t>(got - done), at + done); });
    if (put < 0) return -1;
    if (put == 0) {
      errno = EIO;
      return -1;
    }
    done += put;
  }
  return got;
}

// One call's worth of bytes from `at` on: in the kernel where it can
// (copy_file_range, which may share the blocks, then sendfile), by reads
// and writes where not. 0 where the source ends.
ssize_t CopySome(int in, int out, off_t at, std::size_t most, TCopyWay& way) {
  for (;;) {
    ssize_t copied = -1;
    off_t from = at;
    off_t to = at;
    switch (way) {
      case TCopyWay::FileRange:
        copied = Uninterrupted([&] { return copy_file_range(in, &from, out, &to, most, 0); });
        break;
      case TCopyWay::SendFile:
        if (lseek(out, at, SEEK_SET) != at) return -1;
        copied = Uninterrupted([&] { return sendfile(out, in, &from, most); });
        break;
      case TCopyWay::ReadAndWrite:
        return ReadAndWrite(in, out, at, most);
    }
    if (copied >= 0) return copied;
    if (!CopyCallUnsupported(errno)) return -1;
    way = way == TCopyWay::FileRange ? TCopyWay::SendFile : TCopyWay::ReadAndWrite;
  }
}

}  // namespace

void TCopyPieces::RoundTook(std::size_t copied, std::size_t waitedFor, std::chrono::nanoseconds took) {
  // The first round waits for no write-back, and tells nothing of the disk.
  if (waitedFor == 0) return;
  // The bytes that the round moved: the piece whose write-back it waited
  // for, or the one it copied where the copy took longer; the smaller of
  // the two, so that a guess errs towards pieces too small.
  const std::size_t moved = std::min(copied, waitedFor);
  // A disk's throttle or cache lets one piece through at once and makes the
  // next wait for both: the pace is that of the last rounds together, the
  // older ones counting less and less.
  constexpr double kKept = 0.7;
  recentBytes_ = recentBytes_ * kKept + static_cast<double>(moved);
  recentSeconds_ = recentSeconds_ * kKept + std::chrono::duration<double>(took).count();
  const std::size_t most = std::min(kLargestCopyPiece, 2 * next_);
  if (recentSeconds_ <= 0) {
    next_ = most;
    return;
  }
  const double fits =
      recentBytes_ / recentSeconds_ * std::chrono::duration<double>(kCopyRoundAimedAt).count();
  next_ = fits >= static_cast<double>(most) ? most : std::max(kSmallestCopyPiece, static_cast<std::size_t>(fits));
}

TCopyOutcome CopyKeepingHoles(int in, int out, off_t size, std::int64_t freeBytes, bool keepsHoles,
                              const std::function<bool()>& mayGoOn) {
  std::vector<TRegion> regions;
  if (!FindData(in, size, regions)) return TCopyOutcome::Failed;
  if (freeBytes >= 0 && RoomFor(regions, size, keepsHoles) > freeBytes) return TCopyOutcome::NoRoom;

  TCopyWay way = TCopyWay::FileRange;
  off_t copiedInAll = 0;
  TCopyPieces pieces;
  TRegion lastPiece{};
  for (const TRegion& region : regions) {
    for (off_t at = region.Start; at < region.End;) {
      if (!mayGoOn()) return TCopyOutcome::Stopped;
      const auto roundStart = std::chrono::steady_clock::now();
      const off_t pieceEnd = std::min(region.End, at + static_cast<off_t>(pieces.Next()));
      const TRegion piece{at, pieceEnd};
      while (at < pieceEnd) {
        const ssize_t copied = CopySome(in, out, at, static_cast<std::size_t>(pieceEnd - at), way);
        // The source has no writer (the caller holds it so): a source that
        // ends before its size was read short, and such a copy is no copy.
        if (copied <= 0) return TCopyOutcome::Failed;
        at += copied;
        copiedInAll += copied;
      }
      if (SyncRangeFailed(sync_file_range(out, piece.Start, piece.End - piece.Start, SYNC_FILE_RANGE_WRITE))) {
        return TCopyOutcome::Failed;
      }
      if (lastPiece.End > lastPiece.Start &&
          SyncRangeFailed(sync_file_range(out, lastPiece.Start, lastPiece.End - lastPiece.Start,
                                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                              SYNC_FILE_RANGE_WAIT_AFTER))) {
        return TCopyOutcome::Failed;
      }
      pieces.RoundTook(static_cast<std::size_t>(piece.End - piece.Start),
                       static_cast<std::size_t>(lastPiece.End - lastPiece.Start),
                       std::chrono::steady_clock::now() - roundStart);
      lastPiece = piece;
    }
  }
  // A hole at the end is made by the copy's length.
  if (Uninterrupted([&] { return ftruncate(out, size); }) != 0) return TCopyOutcome::Failed;
  off_t dataInAll = 0;
  for (const TRegion& region : regions) dataInAll += region.End - region.Start;
  struct stat copy {};
  if (copiedInAll != dataInAll || Uninterrupted([&] { return fstat(out, &copy); }) != 0 || copy.st_size != size) {
    return TCopyOutcome::Failed;
  }
  return TCopyOutcome::Copied;
}

}  // namespace karsvren
