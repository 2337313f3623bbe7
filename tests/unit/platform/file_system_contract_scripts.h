// The contract scripts: short sequences of calls of the file-system seam,
// each step written down as what it came to, run against the fake file
// system of each profile and against an adapter on the real file system
// that the profile stands for. Two runs of a script that differ in any step
// show a profile that says what the file system does not do (or an adapter
// that answers what the file system did not). Every call's outcome is also
// held to the seam's table of outcomes (platform/file_system_contract.h).
//
// Names are relative to the current folder, which is the scene's top
// folder: on the fake, device A's top folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace karsvren::testing {

// Where a script runs: the seam, and what other programs and the test
// itself do beside it.
class TContractScene {
 public:
  virtual ~TContractScene() = default;
  virtual IFileSystem& FileSystem() = 0;
  virtual void MakeFolder(const std::string& name) = 0;
  virtual void MakeFile(const std::string& name, const std::string& bytes) = 0;
  // The bytes at `name`, read as any program would; nullopt where none.
  virtual std::optional<std::string> BytesAt(const std::string& name) = 0;
  // Another program opens the file for writing without waiting, appends
  // `bytes` and closes it: "opened", "would wait" (a lease holds it; the
  // lease breaks and nothing is written), "refused" or "missing".
  virtual std::string OtherWritesWithoutWaiting(const std::string& name, const std::string& bytes) = 0;
  // Another program opens the file for writing and keeps it open until
  // OtherClosesWriters.
  virtual bool OtherOpensForWriting(const std::string& name) = 0;
  virtual void OtherClosesWriters() = 0;
  // Gives the folder an ACL that its new files inherit (one more user may
  // read and write them), where the file system keeps ACLs; and tells
  // whether a file carries an ACL of its own. The fake keeps none.
  virtual void GiveFolderAnInheritedAcl(const std::string& /*folder*/) {}
  virtual bool HasAnAcl(const std::string& /*name*/) { return false; }
  // Unmounts the scene's file system and mounts it again, the files that
  // other programs keep open closed first: "done", or "not here" where the
  // scene cannot (its file system is not one of its own to unmount).
  virtual std::string Remount() = 0;
};

// What a script's steps came to, one line each ("Link in/a in/b: Exists").
using TTrace = std::vector<std::string>;

// Calls whose outcome the seam's table does not allow, one line each.
using TBreaches = std::vector<std::string>;

struct TContractScript {
  const char* Name;
  std::function<void(TContractScene&, TTrace&)> Run;
};

const std::vector<TContractScript>& ContractScripts();

// Told of each call of the seam as it begins and ends (with its outcome,
// where it answers one; a bool as Done for true and Failed for false).
class TCallObserver {
 public:
  virtual ~TCallObserver() = default;
  virtual void Begins(const char* call) = 0;
  virtual void Ends(const char* call, std::optional<TOutcome> outcome) = 0;
};

// Runs the script on the scene, with every call's outcome held to the
// seam's table: the trace, and the breaches added to `breaches`.
TTrace RunContractScript(const TContractScript& script, TContractScene& scene, TBreaches& breaches,
                         TCallObserver* observer = nullptr);

// The two traces' first difference, step by step; "" where they agree.
std::string FirstDifference(const TTrace& expected, const TTrace& found);

// Where the two traces differ: the first difference and both traces whole;
// "" where they agree.
std::string TraceDifference(const TTrace& expected, const TTrace& found);

// The trace, one step a line below the script's name, for the record of
// what was seen.
std::string TraceText(const char* script, const TTrace& found);

}  // namespace karsvren::testing
