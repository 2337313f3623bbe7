// Every system call that the Linux adapter makes in the contract scripts,
// failed in turn (EIO) on the temporary folder's file system, and each read
// or copy of bytes answering 0 as at the file's end: each call of the seam
// then answers only what the contract allows, and none answers Done for
// work that the call left undone. (A careless adapter that takes a failed
// fsync, rename or removal of an inherited ACL for success, or a short copy
// for the file's end, fails here.)
//
// The failure is put in by system_call_faults_linux.cpp, which this test
// program alone links: the adapter's calls of the C library reach it first.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file_system_contract_scripts.h"
#include "linux_contract_scene.h"
#include "system_call_faults_linux.h"

namespace karsvren::testing {
namespace {

// Where a failed system call leaves a call of the seam rightly Done: its
// work was done another way, or the failed call only asked for something
// the seam's call may do without.
const std::set<std::pair<std::string, std::string>> kDoneDespite = {
    // The owner is given where allowed; the copy's own owner and group
    // are looked at afterwards and its permissions chosen from them.
    {"CopyAttributes", "fchown"},
    // A folder's facts are what can be told; what cannot is taken the
    // careful way (no lease, FAT's names).
    {"FactsOf", "open"},
    {"FactsOf", "fstat"},
    {"FactsOf", "read"},
    // The same facts decide a hold: where the mount table or the file's
    // device cannot be read, statfs's number names the file system, and a
    // lease is taken only where that is one this kernel keeps itself.
    {"Hold", "open"},
    {"Hold", "fstat"},
    {"Hold", "read"},
};

// Each call of the seam as it goes, and what it answered when the fault
// came within it.
class TFaultWatch final : public TCallObserver {
 public:
  void Begins(const char* /*call*/) override { BeginCounting(); }
  void Ends(const char* call, std::optional<TOutcome> outcome) override {
    EndCounting();
    if (FaultMadeInThisStretch()) Hit = {call, outcome};
  }
  std::optional<std::pair<std::string, std::optional<TOutcome>>> Hit;
};

TEST(AdapterFaults, EveryFailedSystemCallLeavesItsSeamCallOtherThanDone) {
  signal(SIGIO, SIG_IGN);
  if (KindOfScriptsFolder().empty()) {
    GTEST_SKIP() << "no profile stands for the file system of " << ScriptsFolder();
  }
  std::size_t faults = 0;
  for (const TContractScript& script : ContractScripts()) {
    // The calls the script makes, counted within the seam's calls.
    std::vector<std::pair<std::string, int>> counted;
    {
      TScriptFolder folder(ScriptsFolder());
      ASSERT_TRUE(folder.Made());
      TLinuxScene scene;
      TFaultWatch watch;
      TBreaches breaches;
      ArmSystemCallFault(nullptr, 0, 0);
      RunContractScript(script, scene, breaches, &watch);
      for (std::size_t index = 0; index < kFaultableCallCount; ++index) {
        const int count = SystemCallCount(kFaultableCalls[index]);
        if (count > 0) counted.emplace_back(kFaultableCalls[index], count);
      }
    }
    // Each call failed with EIO; and each read or copy of bytes answering
    // 0, as at the file's end, before it.
    std::vector<std::pair<std::string, int>> faultsToMake;
    for (const auto& [call, count] : counted) {
      faultsToMake.emplace_back(call, EIO);
      if (call == "read" || call == "pread" || call == "copy_file_range" || call == "sendfile") {
        faultsToMake.emplace_back(call, 0);
      }
    }
    for (const auto& [call, error] : faultsToMake) {
      int count = 0;
      for (const auto& [counted_call, counted_count] : counted) {
        if (counted_call == call) count = counted_count;
      }
      for (int ordinal = 1; ordinal <= count; ++ordinal) {
        TScriptFolder folder(ScriptsFolder());
        ASSERT_TRUE(folder.Made());
        TLinuxScene scene;
        TFaultWatch watch;
        TBreaches breaches;
        ArmSystemCallFault(call.c_str(), ordinal, error);
        RunContractScript(script, scene, breaches, &watch);
        ArmSystemCallFault(nullptr, 0, 0);
        const std::string where = std::string(script.Name) + " | " + call + " #" + std::to_string(ordinal) +
                                  (error == 0 ? " answering 0" : " failing");
        for (const std::string& breach : breaches) ADD_FAILURE() << where << ": " << breach;
        if (!watch.Hit) continue;
        ++faults;
        const auto& [seamCall, outcome] = *watch.Hit;
        if (outcome == TOutcome::Done && !kDoneDespite.contains({seamCall, call})) {
          ADD_FAILURE() << where << ": " << seamCall << (seamCall == "StillHeld" ? " answered yes" : " answered Done")
                        << " though its " << call << (error == 0 ? " answered 0" : " failed");
        }
      }
    }
  }
  std::cout << faults << " failed system calls within the seam's calls\n";
  EXPECT_GT(faults, 0U) << "no fault reached the adapter: the C library's calls are not interposed";
}

}  // namespace
}  // namespace karsvren::testing
