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
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "acl_bytes.h"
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

// A copy onto a file system without ACLs (its ACL refused: ENOTSUP) keeps
// the permission bits alone; and the group bits of a file with an ACL are
// the ACL's mask, which may grant more than the owning group's own entry.
// The copy's group gets that entry: here nothing, where the mask lets a
// named user read and write. A copy that takes the ACL gets the mask back
// from it.
TEST(AdapterFaults, ACopyWhoseAclIsRefusedGivesTheOwningGroupItsOwnEntryNotTheMask) {
  TScriptFolder folder(ScriptsFolder());
  ASSERT_TRUE(folder.Made());
  // The owner, user 65534, the owning group, the mask and others.
  const std::string acl = AclBytes({{kAclOwner, 6, kAclNoId},
                                    {kAclNamedUser, 6, 65534},
                                    {kAclOwningGroup, 0, kAclNoId},
                                    {kAclMask, 6, kAclNoId},
                                    {kAclOthers, 0, kAclNoId}});
  constexpr char kAccessAcl[] = "system.posix_acl_access";
  std::ofstream("source") << "the track";
  ASSERT_EQ(chmod("source", 0600), 0);
  if (setxattr("source", kAccessAcl, acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system of " << ScriptsFolder() << " keeps no ACLs";
  }
  char names[64];
  if (listxattr("source", names, sizeof names) != static_cast<ssize_t>(sizeof kAccessAcl)) {
    GTEST_SKIP() << "a new file has other extended attributes here, whose copy would meet the fault first";
  }
  struct stat status {};
  ASSERT_EQ(stat("source", &status), 0);
  ASSERT_EQ(status.st_mode & 0777, 0660u) << "the group bits are not the mask's";
  IFileSystem& files = NativeFileSystem();
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the ACL refused" : "the ACL taken");
    const std::string name = refused ? "refused" : "taken";
    TFile source = kNoFile;
    TFile copy = kNoFile;
    TEntry entry;
    ASSERT_EQ(files.OpenSource("source", source), TOutcome::Done);
    ASSERT_EQ(files.LookAt(source, entry), TOutcome::Done);
    ASSERT_EQ(files.CreateNew(name, copy), TOutcome::Done);
    ArmSystemCallFault(refused ? "fsetxattr" : nullptr, 1, ENOTSUP);
    BeginCounting();
    const TOutcome outcome = files.CopyAttributes(source, copy, entry);
    EndCounting();
    const bool faultMade = FaultMadeInThisStretch();
    ArmSystemCallFault(nullptr, 0, 0);
    files.Close(copy);
    files.Close(source);
    EXPECT_EQ(outcome, TOutcome::Done);
    EXPECT_EQ(faultMade, refused);
    ASSERT_EQ(stat(name.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, refused ? 0600u : 0660u);
  }
}

}  // namespace
}  // namespace karsvren::testing
