#include "fake_platform.h"

#include <algorithm>
#include <cstring>

#include "common/check_pending_error.h"
#include "common/pending_error.h"
#include "failure/make_io_failure.h"
#include "run/console_channel.h"

namespace karsvren::testing {

namespace {
constexpr Handle kStdout = 1;
constexpr Handle kList = 7;

// Both "\\" and "/" separate folders: the entries are kept by the name
// with "/".
std::string EntryName(const char* name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}
}  // namespace

void TFakePlatform::PrepareProcess() { Log.push_back("prepare process"); }

void TFakePlatform::EndProcess(int exitCode) {
  Log.push_back("end " + std::to_string(exitCode));
  ExitCode = exitCode;
}

bool TFakePlatform::OpenStandardOutput(Handle& handle, bool& isCharacterDevice) {
  Log.push_back(StdoutUsable ? "open stdout" : "open stdout refused");
  if (!StdoutUsable) return false;
  handle = kStdout;
  isCharacterDevice = StdoutIsCharacterDevice;
  return true;
}

std::int32_t TFakePlatform::Write(Handle handle, const char* bytes, std::size_t count) {
  if (handle != kStdout) return 6;
  WriteSizes.push_back(count);
  const std::size_t call = WriteSizes.size();
  Log.push_back("write " + std::to_string(count));
  if (auto fault = WriteFaults.find(call); fault != WriteFaults.end()) return fault->second;
  if (WriteFaultsFromCall != 0 && call >= static_cast<std::size_t>(WriteFaultsFromCall)) {
    return WriteFaultsFromCallError;
  }
  Stdout.append(bytes, count);
  return 0;
}

std::int32_t TFakePlatform::OpenForReading(const char* name, Handle& handle) {
  Log.push_back(std::string("open list ") + name);
  if (!List) return OpenError;
  ListOpen = true;
  listName_ = EntryName(name);
  listPosition_ = 0;
  handle = kList;
  return 0;
}

std::int32_t TFakePlatform::Read(Handle handle, char* block, std::size_t capacity,
                                 std::size_t& count) {
  ++ReadCalls;
  Log.push_back("read " + std::to_string(capacity));
  if (handle != kList || !ListOpen) return 6;
  if (FailReadsFromByte && listPosition_ >= *FailReadsFromByte) return ReadError;
  count = std::min({capacity, ReadChunk, List->size() - listPosition_});
  std::memcpy(block, List->data() + listPosition_, count);
  listPosition_ += count;
  return 0;
}

std::int32_t TFakePlatform::Close(Handle handle) {
  Log.push_back("close list");
  if (handle != kList || !ListOpen) return 6;
  ListOpen = false;
  return CloseError;
}

bool TFakePlatform::FitsDosDateTime(std::int64_t lastWrite) {
  return lastWrite >= 1980 && lastWrite <= 2107;
}

std::size_t TFakePlatformFiles::FolderPartLength(const std::string& name) {
  const std::string::size_type slash = name.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

std::uint64_t TFakePlatformFiles::IdOf(const std::string& name) {
  const auto found = ids_.find(name);
  if (found != ids_.end()) return found->second;
  return ids_[name] = ++lastId_;
}

TOutcome TFakePlatformFiles::Look(const std::string& name, TEntry& entry) {
  const std::string path = EntryName(name.c_str());
  const auto found = platform_.Entries.find(path);
  if (found == platform_.Entries.end()) return TOutcome::Missing;
  entry = {};
  entry.Device = 1;
  entry.Index = IdOf(path);
  entry.Kind = found->second.IsDirectory ? TEntry::TKind::Directory : TEntry::TKind::Regular;
  return TOutcome::Done;
}

bool TFakePlatformFiles::FindEntry(const char* name, TFoundEntry& found) {
  platform_.Log.push_back(std::string("find ") + name);
  const auto entry = platform_.Entries.find(EntryName(name));
  if (entry == platform_.Entries.end()) return false;
  found.IsDirectory = entry->second.IsDirectory;
  found.LastWrite = entry->second.LastWrite;
  found.Looked = Look(name, found.Entry) == TOutcome::Done;
  return true;
}

TOutcome TFakePlatformFiles::LookAt(TFile file, TEntry& entry) {
  if (file != kList || !platform_.ListOpen) return TOutcome::Failed;
  entry = {};
  entry.Device = 1;
  entry.Index = IdOf(platform_.listName_);
  entry.Kind = TEntry::TKind::Regular;
  return TOutcome::Done;
}

TOutcome TFakePlatformFiles::RenameNoReplace(const std::string& from, const std::string& to) {
  platform_.Log.push_back("move " + from + " -> " + to);
  const std::string target = EntryName(to.c_str());
  const auto source = platform_.Entries.find(EntryName(from.c_str()));
  if (source == platform_.Entries.end()) return TOutcome::Missing;
  if (platform_.Entries.count(target) != 0) return TOutcome::Exists;
  const TFakePlatform::TEntry entry = source->second;
  const std::uint64_t id = IdOf(source->first);
  ids_.erase(source->first);
  platform_.Entries.erase(source);
  platform_.Entries[target] = entry;
  ids_[target] = id;
  return TOutcome::Done;
}

void TFakePlatformFiles::FreshBytes(unsigned char* bytes, std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) bytes[at] = static_cast<unsigned char>(at);
}

bool TFakePlatform::OfferToLastChanceFilter(const void*) {
  Log.push_back("last-chance filter");
  return LastChanceFilterContinues;
}

bool TFakePlatform::FindModule(const void* address, TModule& module) {
  std::strncpy(module.Path, ModulePath.c_str(), kModulePathCapacity);
  module.LoadAddress = LoadAddress;
  return address != nullptr;
}

void TFakePlatform::ConvertToOemCodePage(char* text) {
  Log.push_back("to OEM");
  for (char* at = text; *at != '\0'; ++at) {
    if (*at == '\xE4') *at = '\x84';  // a-umlaut, as code page 1252 to 850 has it
  }
}

void TFakePlatform::WriteStandardError(const char* bytes, std::size_t count) {
  ++StderrWrites;
  Log.push_back("stderr " + std::to_string(count));
  Stderr.append(bytes, count);
}

std::vector<std::string> TFakePlatform::LogOf(const std::string& prefix) const {
  std::vector<std::string> lines;
  for (const std::string& line : Log) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

TFakePlatformScope::TFakePlatformScope() {
  InstallIoFailureMaker(&MakeIoFailure);
  ConsoleChannel() = TConsoleChannel();
  TakePendingError();
  UsePlatform(&fake_);
  UseFileSystem(&fake_.Files);
}

TFakePlatformScope::~TFakePlatformScope() {
  UsePlatform(nullptr);
  UseFileSystem(nullptr);
  ConsoleChannel() = TConsoleChannel();
  TakePendingError();
}

}  // namespace karsvren::testing
