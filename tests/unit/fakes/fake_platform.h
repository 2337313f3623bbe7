// A platform that lives in memory: it scripts faults and logs every call, so
// that a test can check what the program asked of the system, and in which
// order and sizes. It keeps the contract that platform.h states for every
// platform (both separators, no entry replaced, the open list not moved),
// so that no test passes on behaviour that no real platform has.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/platform.h"

namespace karsvren::testing {

class TFakePlatform;

// The fake platform's entries as a file system, as far as a rename within the
// current folder's file system needs it: a look, and a rename that refuses an
// existing name (logged as "move FROM -> TO"). Every other call is
// unsupported here.
class TFakePlatformFiles final : public platform::IFileSystem {
 public:
  explicit TFakePlatformFiles(TFakePlatform& platform) : platform_(platform) {}
  std::size_t FolderPartLength(const std::string& name) override;
  platform::TOutcome Look(const std::string& name, platform::TEntry& entry) override;
  // Logged as "find NAME"; Look's own look, handed over.
  bool FindEntry(const char* name, platform::TFoundEntry& found) override;
  platform::TOutcome RenameNoReplace(const std::string& from, const std::string& to) override;
  platform::TOutcome Link(const std::string&, const std::string&) override { return Unsupported(); }
  platform::TOutcome Rename(const std::string&, const std::string&) override { return Unsupported(); }
  platform::TOutcome Remove(const std::string&) override { return Unsupported(); }
  platform::TOutcome List(const std::string&, const std::string&, std::vector<std::string>&) override {
    return Unsupported();
  }
  platform::TOutcome SyncFolder(const std::string&) override { return platform::TOutcome::Done; }
  platform::TOutcome FactsOf(const std::string&, platform::TFolderFacts&) override {
    return platform::TOutcome::Done;
  }
  std::int64_t FreeBytes(const std::string&) override { return -1; }
  void FreshBytes(unsigned char* bytes, std::size_t count) override;
  platform::TOutcome OpenSource(const std::string&, platform::TFile&) override { return Unsupported(); }
  platform::TOutcome Hold(platform::TFile) override { return Unsupported(); }
  bool StillHeld(platform::TFile) override { return false; }
  void Release(platform::TFile) override {}
  platform::TOutcome RenameHeld(platform::TFile, const std::string&, const std::string&) override {
    return Unsupported();
  }
  platform::TOutcome RemoveHeld(platform::TFile, const std::string&) override { return Unsupported(); }
  // The open list (the fake's handle of it) as the file of its name.
  platform::TOutcome LookAt(platform::TFile file, platform::TEntry& entry) override;
  void Close(platform::TFile) override {}
  platform::TOutcome CreateUnnamed(const std::string&, platform::TFile&) override { return Unsupported(); }
  platform::TOutcome CreateNew(const std::string&, platform::TFile&) override { return Unsupported(); }
  platform::TOutcome OpenLeftover(const std::string&, platform::TFile&) override { return Unsupported(); }
  platform::TOutcome Lock(platform::TFile) override { return Unsupported(); }
  platform::TOutcome Hide(platform::TFile) override { return Unsupported(); }
  platform::TOutcome Show(platform::TFile) override { return Unsupported(); }
  platform::TOutcome CopyData(platform::TFile, platform::TFile, std::int64_t, std::int64_t, bool,
                              const std::function<bool()>&) override {
    return Unsupported();
  }
  platform::TOutcome CopyAttributes(platform::TFile, platform::TFile, const platform::TEntry&) override {
    return Unsupported();
  }
  platform::TOutcome Sync(platform::TFile) override { return Unsupported(); }
  platform::TOutcome NameUnnamed(platform::TFile, const std::string&) override { return Unsupported(); }

 private:
  platform::TOutcome Unsupported() { return platform::TOutcome::Unsupported; }
  // Which file an entry is: a number given at its first look, kept when it
  // is renamed.
  std::uint64_t IdOf(const std::string& name);

  TFakePlatform& platform_;
  std::map<std::string, std::uint64_t> ids_;
  std::uint64_t lastId_ = 0;
};

class TFakePlatform final : public platform::IPlatform {
 public:
  struct TEntry {
    bool IsDirectory = false;
    std::int64_t LastWrite = 2000;  // a year; 1980 to 2107 fits
  };

  // Standard output.
  bool StdoutUsable = true;
  bool StdoutIsCharacterDevice = false;
  std::string Stdout;
  std::vector<std::size_t> WriteSizes;  // one entry per write call
  // The write calls (counted from 1) that are refused, with their codes.
  std::map<std::size_t, std::int32_t> WriteFaults;
  std::int32_t WriteFaultsFromCall = 0;  // every write from this call on fails...
  std::int32_t WriteFaultsFromCallError = 0;  // ...with this code

  // The track list.
  std::optional<std::string> List = std::string();  // nullopt: no such file
  std::int32_t OpenError = 2;  // given when List is nullopt
  std::size_t ReadChunk = 128;  // most bytes one read gives
  std::optional<std::size_t> FailReadsFromByte;  // reads starting there fail
  std::int32_t ReadError = 0;
  std::int32_t CloseError = 0;
  std::size_t ReadCalls = 0;
  bool ListOpen = false;

  // The directory, by name, with "/" between folders.
  std::map<std::string, TEntry> Entries;

  // Failure report.
  std::string ModulePath = "/opt/karsvren/bin/karsvren";
  std::uintptr_t LoadAddress = 0x10000;
  char Separator = '/';
  unsigned char LeadByte = 0;  // 0: no two-byte characters
  bool LastChanceFilterContinues = true;
  std::string Stderr;
  std::size_t StderrWrites = 0;
  std::optional<int> ExitCode;

  // Every call, in order, in a short readable form.
  std::vector<std::string> Log;

  void AdviseLargeBlock(void*, std::size_t) override {}
  void PrepareProcess() override;
  void EndProcess(int exitCode) override;
  bool OpenStandardOutput(platform::Handle& handle, bool& isCharacterDevice) override;
  std::int32_t Write(platform::Handle handle, const char* bytes, std::size_t count) override;
  std::int32_t OpenForReading(const char* name, platform::Handle& handle) override;
  std::int32_t Read(platform::Handle handle, char* block, std::size_t capacity,
                    std::size_t& count) override;
  std::int32_t Close(platform::Handle handle) override;
  bool FitsDosDateTime(std::int64_t lastWrite) override;
  bool OfferToLastChanceFilter(const void* location) override;
  bool FindModule(const void* address, platform::TModule& module) override;
  char ModulePathSeparator() override { return Separator; }
  bool IsLeadByte(unsigned char byte) override { return LeadByte != 0 && byte == LeadByte; }
  void ConvertToOemCodePage(char* text) override;
  void WriteStandardError(const char* bytes, std::size_t count) override;

  // The entries as a file system.
  TFakePlatformFiles Files{*this};

  // The log lines that begin with `prefix`.
  std::vector<std::string> LogOf(const std::string& prefix) const;

 private:
  friend class TFakePlatformFiles;
  std::size_t listPosition_ = 0;
  std::string listName_;
};

// Puts a fresh fake in place for one test and takes it out again; also
// empties the console channel and the pending error code, and installs the
// making of the I/O failure as the guard does.
class TFakePlatformScope {
 public:
  TFakePlatformScope();
  ~TFakePlatformScope();
  TFakePlatform& Fake() { return fake_; }

 private:
  TFakePlatform fake_;
};

}  // namespace karsvren::testing
