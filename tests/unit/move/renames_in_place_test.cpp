// The renames made in place are synced once the run has made them all, and
// only on a file system whose renames reach the disk in pieces.
#include "move/renames_in_place.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_file_system.h"

namespace karsvren::testing {
namespace {

using TFake = TFakeFileSystem;

// The calls that touch the disk's names: which folders were asked and
// synced, in order.
std::vector<std::string> FolderCalls(const TFake& fake) {
  std::vector<std::string> calls;
  for (const std::string& line : fake.Log) {
    const std::string call = line.substr(line.find(' ') + 1);
    if (call.rfind("FactsOf ", 0) == 0 || call.rfind("SyncFolder ", 0) == 0) calls.push_back(call);
  }
  return calls;
}

TEST(RenamesInPlace, SyncsEachFolderOnceWhereRenamesReachTheDiskInPieces) {
  struct TCase {
    TFake::TProfile Profile;
    std::vector<std::string> Calls;
    std::vector<std::string> AfterACut;  // where the two files are
  };
  const std::vector<TCase> cases = {
      // A journal keeps a rename whole: a cut brings the old names back.
      {TFake::Ext4(), {"FactsOf /a/in/: Done", "FactsOf /a/out/: Done"}, {"/a/in/1", "/a/in/2"}},
      {TFake::Vfat(),
       {"FactsOf /a/in/: Done", "SyncFolder /a/in/: Done", "FactsOf /a/out/: Done", "SyncFolder /a/out/: Done"},
       {"/a/in/one", "/a/out/two"}},
  };
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.Profile.Name);
    TFake fake(each.Profile);
    fake.MakeFolder("/a/in");
    fake.MakeFolder("/a/out");
    fake.MakeFile("/a/in/1", "one");
    fake.MakeFile("/a/in/2", "two");
    fake.SyncEverything();
    {
      TRenamesInPlace renames(fake);
      ASSERT_EQ(fake.RenameNoReplace("/a/in/1", "/a/in/one"), TOutcome::Done);
      renames.Add("/a/in/1", "/a/in/one");
      ASSERT_EQ(fake.RenameNoReplace("/a/in/2", "/a/out/two"), TOutcome::Done);
      renames.Add("/a/in/2", "/a/out/two");
      renames.MakeDurable();
      EXPECT_EQ(FolderCalls(fake), each.Calls);
    }
    // Made durable once: the end of its life adds nothing.
    EXPECT_EQ(FolderCalls(fake), each.Calls);
    // A cut that keeps what reached the disk, less the old names of
    // renames in flight, leaves each file under one name.
    fake.Crash(TFake::TNamesKept::RenamesHalfway, TFake::TNamesKept::Synced);
    std::vector<std::string> names;
    for (const TFake::TFound& found : fake.Everything()) names.push_back(found.Name);
    EXPECT_EQ(names, each.AfterACut);
  }
}

// A failure that ends the run still has the renames made so far synced; a
// folder whose file system cannot be asked is synced too.
TEST(RenamesInPlace, SyncsAsTheRunEndsAndWhereTheFactsCannotBeHad) {
  TFake fake(TFake::Ext4());
  fake.MakeFolder("/a/in");
  fake.MakeFile("/a/in/1", "one");
  fake.SyncEverything();
  fake.Faults[4] = {TOutcome::Failed, false};  // FactsOf: after the rename and the two names' folder parts
  {
    TRenamesInPlace renames(fake);
    ASSERT_EQ(fake.RenameNoReplace("/a/in/1", "/a/in/one"), TOutcome::Done);
    renames.Add("/a/in/1", "/a/in/one");
  }
  EXPECT_EQ(FolderCalls(fake), (std::vector<std::string>{"FactsOf /a/in/: Failed", "SyncFolder /a/in/: Done"}));
}

}  // namespace
}  // namespace karsvren::testing
