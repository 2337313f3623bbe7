// What the move keeps where it is, on the fake's file systems: the kept
// files by identity, under any of their names; and where each spelling of
// a name shows an identity of its own (exFAT through FUSE), the kept name
// in another case of ASCII letters, in any folder of a kept file's device,
// where that folder's file system folds case. Another file moves.
#include "move/kept_in_place.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_file_system.h"
#include "move/move.h"

namespace karsvren {
namespace {

using testing::TFakeFileSystem;
using TFake = TFakeFileSystem;

struct TKeptCase {
  const char* Name;
  TFake::TProfile (*Profile)();
  const char* Source;  // moved to "/a/in/moved.wav" or "/b/moved.wav"
  bool Kept;
};

class KeptInPlace : public ::testing::TestWithParam<TKeptCase> {};

TEST_P(KeptInPlace, TheKeptFileStaysUnderEveryNameAndAnotherFileMoves) {
  const TKeptCase& c = GetParam();
  TFake fake(c.Profile(), TFake::Ext4());
  fake.MakeFolder("/a/in");
  fake.MakeFolder("/a/other");
  fake.MakeFolder("/b");
  fake.MakeFile("/a/in/KARSV.txt", "the list");
  fake.MakeFile("/a/in/Track.wav", "a track");
  fake.MakeFile("/a/other/karsv.txt", "a list of another folder");
  fake.MakeFile("/b/KARSV.txt", "a list on another device");
  fake.SyncEverything();
  TEntry list;
  ASSERT_EQ(fake.Look("/a/in/KARSV.txt", list), TOutcome::Done);
  const TKeptInPlace kept{{list}, "KARSV.txt"};

  const std::string target = std::string(c.Source).rfind("/b/", 0) == 0 ? "/b/moved.wav" : "/a/in/moved.wav";
  const std::string bytes = *fake.BytesAt(c.Source);
  EXPECT_EQ(MoveWithoutReplacing(fake, c.Source, target, kept), !c.Kept);
  const std::optional<std::string> none;
  EXPECT_EQ(fake.BytesAt(target), c.Kept ? none : bytes);
  EXPECT_EQ(fake.BytesAt(c.Source), c.Kept ? bytes : none);
  EXPECT_EQ(fake.BytesAt("/a/in/KARSV.txt"), "the list");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptInPlace,
    ::testing::Values(
        TKeptCase{"TheListOnExt4", &TFake::Ext4, "/a/in/KARSV.txt", true},
        TKeptCase{"AnotherFileOnExt4", &TFake::Ext4, "/a/in/Track.wav", false},
        // Where case counts, a name of the list's in another case is
        // another file.
        TKeptCase{"TheListsNameInAnotherFolderOnExt4", &TFake::Ext4, "/a/other/karsv.txt", false},
        TKeptCase{"TheListInAnotherCaseOnCasefoldExt4", &TFake::CasefoldExt4, "/a/in/karsv.TXT", true},
        TKeptCase{"TheListInAnotherCaseOnExFatThroughFuse", &TFake::ExFat, "/a/in/karsv.TXT", true},
        // exFAT through FUSE cannot tell whether another spelling of a
        // folder is the list's: the list's name is kept in any folder of
        // its device there.
        TKeptCase{"TheListsNameInAnotherFolderOnExFatThroughFuse", &TFake::ExFat, "/a/other/karsv.txt", true},
        TKeptCase{"AnotherFileOnExFatThroughFuse", &TFake::ExFat, "/a/in/Track.wav", false},
        TKeptCase{"TheListsNameOnAnotherDevice", &TFake::ExFat, "/b/KARSV.txt", false}),
    [](const ::testing::TestParamInfo<TKeptCase>& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace karsvren
