// The move's first steps on the fake file system: which names it gives where,
// and that a plain rename within one file system asks nothing of the target's
// folder (the look at its facts costs a dozen calls, once per track).
#include "move/move.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_file_system.h"

namespace karsvren::testing {
namespace {

using TFake = TFakeFileSystem;

struct TNameCase {
  const char* Case;
  TFake::TProfile (*Profile)();
  const char* Target;
  bool Moved;
  bool FolderAsked;
};

class MoveNames : public ::testing::TestWithParam<TNameCase> {};

TEST_P(MoveNames, TheFolderIsAskedOnlyWhereItsFactsDecide) {
  const TNameCase& c = GetParam();
  TFake fake(c.Profile(), TFake::Ext4());
  fake.MakeFolder("/a/in");
  fake.MakeFolder("/b/out");
  fake.MakeFile("/a/in/Track 01.wav", "the track");
  fake.SyncEverything();

  EXPECT_EQ(MoveWithoutReplacing(fake, "/a/in/Track 01.wav", c.Target), c.Moved);

  EXPECT_EQ(fake.BytesAt(c.Target).has_value(), c.Moved);
  EXPECT_EQ(fake.BytesAt("/a/in/Track 01.wav").has_value(), !c.Moved);
  const bool asked = std::count(fake.CallNames.begin(), fake.CallNames.end(), "FactsOf") > 0;
  EXPECT_EQ(asked, c.FolderAsked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MoveNames,
    ::testing::Values(
        TNameCase{"PlainNameOnExt4", &TFake::Ext4, "/a/in/01 Title.wav", true, false},
        TNameCase{"PlainNameOnVfat", &TFake::Vfat, "/a/in/01 Title.wav", true, false},
        TNameCase{"AQuestionMarkOnExt4", &TFake::Ext4, "/a/in/Why?.wav", true, true},
        TNameCase{"AQuestionMarkOnVfat", &TFake::Vfat, "/a/in/Why?.wav", false, true},
        TNameCase{"AColonOnExFat", &TFake::ExFat, "/a/in/A: B.wav", false, true},
        TNameCase{"PlainNameToAnotherDevice", &TFake::Ext4, "/b/out/01 Title.wav", true, true}),
    [](const ::testing::TestParamInfo<TNameCase>& param) { return std::string(param.param.Case); });

// A new name that is the old one but for case: where case folds, the file
// takes the new case whatever identity each spelling shows (one inode on
// vfat, one per spelling on exFAT through FUSE), and a file under the new
// name in another case, being another file's, is never replaced.
TEST(MoveCase, ACaseOnlyRenameGivesTheNewCaseAndReplacesNothing) {
  using TFiles = std::map<std::string, std::string>;
  const struct {
    const char* What;
    TFake::TProfile (*Profile)();
    const char* Target;
    TFiles Others;  // besides the track, in /a/in/
    bool Moved;
    TFiles After;
  } rows[] = {
      {"exFAT: the last part's case", &TFake::ExFat, "/a/in/TRACK 01.wav", {}, true,
       {{"/a/in/TRACK 01.wav", "the track"}}},
      {"exFAT: the folder part in another case too", &TFake::ExFat, "/a/IN/track 01.WAV", {}, true,
       {{"/a/in/track 01.WAV", "the track"}}},
      {"exFAT: \\ for /", &TFake::ExFat, "/a\\in\\TRACK 01.wav", {}, true, {{"/a/in/TRACK 01.wav", "the track"}}},
      {"vfat: the last part's case", &TFake::Vfat, "/a/in/TRACK 01.wav", {}, true,
       {{"/a/in/TRACK 01.wav", "the track"}}},
      {"exFAT: another file under the new name in another case", &TFake::ExFat, "/a/in/Title.wav",
       {{"/a/in/TITLE.wav", "another file"}}, false,
       {{"/a/in/Track 01.wav", "the track"}, {"/a/in/TITLE.wav", "another file"}}},
      {"ext4: another name", &TFake::Ext4, "/a/in/TRACK 01.wav", {}, true, {{"/a/in/TRACK 01.wav", "the track"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    TFake fake(row.Profile(), TFake::Ext4());
    fake.MakeFolder("/a/in");
    fake.MakeFile("/a/in/Track 01.wav", "the track");
    for (const auto& [name, bytes] : row.Others) fake.MakeFile(name, bytes);
    fake.SyncEverything();

    EXPECT_EQ(MoveWithoutReplacing(fake, "/a/in/Track 01.wav", row.Target), row.Moved);

    TFiles after;
    for (const TFake::TFound& each : fake.Everything()) {
      if (each.Kind == TEntry::TKind::Regular) after[each.Name] = each.Bytes;
    }
    EXPECT_EQ(after, row.After);
    EXPECT_TRUE(fake.Replaced.empty());
  }
}

// Where a rename is a link and the old name's removal (NTFS through FUSE),
// the new name's folder is written to the disk before the old name goes:
// without a journal the removal could reach the disk first, and a cut
// between the two would leave the file under no name.
TEST(MoveOrder, ALinkedNewNameIsOnTheDiskBeforeTheOldNameGoes) {
  const std::string source = "/a/in/Track 01.wav";
  for (const char* target : {"/a/in/01 Title.wav", "/a/out/01 Title.wav"}) {
    SCOPED_TRACE(target);
    TFake fake(TFake::NtfsThroughFuse());
    fake.MakeFolder("/a/in");
    fake.MakeFolder("/a/out");
    fake.MakeFile(source, "the track");
    fake.SyncEverything();

    ASSERT_TRUE(MoveWithoutReplacing(fake, source, target));

    const auto lineOf = [&fake](const std::string& wanted, std::size_t from) {
      for (std::size_t at = from; at < fake.Log.size(); ++at) {
        if (fake.Log[at].find(wanted) != std::string::npos) return at;
      }
      return fake.Log.size();
    };
    const std::size_t linked = lineOf(" Link " + source + " -> " + target, 0);
    ASSERT_LT(linked, fake.Log.size());
    // The old name goes by a rename to a private name, then its removal.
    const std::size_t oldNameGoes = lineOf(" Rename " + source + " -> ", linked);
    ASSERT_LT(oldNameGoes, fake.Log.size());
    const std::string folder = std::string(target).substr(0, std::string(target).rfind('/') + 1);
    EXPECT_LT(lineOf(" SyncFolder " + folder, linked), oldNameGoes);
  }
}

// Through FUSE a name removed while its file is open stays in its folder as
// a hidden one until the file is closed. Where the rename that names the
// copy reports a failure it did not have (its reply lost), the move fails
// and takes the name back from the copy: the copy is closed before the
// target's folder is synced, so that the sync puts no hidden name of it on
// the disk.
TEST(MoveOrder, AFailedMoveClosesItsCopyBeforeTheTargetFolderIsSynced) {
  const std::string source = "/a/in/Track 01.wav";
  const std::string target = "/b/out/01 Title.wav";
  const auto scene = [&source](TFake& fake) {
    fake.MakeFolder("/a/in");
    fake.MakeFolder("/b/out");
    fake.MakeFile(source, "the track");
    fake.SyncEverything();
  };
  std::size_t naming = 0;
  {
    TFake clean(TFake::Ext4(), TFake::ExFat());
    scene(clean);
    ASSERT_TRUE(MoveWithoutReplacing(clean, source, target));
    for (std::size_t at = 0; at < clean.CallNames.size(); ++at) {
      if (clean.CallNames[at] == "Rename" && clean.Log[at].find(" -> " + target) != std::string::npos) naming = at + 1;
    }
  }
  ASSERT_GT(naming, 0u) << "no rename names the copy";

  TFake fake(TFake::Ext4(), TFake::ExFat());
  scene(fake);
  fake.Faults[naming] = {TOutcome::Failed, true};
  std::vector<std::string> hiddenAtSync;
  bool synced = false;
  for (std::size_t call = naming + 1; call <= naming + 64; ++call) {
    fake.Acts[call] = [&](TFake& files) {
      if (files.Log.back().find(" SyncFolder /b/out/") == std::string::npos) return;
      synced = true;
      for (const TFake::TFound& found : files.Everything()) {
        if (found.Name.rfind("/b/out/.fuse_hidden", 0) == 0) hiddenAtSync.push_back(found.Name);
      }
    };
  }
  EXPECT_FALSE(MoveWithoutReplacing(fake, source, target));
  EXPECT_TRUE(synced) << "the target's folder was not synced after the failure";
  EXPECT_EQ(hiddenAtSync, std::vector<std::string>{});
  EXPECT_EQ(fake.BytesAt(source), "the track");
  EXPECT_EQ(fake.BytesAt(target), std::nullopt);
}

}  // namespace
}  // namespace karsvren::testing
