// The contract scripts against the Windows adapter, in a new folder below
// the temporary folder (under wine, on wine's drive C:), each compared step
// by step with the same script on the fake of a Windows volume: any
// difference fails, and the test prints what it saw. Other programs are
// handles of this process opened as another program would open them:
// Windows has no lease, and a share mode decides who may write.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "fake_contract_scene.h"
#include "file_system_contract_scripts.h"
#include "platform/file_system.h"
#include "win32_test_files.h"

namespace karsvren::testing {
namespace {

// Where wine, on a unix folder, was seen to differ from Windows: the script,
// the step as Windows gives it (and the model says), and as wine gives it.
struct TWineDiffers {
  const char* Script;
  const char* Windows;
  const char* Wine;
};
const TWineDiffers kWineDiffers[] = {
    // A case-only rename answers done and keeps the old case.
    {"RenameOntoAnotherCaseOfTheName", "List in/: Done [SONG]", "List in/: Done [Song]"},
};

bool UnderWine() {
  const HMODULE system = GetModuleHandleA("ntdll.dll");
  return system != nullptr && GetProcAddress(system, "wine_get_version") != nullptr;
}

class TWin32Scene final : public TContractScene {
 public:
  TWin32Scene() = default;
  TWin32Scene(const TWin32Scene&) = delete;
  TWin32Scene& operator=(const TWin32Scene&) = delete;
  ~TWin32Scene() override { OtherClosesWriters(); }

  IFileSystem& FileSystem() override { return NativeFileSystem(); }
  void MakeFolder(const std::string& name) override { CreateDirectoryA(name.c_str(), nullptr); }
  void MakeFile(const std::string& name, const std::string& bytes) override {
    const std::string::size_type slash = name.find_last_of("/\\");
    if (slash != std::string::npos) MakeFolder(name.substr(0, slash));
    WriteWhole(name, bytes);
  }
  std::optional<std::string> BytesAt(const std::string& name) override {
    if (!Exists(name)) return std::nullopt;
    return ReadWhole(name);
  }
  std::string OtherWritesWithoutWaiting(const std::string& name, const std::string& bytes) override {
    const HANDLE file = OpenForWriting(name);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "missing" : "refused";
    }
    DWORD written = 0;
    SetFilePointer(file, 0, nullptr, FILE_END);
    const bool wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0;
    CloseHandle(file);
    return wrote ? "opened" : "refused";
  }
  bool OtherOpensForWriting(const std::string& name) override {
    const HANDLE file = OpenForWriting(name);
    if (file == INVALID_HANDLE_VALUE) return false;
    writers_.push_back(file);
    return true;
  }
  void OtherClosesWriters() override {
    for (const HANDLE file : writers_) CloseHandle(file);
    writers_.clear();
  }
  // The volume is wine's folder on the host, not the test's to remount.
  std::string Remount() override { return "not here"; }

 private:
  // As an editor opens a file: sharing everything with others.
  static HANDLE OpenForWriting(const std::string& name) {
    return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  std::vector<HANDLE> writers_;
};

// A new empty folder in the temporary folder, the current folder for as
// long as it lives, and removed again.
class TScriptFolder {
 public:
  TScriptFolder() : folder_(MakeWin32Folder(Win32TemporaryFolder(), "contract")) {
    char before[MAX_PATH + 1] = {};
    if (GetCurrentDirectoryA(sizeof before, before) != 0) before_ = before;
    if (!folder_.empty()) SetCurrentDirectoryA(folder_.c_str());
  }
  TScriptFolder(const TScriptFolder&) = delete;
  TScriptFolder& operator=(const TScriptFolder&) = delete;
  ~TScriptFolder() {
    SetCurrentDirectoryA(before_.c_str());
    if (!folder_.empty()) RemoveTree(folder_);
  }
  bool Made() const { return !folder_.empty(); }

 private:
  std::string folder_;
  std::string before_;
};

TEST(FileSystemContract, TheAdapterOnThisVolumeDoesWhatTheWindowsProfileSays) {
  const TFakeFileSystem::TProfile profile = TFakeFileSystem::WindowsVolume();
  for (const TContractScript& script : ContractScripts()) {
    TFakeScene model(profile, /*remounts=*/false);
    TBreaches modelBreaches;
    const TTrace expected = RunContractScript(script, model, modelBreaches);
    TTrace found;
    TBreaches breaches;
    {
      TScriptFolder folder;
      ASSERT_TRUE(folder.Made()) << "no folder could be made in the temporary folder";
      TWin32Scene scene;
      found = RunContractScript(script, scene, breaches);
    }
    std::cout << TraceText(script.Name, found);
    if (UnderWine()) {
      for (const TWineDiffers& differs : kWineDiffers) {
        if (std::string(differs.Script) != script.Name) continue;
        for (std::string& step : found) {
          if (step == differs.Wine) step = differs.Windows;
        }
      }
    }
    if (const std::string difference = TraceDifference(expected, found); !difference.empty()) {
      ADD_FAILURE() << script.Name << " | " << difference;
    }
    for (const std::string& breach : breaches) ADD_FAILURE() << script.Name << ": " << breach;
  }
}

}  // namespace
}  // namespace karsvren::testing
