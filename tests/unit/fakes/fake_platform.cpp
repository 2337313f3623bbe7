/*
 * Each call of this fake platform is answered from fields a test sets beforehand, and most calls
 * also add a short line to Log. Standard output collects in Stdout unless a write is scripted to
 * fail. The track list becomes a file of the in-memory file system when it is first opened, and
 * Read then hands out List's bytes in chunks. TFakePlatformScope installs the fake and its file
 * system for one test, and it resets the console channel and the pending error both on entry and
 * on exit.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>

#include "common/check_pending_error.h"
#include "common/pending_error.h"
#include "failure/make_io_failure.h"
#include "run/console_channel.h"

namespace karsvren::testing {

namespace {
// This is the only handle OpenStandardOutput gives out; Write and the list calls answer any other
// handle with 6.
constexpr Handle kStdout = 1;
}  // namespace

void TFakePlatform::MakeTrack(const std::string& name, std::int64_t year) {
  Files.MakeFile(name, "");
  Files.SetModified(name, year);
}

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
  // A per-call fault wins over the from-call range. A refused write is still counted and logged,
  // but its bytes are not kept. For example, with WriteFaultsFromCall = 3, writes 3, 4 and on
  // return WriteFaultsFromCallError, while 0 turns the range off.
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
  if (!Files.Find(name)) {
    // The file is made only where none exists, so a file the test made keeps its bytes; Read still
    // serves List.
    Files.MakeFile(name, *List);
    Files.SetModified(name, 2000);
  }
  listFile_ = Files.OpenOutside(name);
  if (listFile_ == kNoFile) return 5;  // a folder of that name
  ListOpen = true;
  listPosition_ = 0;
  handle = listFile_;
  return 0;
}

std::int32_t TFakePlatform::Read(Handle handle, char* block, std::size_t capacity,
                                 std::size_t& count) {
  ++ReadCalls;
  Log.push_back("read " + std::to_string(capacity));
  if (handle != listFile_ || !ListOpen) return 6;
  // The byte offset is checked only where a read starts, so a read beginning before it still
  // succeeds.
  if (FailReadsFromByte && listPosition_ >= *FailReadsFromByte) return ReadError;
  // Each read gives the smallest of capacity, ReadChunk and what is left. For example, 300 bytes
  // with chunk 128 give 128, 128, 44, then 0.
  count = std::min({capacity, ReadChunk, List->size() - listPosition_});
  std::memcpy(block, List->data() + listPosition_, count);
  listPosition_ += count;
  return 0;
}

std::int32_t TFakePlatform::Close(Handle handle) {
  Log.push_back("close list");
  if (handle != listFile_ || !ListOpen) return 6;
  ListOpen = false;
  Files.CloseOutside(listFile_);
  listFile_ = kNoFile;
  // The list is closed and released even when CloseError is nonzero.
  return CloseError;
}

bool TFakePlatform::FitsDosDateTime(std::int64_t lastWrite) {
  // Last-write times are whole years in this fake.
  return lastWrite >= 1980 && lastWrite <= 2107;
}

bool TFakePlatform::OfferToLastChanceFilter(const void*) {
  Log.push_back("last-chance filter");
  return LastChanceFilterContinues;
}

bool TFakePlatform::FindModule(const void* address, TModule& module) {
  std::strncpy(module.Path, ModulePath.c_str(), kModulePathCapacity);
  module.LoadAddress = LoadAddress;
  // The module is filled in for any address; only a null address fails.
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
    // A match at position 0 only, so this keeps just the lines that begin with prefix.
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
  // This undoes the constructor's installs, so nothing keeps pointing at this fake after the scope
  // ends.
  UsePlatform(nullptr);
  UseFileSystem(nullptr);
  ConsoleChannel() = TConsoleChannel();
  TakePendingError();
}

}  // namespace karsvren::testing
