// The contract scripts on the fake file system of every profile: each call
// answers only what the seam's table allows, and each script runs to its
// end. Against the real file systems the same scripts run in
// file_system_contract_linux_test.cpp, which compares the two.
#include <gtest/gtest.h>

#include "fake_file_system.h"
#include "file_system_contract_scripts.h"
#include "fake_contract_scene.h"

namespace karsvren::testing {
namespace {

TEST(FileSystemContract, TheFakeOfEveryProfileAnswersOnlyWhatTheContractAllows) {
  for (const TFakeFileSystem::TProfile& profile : TFakeFileSystem::AllProfiles()) {
    for (const TContractScript& script : ContractScripts()) {
      TFakeScene scene(profile);
      TBreaches breaches;
      const TTrace trace = RunContractScript(script, scene, breaches);
      EXPECT_FALSE(trace.empty()) << profile.Name << " | " << script.Name;
      for (const std::string& breach : breaches) ADD_FAILURE() << profile.Name << " | " << script.Name << ": " << breach;
    }
  }
}

}  // namespace
}  // namespace karsvren::testing
