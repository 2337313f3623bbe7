// The fake keeps the contract that platform.h and file_system.h state for
// every platform, so that the run's tests cannot pass on a platform that
// would replace a file or move the open list.
#include "fake_platform.h"

#include <gtest/gtest.h>

#include "move/move.h"
#include "run/track_list_file.h"

namespace karsvren::testing {
namespace {

bool Move(TFakePlatform& fake, const char* from, const char* to) {
  return MoveWithoutReplacing(fake.Files, from, to);
}

TEST(FakePlatformContract, TheMoveNeverReplacesAnExistingEntry) {
  TFakePlatform fake;
  fake.Entries["a"] = {.LastWrite = 1990};
  fake.Entries["b"] = {.LastWrite = 2000};
  EXPECT_FALSE(Move(fake, "a", "b"));
  EXPECT_FALSE(Move(fake, "a", "a"));
  EXPECT_EQ(fake.Entries["b"].LastWrite, 2000);
  EXPECT_TRUE(Move(fake, "a", "c"));
  EXPECT_EQ(fake.Entries.count("a"), 0u);
  EXPECT_EQ(fake.Entries["c"].LastWrite, 1990);
  EXPECT_FALSE(Move(fake, "absent", "d"));
}

TEST(FakePlatformContract, BothSeparatorsNameTheSameEntry) {
  TFakePlatform fake;
  fake.Entries["music/01.wav"] = {};
  TFoundEntry entry;
  EXPECT_TRUE(fake.Files.FindEntry("music\\01.wav", entry));
  fake.Entries["taken/x.wav"] = {};
  EXPECT_FALSE(Move(fake, "music\\01.wav", "taken\\x.wav"));
  EXPECT_TRUE(Move(fake, "music\\01.wav", "x.wav"));
  EXPECT_EQ(fake.Entries.count("x.wav"), 1u);
}

// The open list is the file of its name, as the run finds it by its handle
// and by its name: kept in place while the run keeps it, and no open file
// once closed.
TEST(FakePlatformContract, TheOpenListIsTheFileOfItsName) {
  TFakePlatform fake;
  fake.Entries["KARSV.txt"] = {};
  fake.Entries["other.txt"] = {};
  Handle handle = kNoHandle;
  ASSERT_EQ(fake.OpenForReading("KARSV.txt", handle), 0);
  const TKeptInPlace kept = KeptWhileOpen(fake.Files, "KARSV.txt", handle);
  ASSERT_EQ(kept.Files.size(), 2u);
  EXPECT_FALSE(MoveWithoutReplacing(fake.Files, "KARSV.txt", "moved", kept));
  EXPECT_TRUE(MoveWithoutReplacing(fake.Files, "other.txt", "moved", kept));
  ASSERT_EQ(fake.Close(handle), 0);
  TEntry entry;
  EXPECT_EQ(fake.Files.LookAt(handle, entry), TOutcome::Failed);
  EXPECT_TRUE(Move(fake, "KARSV.txt", "moved again"));
}

}  // namespace
}  // namespace karsvren::testing
