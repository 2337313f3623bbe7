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
class TFakePlatformFiles final : public IFileSystem {
 public:
  explicit TFakePlatformFiles(TFakePlatform& platform) : platform_(platform) {}
  std::size_t FolderPartLength(const std::string& name) override;
  TOutcome Look(const std::string& name, TEntry& entry) override;
  // Logged as "find NAME"; Look's own look, handed over.
  bool FindEntry(const char* name, TFoundEntry& found) override;
  TOutcome RenameNoReplace(const std::string& from, const std::string& to) override;
  TOutcome Link(const std::string&, const std::string&) override { return Unsupported(); }
  TOutcome Rename(const std::string&, const std::string&) override { return Unsupported(); }
  TOutcome Remove(const std::string&) override { return Unsupported(); }
  TOutcome List(const std::string&, const std::string&, std::vector<std::string>&) override {
    return Unsupported();
  }
  TOutcome SyncFolder(const std::string&) override { return TOutcome::Done; }
  TOutcome FactsOf(const std::string&, TFolderFacts&) override {
    return TOutcome::Done;
  }
  std::int64_t FreeBytes(const std::string&) override { return -1; }
  void FreshBytes(unsigned char* bytes, std::size_t count) override;
  TOutcome OpenSource(const std::string&, TFile&) override { return Unsupported(); }
  TOutcome Hold(TFile) override { return Unsupported(); }
  bool StillHeld(TFile) override { return false; }
  void Release(TFile) override {}
  TOutcome RenameHeld(TFile, const std::string&, const std::string&) override {
    return Unsupported();
  }
  TOutcome RemoveHeld(TFile, const std::string&) override { return Unsupported(); }
  // The open list (the fake's handle of it) as the file of its name.
  TOutcome LookAt(TFile file, TEntry& entry) override;
  void Close(TFile) override {}
  TOutcome CreateUnnamed(const std::string&, TFile&) override { return Unsupported(); }
  TOutcome CreateNew(const std::string&, TFile&) override { return Unsupported(); }
  TOutcome OpenLeftover(const std::string&, TFile&) override { return Unsupported(); }
  TOutcome Lock(TFile) override { return Unsupported(); }
  TOutcome Hide(TFile) override { return Unsupported(); }
  TOutcome Show(TFile) override { return Unsupported(); }
  TOutcome RemoveOnClose(TFile) override { return Unsupported(); }
  TOutcome KeepOnClose(TFile) override { return Unsupported(); }
  TOutcome CopyData(TFile, TFile, std::int64_t, std::int64_t, bool,
                              const std::function<bool()>&) override {
    return Unsupported();
  }
  TOutcome CopyAttributes(TFile, TFile, const TEntry&) override {
    return Unsupported();
  }
  TOutcome Sync(TFile) override { return Unsupported(); }
  TOutcome NameUnnamed(TFile, const std::string&) override { return Unsupported(); }

 private:
  TOutcome Unsupported() { return TOutcome::Unsupported; }
  // Which file an entry is: a number given at its first look, kept when it
  // is renamed.
  std::uint64_t IdOf(const std::string& name);

  TFakePlatform& platform_;
  std::map<std::string, std::uint64_t> ids_;
  std::uint64_t lastId_ = 0;
};

class TFakePlatform final : public IPlatform {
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
  bool OpenStandardOutput(Handle& handle, bool& isCharacterDevice) override;
  std::int32_t Write(Handle handle, const char* bytes, std::size_t count) override;
  std::int32_t OpenForReading(const char* name, Handle& handle) override;
  std::int32_t Read(Handle handle, char* block, std::size_t capacity,
                    std::size_t& count) override;
  std::int32_t Close(Handle handle) override;
  bool FitsDosDateTime(std::int64_t lastWrite) override;
  bool OfferToLastChanceFilter(const void* location) override;
  bool FindModule(const void* address, TModule& module) override;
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
