// The fake platform's files are the file system in memory that the move's
// tests use: the open list is a file there, which the run finds by its
// handle and by its name.
#include "fake_platform.h"

#include <gtest/gtest.h>

#include "move/move.h"
#include "run/track_list_file.h"

namespace karsvren::testing {
namespace {

// Kept in place while the run keeps it open, and no open file once closed.
TEST(FakePlatform, TheOpenListIsTheFileOfItsName) {
  TFakePlatform fake;
  fake.List = "the list";
  fake.MakeTrack("other.txt");
  Handle handle = kNoHandle;
  ASSERT_EQ(fake.OpenForReading("KARSV.txt", handle), 0);
  EXPECT_EQ(fake.Files.BytesAt("KARSV.txt"), "the list");
  const TKeptInPlace kept = KeptWhileOpen(fake.Files, "KARSV.txt", handle);
  ASSERT_EQ(kept.Files.size(), 2u);
  EXPECT_FALSE(MoveWithoutReplacing(fake.Files, "KARSV.txt", "moved", kept));
  EXPECT_TRUE(MoveWithoutReplacing(fake.Files, "other.txt", "moved", kept));
  ASSERT_EQ(fake.Close(handle), 0);
  TEntry entry;
  EXPECT_EQ(fake.Files.LookAt(handle, entry), TOutcome::Failed);
  EXPECT_TRUE(MoveWithoutReplacing(fake.Files, "KARSV.txt", "moved again"));
}

// The file system's calls are logged among the platform's own, in order.
TEST(FakePlatform, LogsTheFileSystemsCallsAmongItsOwn) {
  TFakePlatform fake;
  fake.MakeTrack("a");
  Handle handle = kNoHandle;
  ASSERT_EQ(fake.OpenForReading("KARSV.txt", handle), 0);
  TEntry entry;
  EXPECT_EQ(fake.Files.Look("a", entry), TOutcome::Done);
  ASSERT_EQ(fake.Close(handle), 0);
  EXPECT_EQ(fake.Log, (std::vector<std::string>{"open list KARSV.txt", "Look a", "close list"}));
}

}  // namespace
}  // namespace karsvren::testing
