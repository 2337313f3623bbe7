// The copy that keeps holes: a copy that stops, does not fit or is whole,
// and goes in pieces. The size of the pieces against model disks: a round
// (a piece copied, the one before it waited for) is what a writer of the
// source may wait for, so it must stay well under a second on a slow target
// once the first rounds are past, and the pieces must grow to the largest
// on a fast one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Two files in a temporary folder: a sparse source and an empty copy.
class HoleKeepingCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/karsvren-copy-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    in_ = open((folder_ + "/in").c_str(), O_CREAT | O_RDWR, 0600);
    out_ = open((folder_ + "/out").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(in_, 0);
    ASSERT_GE(out_, 0);
    ASSERT_EQ(pwrite(in_, data_.data(), data_.size(), 0), static_cast<ssize_t>(data_.size()));
    ASSERT_EQ(pwrite(in_, data_.data(), data_.size(), kSize / 2), static_cast<ssize_t>(data_.size()));
    ASSERT_EQ(ftruncate(in_, kSize), 0);
  }
  void TearDown() override {
    close(in_);
    close(out_);
    unlink((folder_ + "/in").c_str());
    unlink((folder_ + "/out").c_str());
    rmdir(folder_.c_str());
  }

  off_t SizeOfCopy() const {
    struct stat status {};
    return fstat(out_, &status) == 0 ? status.st_size : -1;
  }

  static constexpr off_t kSize = off_t{40} << 20;
  const std::string data_ = std::string(4096, 'd');
  std::string folder_;
  int in_ = -1;
  int out_ = -1;
};

TEST_F(HoleKeepingCopy, AWholeCopyHasTheDataAndTheLength) {
  ASSERT_EQ(CopyKeepingHoles(in_, out_, kSize, -1, true, [] { return true; }), TCopyOutcome::Copied);
  EXPECT_EQ(SizeOfCopy(), kSize);
  std::string read(data_.size(), '\0');
  ASSERT_EQ(pread(out_, read.data(), read.size(), kSize / 2), static_cast<ssize_t>(read.size()));
  EXPECT_EQ(read, data_);
}

TEST_F(HoleKeepingCopy, ACopyWithoutRoomWritesNothing) {
  EXPECT_EQ(CopyKeepingHoles(in_, out_, kSize, 4096, true, [] { return true; }), TCopyOutcome::NoRoom);
  EXPECT_EQ(SizeOfCopy(), 0);
}

TEST_F(HoleKeepingCopy, WhereHolesAreNotKeptTheCopyNeedsRoomForItsWholeLength) {
  EXPECT_EQ(CopyKeepingHoles(in_, out_, kSize, kSize / 2, false, [] { return true; }), TCopyOutcome::NoRoom);
  EXPECT_EQ(SizeOfCopy(), 0);
  EXPECT_EQ(CopyKeepingHoles(in_, out_, kSize, kSize / 2, true, [] { return true; }), TCopyOutcome::Copied);
}

TEST_F(HoleKeepingCopy, ACopyThatMayNotGoOnStopsBeforeThePiece) {
  int asked = 0;
  EXPECT_EQ(CopyKeepingHoles(in_, out_, kSize, -1, true, [&asked] { return ++asked < 2; }), TCopyOutcome::Stopped);
  EXPECT_EQ(asked, 2);
}

// The bytes go in the pieces that the rounds size: the first of
// kFirstCopyPiece, each later one at most twice the one before and within
// the smallest and the largest (the last one cut by the file's end). Pieces
// of a fixed large size would hold a writer of the source for seconds on a
// slow target. The copy's length as each piece begins tells the pieces.
TEST_F(HoleKeepingCopy, TheBytesGoInThePiecesThatTheRoundsSize) {
  constexpr off_t kData = off_t{3} << 20;
  ASSERT_EQ(ftruncate(in_, 0), 0);
  const std::string bytes(static_cast<std::size_t>(kData), 'b');
  ASSERT_EQ(pwrite(in_, bytes.data(), bytes.size(), 0), kData);
  std::vector<off_t> begins;
  ASSERT_EQ(CopyKeepingHoles(in_, out_, kData, -1, true,
                             [&] {
                               begins.push_back(SizeOfCopy());
                               return true;
                             }),
            TCopyOutcome::Copied);
  begins.push_back(kData);
  ASSERT_GE(begins.size(), 4u) << "the 3 MB went in " << begins.size() - 1 << " pieces";
  EXPECT_EQ(begins[0], 0);
  EXPECT_EQ(begins[1] - begins[0], static_cast<off_t>(kFirstCopyPiece));
  for (std::size_t piece = 1; piece + 2 < begins.size(); ++piece) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    const off_t size = begins[piece + 1] - begins[piece];
    EXPECT_LE(size, 2 * (begins[piece] - begins[piece - 1]));
    EXPECT_GE(size, static_cast<off_t>(kSmallestCopyPiece));
    EXPECT_LE(size, static_cast<off_t>(kLargestCopyPiece));
  }
}

}  // namespace
}  // namespace karsvren
