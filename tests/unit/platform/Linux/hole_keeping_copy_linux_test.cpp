// The size of a copy's pieces against model disks: a round (a piece copied,
// the one before it waited for) is what a writer of the source may wait
// for, so it must stay well under a second on a slow target once the first
// rounds are past, and the pieces must grow to the largest on a fast one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/Linux/hole_keeping_copy_linux.h"

namespace karsvren {
namespace {

constexpr double kMegabyte = 1 << 20;

// How long a round takes: the copy of its piece from the source, and the
// write-back of the piece before it, side by side; `round` counts from 0.
using TDisk = std::function<double(std::size_t round, std::size_t copied, std::size_t waitedFor)>;

TDisk Steady(double sourcePerSecond, double targetPerSecond) {
  return [=](std::size_t, std::size_t copied, std::size_t waitedFor) {
    return std::max(static_cast<double>(copied) / sourcePerSecond, static_cast<double>(waitedFor) / targetPerSecond);
  };
}

struct TRounds {
  std::vector<double> Seconds;
  std::vector<std::size_t> Pieces;
};

TRounds Copy(const TDisk& disk, std::size_t rounds) {
  TCopyPieces pieces;
  TRounds seen;
  std::size_t before = 0;
  for (std::size_t round = 0; round < rounds; ++round) {
    const std::size_t piece = pieces.Next();
    const double seconds = disk(round, piece, before);
    pieces.RoundTook(piece, before,
                     std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    seen.Seconds.push_back(seconds);
    seen.Pieces.push_back(piece);
    before = piece;
  }
  return seen;
}

double Longest(const std::vector<double>& seconds, std::size_t from) {
  return *std::max_element(seconds.begin() + static_cast<std::ptrdiff_t>(from), seconds.end());
}

TEST(CopyPieces, EveryRoundStaysWellUnderASecondOnSlowTargetsAndSlowSources) {
  const struct {
    const char* What;
    TDisk Disk;
  } rows[] = {
      {"a card that writes 1 MB/s", Steady(2000 * kMegabyte, kMegabyte)},
      {"a card that writes 2 MB/s", Steady(2000 * kMegabyte, 2 * kMegabyte)},
      {"a source read at 1 MB/s onto a fast disk", Steady(kMegabyte, 500 * kMegabyte)},
      // A write throttle that lets every other piece through at once and
      // holds the next for both.
      {"a throttle to 1 MB/s that passes pieces in pairs",
       [](std::size_t round, std::size_t copied, std::size_t waitedFor) {
         return round % 2 == 0 ? static_cast<double>(copied) / (2000 * kMegabyte)
                               : 2 * static_cast<double>(waitedFor) / kMegabyte;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    const TRounds rounds = Copy(row.Disk, 200);
    EXPECT_LT(Longest(rounds.Seconds, 0), 0.5);
    EXPECT_GE(*std::min_element(rounds.Pieces.begin(), rounds.Pieces.end()), kSmallestCopyPiece);
  }
}

TEST(CopyPieces, OnAFastDiskThePiecesGrowToTheLargestAndStayThere) {
  for (const double perSecond : {200 * kMegabyte, 2000 * kMegabyte}) {
    SCOPED_TRACE(std::to_string(perSecond / kMegabyte) + " MB/s");
    const TRounds rounds = Copy(Steady(4000 * kMegabyte, perSecond), 40);
    EXPECT_EQ(rounds.Pieces[10], kLargestCopyPiece);
    EXPECT_EQ(*std::min_element(rounds.Pieces.begin() + 10, rounds.Pieces.end()), kLargestCopyPiece);
  }
}

TEST(CopyPieces, ADiskThatSlowsDownIsFollowedWithinAFewRounds) {
  // 500 MB/s for 30 rounds (the pieces at their largest), then 1 MB/s: the
  // piece under way when the disk slows is waited for whole, and the one
  // chosen before the slow round was seen too; after those, rounds are
  // short again.
  const TRounds rounds = Copy(
      [](std::size_t round, std::size_t copied, std::size_t waitedFor) {
        return Steady(2000 * kMegabyte, round < 30 ? 500 * kMegabyte : kMegabyte)(round, copied, waitedFor);
      },
      60);
  ASSERT_EQ(rounds.Pieces[29], kLargestCopyPiece);
  EXPECT_GT(rounds.Seconds[30], 1.0);
  EXPECT_LT(Longest(rounds.Seconds, 33), 0.5);
}

TEST(CopyPieces, ATargetSlowerThanTheSmallestPieceAllowsKeepsThatPiece) {
  // 16 KB/s: even the smallest piece takes seconds, and the copy goes on
  // by it, never by nothing.
  const TRounds rounds = Copy(Steady(2000 * kMegabyte, kMegabyte / 64), 20);
  EXPECT_EQ(rounds.Pieces.back(), kSmallestCopyPiece);
}

}  // namespace
}  // namespace karsvren
