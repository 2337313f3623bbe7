// The in-memory file system keeps the seam's contract on the points the
// move's simulator leans on: a test that passed on a fake kinder than a
// real file system would prove nothing.
#include "fake_file_system.h"

#include <gtest/gtest.h>

#include <optional>

namespace karsvren::testing {
namespace {

using TFake = TFakeFileSystem;

TEST(FakeFileSystem, ARenameThatMustNotReplaceRefusesAnExistingNameOrIsNotThere) {
  struct TCase {
    TFake::TProfile Profile;
    TOutcome ToTaken;
    TOutcome ToFree;
  };
  for (const TCase& each : {TCase{TFake::Ext4(), TOutcome::Exists, TOutcome::Done},
                            TCase{TFake::WindowsVolume(), TOutcome::Exists, TOutcome::Done},
                            TCase{TFake::ExFat(), TOutcome::Exists, TOutcome::Unsupported},
                            TCase{TFake::NetworkMount(), TOutcome::Exists, TOutcome::Unsupported}}) {
    SCOPED_TRACE(each.Profile.Name);
    TFake fake(each.Profile);
    fake.MakeFile("/a/x", "x");
    fake.MakeFile("/a/y", "y");
    EXPECT_EQ(fake.RenameNoReplace("/a/x", "/a/y"), each.ToTaken);
    EXPECT_EQ(fake.BytesAt("/a/y"), "y");
    EXPECT_EQ(fake.RenameNoReplace("/a/x", "/a/z"), each.ToFree);
    EXPECT_EQ(fake.RenameNoReplace("/a/x", "/b/z"), TOutcome::OtherDevice);
  }
}

TEST(FakeFileSystem, LinksAsEachFileSystemMakesThem) {
  // As the contract scripts saw: a link onto an existing name is refused as
  // such where links are tried at all; the Windows adapter tries none.
  struct TCase {
    TFake::TProfile Profile;
    TOutcome OntoAnExistingName;
    TOutcome Own;
    TOutcome AnotherUsers;
  };
  for (const TCase& each :
       {TCase{TFake::Ext4(), TOutcome::Exists, TOutcome::Done, TOutcome::Done},
        TCase{TFake::NtfsThroughFuse(), TOutcome::Exists, TOutcome::Done, TOutcome::Failed},
        TCase{TFake::ExFat(), TOutcome::Exists, TOutcome::Unsupported, TOutcome::Unsupported},
        TCase{TFake::WindowsVolume(), TOutcome::Unsupported, TOutcome::Unsupported, TOutcome::Unsupported}}) {
    SCOPED_TRACE(each.Profile.Name);
    TFake fake(each.Profile);
    fake.MakeFile("/a/own", "o");
    fake.MakeFile("/a/theirs", "t", 0644, false);
    EXPECT_EQ(fake.Link("/a/own", "/a/theirs"), each.OntoAnExistingName);
    EXPECT_EQ(fake.Link("/a/own", "/a/own2"), each.Own);
    EXPECT_EQ(fake.Link("/a/theirs", "/a/theirs2"), each.AnotherUsers);
  }
}

TEST(FakeFileSystem, ACrashDropsWhatWasNotSynced) {
  TFake fake(TFake::Ext4());
  fake.MakeFolder("/a/in");
  fake.MakeFolder("/b/out");
  fake.MakeFile("/a/in/kept", "kept");
  fake.SyncEverything();

  TFile unsyncedName = kNoFile;
  ASSERT_EQ(fake.CreateNew("/b/out/bytes synced", unsyncedName), TOutcome::Done);
  TFile syncedName = kNoFile;
  ASSERT_EQ(fake.CreateNew("/b/out/name synced", syncedName), TOutcome::Done);
  TFile unnamed = kNoFile;
  ASSERT_EQ(fake.CreateUnnamed("/b/out/", unnamed), TOutcome::Done);
  TFile in = kNoFile;
  ASSERT_EQ(fake.OpenSource("/a/in/kept", in), TOutcome::Done);
  for (const TFile copy : {unsyncedName, syncedName, unnamed}) {
    ASSERT_EQ(fake.CopyData(in, copy, 4, -1, true, [] { return true; }), TOutcome::Done);
  }
  ASSERT_EQ(fake.Sync(unsyncedName), TOutcome::Done);
  ASSERT_EQ(fake.Sync(unnamed), TOutcome::Done);
  ASSERT_EQ(fake.SyncFolder("/b/out/"), TOutcome::Done);
  ASSERT_EQ(fake.Remove("/b/out/bytes synced"), TOutcome::Done);
  ASSERT_EQ(fake.RenameNoReplace("/a/in/kept", "/a/in/renamed"), TOutcome::Done);

  fake.Crash(TFake::TNamesKept::Synced, TFake::TNamesKept::Synced);
  EXPECT_EQ(fake.BytesAt("/a/in/kept"), "kept");
  EXPECT_EQ(fake.BytesAt("/a/in/renamed"), std::nullopt);
  EXPECT_EQ(fake.BytesAt("/b/out/bytes synced"), "kept");  // its removal was not synced
  EXPECT_EQ(fake.BytesAt("/b/out/name synced"), "");       // its bytes were not
  EXPECT_EQ(fake.Everything().size(), 3u);                 // the unnamed file is gone
  EXPECT_EQ(fake.OpenFiles(), 0u);
}

TEST(FakeFileSystem, ARenameBetweenTwoFoldersReachesTheDiskWithEither) {
  TFake fake(TFake::Ext4());
  fake.MakeFolder("/a/in");
  fake.MakeFolder("/a/out");
  fake.MakeFile("/a/in/x", "x");
  fake.SyncEverything();
  ASSERT_EQ(fake.RenameNoReplace("/a/in/x", "/a/out/x"), TOutcome::Done);
  ASSERT_EQ(fake.SyncFolder("/a/out/"), TOutcome::Done);
  fake.Crash(TFake::TNamesKept::Synced, TFake::TNamesKept::Synced);
  EXPECT_EQ(fake.BytesAt("/a/in/x"), std::nullopt);
  EXPECT_EQ(fake.BytesAt("/a/out/x"), "x");
}

// Where a rename reaches the disk in pieces, a crash that keeps the removal
// of its old entry alone leaves the file under no name, until the folder's
// sync has put the rename on the disk whole; where a rename is one write, the
// old name stays.
TEST(FakeFileSystem, ACrashHalfwayThroughARenameInPiecesLeavesTheFileUnderNoName) {
  struct TCase {
    TFake::TProfile Profile;
    bool Synced;
    std::optional<std::string> AtOld, AtNew;
  };
  const std::vector<TCase> cases = {
      {TFake::Ext4(), false, "x", std::nullopt},
      {TFake::ExFat(), false, std::nullopt, std::nullopt},
      {TFake::Vfat(), false, std::nullopt, std::nullopt},
      {TFake::NtfsThroughFuse(), false, std::nullopt, std::nullopt},
      {TFake::ExFat(), true, std::nullopt, "x"},
  };
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.Profile.Name + (each.Synced ? ", synced" : ""));
    TFake fake(each.Profile);
    fake.MakeFolder("/a/in");
    fake.MakeFile("/a/in/old", "x");
    fake.SyncEverything();
    ASSERT_EQ(fake.Rename("/a/in/old", "/a/in/new"), TOutcome::Done);
    if (each.Synced) { ASSERT_EQ(fake.SyncFolder("/a/in/"), TOutcome::Done); }
    fake.Crash(TFake::TNamesKept::RenamesHalfway, TFake::TNamesKept::Synced);
    EXPECT_EQ(fake.BytesAt("/a/in/old"), each.AtOld);
    EXPECT_EQ(fake.BytesAt("/a/in/new"), each.AtNew);
    const bool lost = !each.AtOld && !each.AtNew;
    EXPECT_EQ(fake.NamesLostHalfway(), lost ? std::vector<std::string>{"/a/in/old"} : std::vector<std::string>{});
  }
}

// Through FUSE a name removed while its file is open stays as a hidden name
// until the last close; a sync of the folder meanwhile puts it on the disk,
// where a crash leaves a whole second copy. Closed before the sync, the
// file leaves nothing.
TEST(FakeFileSystem, ThroughFuseARemovedNameOfAnOpenFileStaysHiddenUntilItIsClosed) {
  for (const bool syncedWhileOpen : {true, false}) {
    SCOPED_TRACE(syncedWhileOpen ? "synced while open" : "closed, then synced");
    TFake fake(TFake::ExFat());
    fake.MakeFolder("/a/in");
    fake.MakeFile("/a/in/x", "x");
    fake.SyncEverything();
    TFile file = kNoFile;
    ASSERT_EQ(fake.OpenSource("/a/in/x", file), TOutcome::Done);
    ASSERT_EQ(fake.Remove("/a/in/x"), TOutcome::Done);
    ASSERT_EQ(fake.Everything().size(), 1u);
    EXPECT_EQ(fake.Everything()[0].Name, "/a/in/.fuse_hidden1");
    EXPECT_EQ(fake.Everything()[0].Bytes, "x");
    if (syncedWhileOpen) {
      ASSERT_EQ(fake.SyncFolder("/a/in/"), TOutcome::Done);
    }
    fake.Close(file);
    EXPECT_TRUE(fake.Everything().empty());
    if (!syncedWhileOpen) {
      ASSERT_EQ(fake.SyncFolder("/a/in/"), TOutcome::Done);
    }
    fake.Crash(TFake::TNamesKept::Synced, TFake::TNamesKept::Synced);
    EXPECT_EQ(fake.BytesAt("/a/in/.fuse_hidden1"),
              syncedWhileOpen ? std::optional<std::string>("x") : std::nullopt);
  }
  TFake ext4(TFake::Ext4());
  ext4.MakeFile("/a/x", "x");
  TFile file = kNoFile;
  ASSERT_EQ(ext4.OpenSource("/a/x", file), TOutcome::Done);
  ASSERT_EQ(ext4.Remove("/a/x"), TOutcome::Done);
  EXPECT_TRUE(ext4.Everything().empty());
  ext4.Close(file);
}

TEST(FakeFileSystem, VfatFindsANameInAnyCaseAndACaseOnlyRenameIsOntoItself) {
  TFake fake(TFake::Vfat());
  fake.MakeFile("/a/Track.wav", "t");
  TEntry upper;
  TEntry lower;
  ASSERT_EQ(fake.Look("/a/Track.wav", upper), TOutcome::Done);
  ASSERT_EQ(fake.Look("/a/TRACK.WAV", lower), TOutcome::Done);
  EXPECT_EQ(upper.Index, lower.Index);
  EXPECT_EQ(fake.Rename("/a/Track.wav", "/a/track.wav"), TOutcome::Done);
  ASSERT_EQ(fake.Everything().size(), 1u);
  EXPECT_EQ(fake.Everything()[0].Name, "/a/Track.wav");
  TFile file = kNoFile;
  EXPECT_EQ(fake.CreateNew("/a/tRaCk.wav", file), TOutcome::Exists);
  EXPECT_EQ(fake.CreateNew("/a/what?", file), TOutcome::Failed);
}

// As exfat-fuse was seen to do on a loop device: "Song.mp3", "SONG.mp3" and
// "song.MP3" showed inodes 2, 3 and 4, each again on a second look; a rename
// keeps the inode of the spelling it was made under; after a rename away,
// the other spelling still showed the file for a second, the renamed one
// none; a rename that must not replace refused another spelling of an
// existing name (EEXIST) and any free name (EINVAL); a plain rename to
// another spelling gave the new case.
TEST(FakeFileSystem, ExFatThroughFuseShowsEachSpellingOfANameAsAFileOfItsOwn) {
  TFake fake(TFake::ExFat());
  fake.MakeFile("/a/Song.mp3", "s");
  TEntry first;
  TEntry upper;
  TEntry other;
  TEntry again;
  ASSERT_EQ(fake.Look("/a/Song.mp3", first), TOutcome::Done);
  ASSERT_EQ(fake.Look("/a/SONG.mp3", upper), TOutcome::Done);
  ASSERT_EQ(fake.Look("/a/song.MP3", other), TOutcome::Done);
  ASSERT_EQ(fake.Look("/a/Song.mp3", again), TOutcome::Done);
  EXPECT_NE(first.Index, upper.Index);
  EXPECT_NE(first.Index, other.Index);
  EXPECT_NE(upper.Index, other.Index);
  EXPECT_EQ(first.Index, again.Index);

  EXPECT_EQ(fake.RenameNoReplace("/a/Song.mp3", "/a/SONG.mp3"), TOutcome::Exists);
  EXPECT_EQ(fake.RenameNoReplace("/a/Song.mp3", "/a/.aside"), TOutcome::Unsupported);
  ASSERT_EQ(fake.Rename("/a/Song.mp3", "/a/.aside"), TOutcome::Done);
  TEntry aside;
  ASSERT_EQ(fake.Look("/a/.aside", aside), TOutcome::Done);
  EXPECT_EQ(aside.Index, first.Index);
  TEntry lingering;
  EXPECT_EQ(fake.Look("/a/Song.mp3", lingering), TOutcome::Missing);
  ASSERT_EQ(fake.Look("/a/SONG.mp3", lingering), TOutcome::Done);
  EXPECT_EQ(lingering.Index, upper.Index);

  ASSERT_EQ(fake.Rename("/a/.aside", "/a/SONG.mp3"), TOutcome::Done);
  ASSERT_EQ(fake.Rename("/a/SONG.mp3", "/a/song.mp3"), TOutcome::Done);
  ASSERT_EQ(fake.Everything().size(), 1u);
  EXPECT_EQ(fake.Everything()[0].Name, "/a/song.mp3");
  EXPECT_TRUE(fake.Replaced.empty());
}

TEST(FakeFileSystem, AWriterBreaksALeaseAndWritesOnceItIsReleasedButNeverThroughAShareMode) {
  TFake leased(TFake::Ext4());
  leased.MakeFile("/a/x", "x");
  TFile file = kNoFile;
  ASSERT_EQ(leased.OpenSource("/a/x", file), TOutcome::Done);
  ASSERT_EQ(leased.Hold(file), TOutcome::Done);
  EXPECT_TRUE(leased.StillHeld(file));
  EXPECT_TRUE(leased.OtherAppends("/a/x", "+"));
  EXPECT_FALSE(leased.StillHeld(file));
  EXPECT_EQ(leased.BytesAt("/a/x"), "x");
  leased.Release(file);
  EXPECT_EQ(leased.BytesAt("/a/x"), "x+");

  TFake shared(TFake::WindowsVolume());
  shared.MakeFile("/a/x", "x");
  ASSERT_EQ(shared.OpenSource("/a/x", file), TOutcome::Done);
  ASSERT_EQ(shared.Hold(file), TOutcome::Done);
  EXPECT_FALSE(shared.OtherAppends("/a/x", "+"));
  EXPECT_FALSE(shared.OtherRenames("/a/x", "/a/y"));
  EXPECT_EQ(shared.RenameNoReplace("/a/x", "/a/y"), TOutcome::Failed);  // not by name while open
  EXPECT_EQ(shared.RenameHeld(file, "/a/x", "/a/y"), TOutcome::Done);
  EXPECT_TRUE(shared.StillHeld(file));
  EXPECT_EQ(shared.RemoveHeld(file, "/a/y"), TOutcome::Done);
  EXPECT_EQ(shared.BytesAt("/a/y"), "x");  // until it is closed
  shared.Close(file);
  EXPECT_TRUE(shared.Everything().empty());

  TFake network(TFake::NetworkMount());
  network.MakeFile("/a/x", "x", 0644);
  ASSERT_EQ(network.OpenSource("/a/x", file), TOutcome::Done);
  EXPECT_EQ(network.Hold(file), TOutcome::Unsupported);
  TFake theirs(TFake::Ext4());
  theirs.MakeFile("/a/x", "x", 0644, false);
  ASSERT_EQ(theirs.OpenSource("/a/x", file), TOutcome::Done);
  EXPECT_EQ(theirs.Hold(file), TOutcome::Unsupported);
}

// Through FUSE a lease covers only the name it was taken through (measured:
// a writer through another hard link on ntfs-3g, or another case of the
// name on exfat-fuse, opens and writes at once): a file of more than one
// name is not held there, and on exFAT through FUSE no file is.
TEST(FakeFileSystem, ThroughFuseOnlyAFileOfOneNameIsHeld) {
  const struct {
    TFake::TProfile Profile;
    TOutcome OneName, TwoNames;  // Hold of a file of one name, then of two
  } rows[] = {
      {TFake::NtfsThroughFuse(), TOutcome::Done, TOutcome::Unsupported},
      {TFake::NtfsThroughFuseWithoutPermissions(), TOutcome::Done, TOutcome::Unsupported},
      {TFake::ExFat(), TOutcome::Unsupported, TOutcome::Unsupported},  // no links: every case a name
      {TFake::Ext4(), TOutcome::Done, TOutcome::Done},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Profile.Name);
    TFake fake(row.Profile);
    fake.MakeFolder("/a");
    fake.MakeFile("/a/x", "x");
    TFile file = kNoFile;
    ASSERT_EQ(fake.OpenSource("/a/x", file), TOutcome::Done);
    EXPECT_EQ(fake.Hold(file), row.OneName);
    fake.Release(file);
    fake.Close(file);
    if (fake.Link("/a/x", "/a/y") != TOutcome::Done) continue;
    ASSERT_EQ(fake.OpenSource("/a/x", file), TOutcome::Done);
    EXPECT_EQ(fake.Hold(file), row.TwoNames);
    fake.Close(file);
  }
}

TEST(FakeFileSystem, ScriptsCountEveryCallAndActBeforeIt) {
  TFake fake(TFake::NetworkMount());
  fake.MakeFile("/a/x", "x");
  fake.Faults[2] = {TOutcome::Failed, true};  // the reply lost after the work
  fake.Faults[3] = {TOutcome::Exists, false};
  fake.Acts[4] = [](TFake& files) { files.OtherMakes("/a/taken", "theirs"); };
  TEntry entry;
  EXPECT_EQ(fake.Look("/a/x", entry), TOutcome::Done);
  EXPECT_EQ(fake.Link("/a/x", "/a/y"), TOutcome::Failed);
  EXPECT_EQ(fake.BytesAt("/a/y"), "x");
  EXPECT_EQ(fake.Link("/a/x", "/a/z"), TOutcome::Exists);
  EXPECT_EQ(fake.BytesAt("/a/z"), std::nullopt);
  EXPECT_EQ(fake.Look("/a/taken", entry), TOutcome::Done);
  EXPECT_EQ(fake.Calls(), 4u);

  fake.NextRun();
  fake.CrashBefore = 2;
  EXPECT_EQ(fake.Remove("/a/y"), TOutcome::Done);
  EXPECT_EQ(fake.Remove("/a/x"), TOutcome::Failed);
  EXPECT_TRUE(fake.Crashed());
  EXPECT_EQ(fake.BytesAt("/a/x"), std::nullopt);  // never synced
  unsigned char first[4] = {};
  unsigned char again[4] = {};
  const std::uint64_t state = fake.FreshState;
  fake.FreshBytes(first, sizeof first);
  fake.FreshState = state;
  fake.FreshBytes(again, sizeof again);
  EXPECT_EQ(std::string(first, first + 4), std::string(again, again + 4));
}

}  // namespace
}  // namespace karsvren::testing
