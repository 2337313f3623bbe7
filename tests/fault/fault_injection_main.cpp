// karsvren with faults put into its platform layer, for the end-to-end
// suite's fault cases. The program is the real one; only the platform calls
// named by these environment variables behave otherwise:
//   KARSVREN_FAULT_READ_AT=N      reads of the list stop at byte N and every
//                                 read from there on fails...
//   KARSVREN_FAULT_READ_ERROR=C   ...with this error code (default 1117)
//   KARSVREN_FAULT_TARGET_RACE=1  right before each rename to a new name,
//                                 another program creates that name
//                                 (content "racer")
// This entry is built for the tests only; the shipped program reads no
// environment variable.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "failure/guard.h"
#include "platform/error_codes.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "run/renaming_run.h"

namespace {

using namespace karsvren;

// Wraps a real IPlatform and passes every call through to it, except Read, which can be made to
// stop delivering bytes at a set offset and fail from then on. The offset is counted over all
// bytes returned by successful reads through this wrapper, whatever the handle.
class TFaultyPlatform final : public IPlatform {
 public:
  // Both variables are read once, here. If one is unset, its default stays: -1 turns the cut off,
  // and readError_ keeps kDeviceIoError. std::stoll and std::stoi throw on text that does not
  // start with a number. A negative N also leaves the cut off. N=0 makes the very first read fail.
  explicit TFaultyPlatform(IPlatform& real) : real_(real) {
    if (const char* at = std::getenv("KARSVREN_FAULT_READ_AT")) {
      failReadsAt_ = std::stoll(at);
    }
    if (const char* code = std::getenv("KARSVREN_FAULT_READ_ERROR")) {
      readError_ = std::stoi(code);
    }
  }

  // Each member other than Read forwards unchanged to real_, so a run with no variables set
  // behaves like the native platform.
  void AdviseLargeBlock(void* block, std::size_t size) override { real_.AdviseLargeBlock(block, size); }
  void PrepareProcess() override { real_.PrepareProcess(); }
  void EndProcess(int exitCode) override { real_.EndProcess(exitCode); }
  bool OpenStandardOutput(Handle& handle, bool& isCharacterDevice) override {
    return real_.OpenStandardOutput(handle, isCharacterDevice);
  }
  std::int32_t Write(Handle handle, const char* bytes, std::size_t count) override {
    return real_.Write(handle, bytes, count);
  }
  std::int32_t OpenForReading(const char* name, Handle& handle) override {
    return real_.OpenForReading(name, handle);
  }
  // The capacity is clamped so that a read ends exactly at the cut. For example, with
  // failReadsAt_=10, position_=6 and capacity 4096, room is 4 and capacity becomes 4. The real
  // read returns 4 bytes, and position_ becomes 10. The next call returns readError_ without
  // touching the file. A short real read just leaves more room for the next call.
  std::int32_t Read(Handle handle, char* block, std::size_t capacity, std::size_t& count) override {
    if (failReadsAt_ >= 0) {
      if (position_ >= failReadsAt_) return readError_;
      const long long room = failReadsAt_ - position_;
      if (static_cast<long long>(capacity) > room) capacity = static_cast<std::size_t>(room);
    }
    const std::int32_t error = real_.Read(handle, block, capacity, count);
    // Only successful reads move position_. A real error is passed back and leaves the count
    // unchanged.
    if (error == 0) position_ += static_cast<long long>(count);
    return error;
  }
  std::int32_t Close(Handle handle) override { return real_.Close(handle); }
  bool FitsDosDateTime(std::int64_t lastWrite) override { return real_.FitsDosDateTime(lastWrite); }
  bool OfferToLastChanceFilter(const void* location) override {
    return real_.OfferToLastChanceFilter(location);
  }
  bool FindModule(const void* address, TModule& module) override { return real_.FindModule(address, module); }
  char ModulePathSeparator() override { return real_.ModulePathSeparator(); }
  bool IsLeadByte(unsigned char byte) override { return real_.IsLeadByte(byte); }
  void ConvertToOemCodePage(char* text) override { real_.ConvertToOemCodePage(text); }
  void WriteStandardError(const char* bytes, std::size_t count) override {
    real_.WriteStandardError(bytes, count);
  }

 private:
  // Held by reference, not owned, so the wrapped platform has to outlive this wrapper.
  IPlatform& real_;
  // Any negative value means reads are never cut.
  long long failReadsAt_ = -1;
  // Never reset, so it keeps counting across every handle read during the run.
  long long position_ = 0;
  std::int32_t readError_ = kDeviceIoError;
};

// The native file system, with another program that creates the new name
// (content "racer") right before the move renames a file to it.
class TRacedFileSystem final : public IFileSystem {
 public:
  explicit TRacedFileSystem(IFileSystem& real) : real_(real) {}

  // Before forwarding, creates the target itself with "wbx" (exclusive create), so the real
  // no-replace rename finds the name taken. If the name already exists, fopen fails and nothing is
  // written. Names containing ".karsvren-" are left alone, so the program's own working names are
  // not raced. Only this member races. Rename, RenameHeld, Link and NameUnnamed forward unchanged.
  TOutcome RenameNoReplace(const std::string& from, const std::string& to) override {
    if (to.find(".karsvren-") == std::string::npos) {
      if (std::FILE* racer = std::fopen(to.c_str(), "wbx")) {
        std::fputs("racer", racer);
        std::fclose(racer);
      }
    }
    return real_.RenameNoReplace(from, to);
  }

  // The remaining members forward to the native file system unchanged.
  std::size_t FolderPartLength(const std::string& name) override { return real_.FolderPartLength(name); }
  TOutcome Look(const std::string& name, TEntry& entry) override { return real_.Look(name, entry); }
  bool FindEntry(const char* name, TFoundEntry& found) override { return real_.FindEntry(name, found); }
  TOutcome Link(const std::string& from, const std::string& to) override { return real_.Link(from, to); }
  TOutcome Rename(const std::string& from, const std::string& to) override { return real_.Rename(from, to); }
  TOutcome Remove(const std::string& name) override { return real_.Remove(name); }
  TOutcome List(const std::string& folder, const std::string& prefix, std::vector<std::string>& names) override {
    return real_.List(folder, prefix, names);
  }
  TOutcome SyncFolder(const std::string& folder) override { return real_.SyncFolder(folder); }
  TOutcome FactsOf(const std::string& folder, TFolderFacts& facts) override { return real_.FactsOf(folder, facts); }
  std::int64_t FreeBytes(const std::string& folder) override { return real_.FreeBytes(folder); }
  void FreshBytes(unsigned char* bytes, std::size_t count) override { real_.FreshBytes(bytes, count); }
  TOutcome OpenSource(const std::string& name, TFile& file) override { return real_.OpenSource(name, file); }
  TOutcome Hold(TFile source) override { return real_.Hold(source); }
  bool StillHeld(TFile source) override { return real_.StillHeld(source); }
  void Release(TFile source) override { real_.Release(source); }
  TOutcome RenameHeld(TFile source, const std::string& from, const std::string& to) override {
    return real_.RenameHeld(source, from, to);
  }
  TOutcome RemoveHeld(TFile file, const std::string& name) override { return real_.RemoveHeld(file, name); }
  TOutcome LookAt(TFile file, TEntry& entry) override { return real_.LookAt(file, entry); }
  void Close(TFile file) override { real_.Close(file); }
  TOutcome CreateUnnamed(const std::string& folder, TFile& file) override { return real_.CreateUnnamed(folder, file); }
  TOutcome CreateNew(const std::string& name, TFile& file) override { return real_.CreateNew(name, file); }
  TOutcome OpenLeftover(const std::string& name, TFile& file) override { return real_.OpenLeftover(name, file); }
  TOutcome Lock(TFile file) override { return real_.Lock(file); }
  TOutcome Hide(TFile copy) override { return real_.Hide(copy); }
  TOutcome Show(TFile copy) override { return real_.Show(copy); }
  TOutcome RemoveOnClose(TFile copy) override { return real_.RemoveOnClose(copy); }
  TOutcome KeepOnClose(TFile copy) override { return real_.KeepOnClose(copy); }
  TOutcome CopyData(TFile source, TFile copy, std::int64_t size, std::int64_t freeBytes, bool keepsHoles,
                    const std::function<bool()>& mayGoOn) override {
    return real_.CopyData(source, copy, size, freeBytes, keepsHoles, mayGoOn);
  }
  TOutcome CopyAttributes(TFile source, TFile copy, const TEntry& entry) override {
    return real_.CopyAttributes(source, copy, entry);
  }
  TOutcome Sync(TFile file) override { return real_.Sync(file); }
  TOutcome NameUnnamed(TFile copy, const std::string& to) override { return real_.NameUnnamed(copy, to); }

 private:
  // Held by reference, not owned. The native file system must outlive this wrapper.
  IFileSystem& real_;
};

}  // namespace

// The faulty platform is installed on every run. The raced file system is installed only when
// KARSVREN_FAULT_TARGET_RACE is exactly "1", so "true" or "01" keep the native one. Both wrappers
// are static so they outlive RunGuarded and ProgramEnd. They are installed before the run starts,
// so each platform call of the run passes through them.
int main() {
  static TFaultyPlatform faulty(NativePlatform());
  UsePlatform(&faulty);
  static TRacedFileSystem raced(NativeFileSystem());
  const char* race = std::getenv("KARSVREN_FAULT_TARGET_RACE");
  if (race != nullptr && std::string(race) == "1") UseFileSystem(&raced);
  const int exitCode = karsvren::RunGuarded(&karsvren::RenamingRun);
  karsvren::ProgramEnd(exitCode);
  return exitCode;
}
