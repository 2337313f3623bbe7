// The contract scripts' scene on the fake file system: device A's top folder
// is the scene's, and other programs act through the fake's own hands.
#pragma once

#include <string>

#include "fake_file_system.h"
#include "file_system_contract_scripts.h"

namespace karsvren::testing {

class TFakeScene final : public TContractScene {
 public:
  // `remounts`: whether the scene can remount, as the real scene it is
  // compared with can.
  explicit TFakeScene(const TFakeFileSystem::TProfile& profile, bool remounts = true)
      : fake_(profile), remounts_(remounts) {}
  IFileSystem& FileSystem() override { return fake_; }
  void MakeFolder(const std::string& name) override { fake_.MakeFolder(name); }
  void MakeFile(const std::string& name, const std::string& bytes) override {
    const std::string::size_type slash = name.rfind('/');
    if (slash != std::string::npos) fake_.MakeFolder(name.substr(0, slash));
    fake_.MakeFile(name, bytes);
  }
  std::optional<std::string> BytesAt(const std::string& name) override { return fake_.BytesAt(name); }
  std::string OtherWritesWithoutWaiting(const std::string& name, const std::string& bytes) override {
    return fake_.OtherWritesWithoutWaiting(name, bytes);
  }
  bool OtherOpensForWriting(const std::string& name) override { return fake_.OtherOpensForWriting(name); }
  void OtherClosesWriters() override { fake_.OtherWritersAppendAndClose(""); }
  std::string Remount() override {
    if (!remounts_) return "not here";
    OtherClosesWriters();
    return fake_.Remount(0) ? "done" : "busy";
  }

 private:
  TFakeFileSystem fake_;
  bool remounts_;
};

}  // namespace karsvren::testing
