// The contract scripts' scene on the Linux adapter: a new folder on a real
// file system, made the current folder while a script runs; other programs
// are processes of their own or descriptors the test keeps open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fake_file_system.h"
#include "file_system_contract_scripts.h"

namespace karsvren::testing {

// The profile that stands for the file system of `kind` (as
// tests/filesystems/with-file-system names them); nullopt for none.
std::optional<TFakeFileSystem::TProfile> ProfileOfKind(const std::string& kind);

// Where the scripts run: below KARSVREN_TMPDIR, or the temporary folder;
// and the kind of file system there: KARSVREN_FILE_SYSTEM, or the one that
// statfs tells of ("" where no profile stands for it).
std::filesystem::path ScriptsFolder();
std::string KindOfScriptsFolder();

class TLinuxScene final : public TContractScene {
 public:
  TLinuxScene() = default;
  TLinuxScene(const TLinuxScene&) = delete;
  TLinuxScene& operator=(const TLinuxScene&) = delete;
  ~TLinuxScene() override { OtherClosesWriters(); }

  IFileSystem& FileSystem() override;
  void MakeFolder(const std::string& name) override;
  void MakeFile(const std::string& name, const std::string& bytes) override;
  std::optional<std::string> BytesAt(const std::string& name) override;
  std::string OtherWritesWithoutWaiting(const std::string& name, const std::string& bytes) override;
  bool OtherOpensForWriting(const std::string& name) override;
  void OtherClosesWriters() override;
  void GiveFolderAnInheritedAcl(const std::string& folder) override;
  bool HasAnAcl(const std::string& name) override;
  std::string Remount() override;
  // Whether the scene can remount its file system: KARSVREN_REMOUNT names a
  // command that does it (tests/filesystems/with-file-system sets it).
  static bool CanRemount();

 private:
  std::vector<int> writers_;
};

// A new empty folder below `below`, the current folder for as long as it
// lives, and removed again.
class TScriptFolder {
 public:
  explicit TScriptFolder(const std::filesystem::path& below);
  TScriptFolder(const TScriptFolder&) = delete;
  TScriptFolder& operator=(const TScriptFolder&) = delete;
  ~TScriptFolder();
  bool Made() const { return !folder_.empty(); }

 private:
  std::filesystem::path before_;
  std::filesystem::path folder_;
};

}  // namespace karsvren::testing
