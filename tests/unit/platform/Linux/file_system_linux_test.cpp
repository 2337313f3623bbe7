// The Linux file-system adapter on the machine's own file system: each call
// answers only the outcomes that the seam lets it answer, and what it hands
// back is what the call promises.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace karsvren::platform {
namespace {

namespace fs = std::filesystem;

class LinuxFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "karsvren-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
  }
  void TearDown() override {
    for (const TFile file : open_) files_.Close(file);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  TFile Kept(TFile file) {
    open_.push_back(file);
    return file;
  }

  IFileSystem& files_ = NativeFileSystem();
  std::string folder_;
  std::vector<TFile> open_;
};

// A new file, or a name for an unnamed one, in a folder that does not exist
// is a failure like any other: those calls have no Missing to answer.
TEST_F(LinuxFileSystem, ANewFileOrNameInAMissingFolderFails) {
  TFile made = kNoFile;
  EXPECT_EQ(files_.CreateNew(folder_ + "none/copy", made), TOutcome::Failed);
  TFile unnamed = kNoFile;
  const TOutcome created = files_.CreateUnnamed(folder_, unnamed);
  if (created == TOutcome::Unsupported) GTEST_SKIP() << "the temporary folder's file system makes no unnamed files";
  ASSERT_EQ(created, TOutcome::Done);
  Kept(unnamed);
  EXPECT_EQ(files_.NameUnnamed(unnamed, folder_ + "none/copy"), TOutcome::Failed);
  std::ofstream(folder_ + "taken") << "another file";
  EXPECT_EQ(files_.NameUnnamed(unnamed, folder_ + "taken"), TOutcome::Exists);
  EXPECT_EQ(files_.NameUnnamed(unnamed, folder_ + "copy"), TOutcome::Done);
  EXPECT_TRUE(fs::exists(folder_ + "copy"));
}

// List hands back exactly the names that begin with the prefix, whatever
// the list held before; a folder that does not exist is Missing.
TEST_F(LinuxFileSystem, ListGivesExactlyTheNamesWithThePrefixAndTellsAMissingFolder) {
  for (const char* name : {".karsvren-copy-1", ".karsvren-copy-2", "track.wav"}) std::ofstream(folder_ + name);
  std::vector<std::string> names = {"left from before"};
  ASSERT_EQ(files_.List(folder_, ".karsvren-copy-", names), TOutcome::Done);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".karsvren-copy-1", ".karsvren-copy-2"}));
  names = {"left from before"};
  EXPECT_EQ(files_.List(folder_ + "none/", ".karsvren-copy-", names), TOutcome::Missing);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace karsvren::platform
