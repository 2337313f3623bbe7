// The contract scripts against the Linux adapter on a real file system,
// each compared step by step with the same script on the fake of the
// profile that stands for that file system: any difference fails, so a
// profile says what was seen, not what a file system ought to do.
//
// The scripts run in a new folder below KARSVREN_TMPDIR (the temporary
// folder otherwise); KARSVREN_FILE_SYSTEM names the file system there
// (tests/filesystems/with-file-system sets both). Without it, the
// temporary folder's file system is asked, and one that no profile stands
// for is skipped with its name.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "fake_contract_scene.h"
#include "file_system_contract_scripts.h"
#include "linux_contract_scene.h"

namespace karsvren::testing {
namespace {

TEST(FileSystemContract, TheAdapterOnThisFileSystemDoesWhatItsProfileSays) {
  // A lease that breaks signals its holder; the program ignores that signal
  // as it starts, and so does this test.
  signal(SIGIO, SIG_IGN);
  const std::filesystem::path below = ScriptsFolder();
  const std::string kind = KindOfScriptsFolder();
  const std::optional<TFakeFileSystem::TProfile> profile = ProfileOfKind(kind);
  if (!profile) {
    GTEST_SKIP() << "no profile stands for the file system of " << below << (kind.empty() ? "" : " (" + kind + ")");
  }
  std::cout << "the file system of " << below << ": " << kind << ", against the profile " << profile->Name << "\n";
  for (const TContractScript& script : ContractScripts()) {
    TFakeScene model(*profile, TLinuxScene::CanRemount());
    TBreaches modelBreaches;
    const TTrace expected = RunContractScript(script, model, modelBreaches);
    TTrace found;
    TBreaches breaches;
    {
      TScriptFolder folder(below);
      ASSERT_TRUE(folder.Made()) << "no folder could be made below " << below;
      TLinuxScene scene;
      found = RunContractScript(script, scene, breaches);
    }
    // What was seen, for the record.
    std::cout << TraceText(script.Name, found);
    if (const std::string difference = TraceDifference(expected, found); !difference.empty()) {
      ADD_FAILURE() << kind << " | " << script.Name << " | " << difference;
    }
    for (const std::string& breach : breaches) ADD_FAILURE() << kind << " | " << script.Name << ": " << breach;
  }
}

}  // namespace
}  // namespace karsvren::testing
