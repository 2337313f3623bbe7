// The named streams of a file, read and copied through its handles (see
// named_streams_win32.h).
#include "platform/Win32/named_streams_win32.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/Win32/handles_win32.h"

namespace karsvren {
namespace {

// The named data streams of the open file `file`, each as ":name:$DATA";
// false where they cannot be known.
//
// A volume that keeps no named streams (FAT, exFAT; and under wine every
// volume, which says so, and which would take "name:stream" for a file of
// that name) gives none. Where the volume says it keeps them, the file must
// tell which it has: a failure to tell is a failure, so that no stream is
// lost unseen. Where the volume answers neither what it keeps nor which
// streams a file has, it has none to tell of. ERROR_HANDLE_EOF is a file
// without any data stream.
bool NamedStreamsOf(HANDLE file, std::vector<std::wstring>& streams) {
  streams.clear();
  DWORD volumeFlags = 0;
  const bool volumeTold = GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0);
  if (volumeTold && (volumeFlags & FILE_NAMED_STREAMS) == 0) return true;
  std::vector<std::uint64_t> buffer(512);  // 8-byte aligned, as the entries are
  for (;;) {
    const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof buffer[0]);
    if (GetFileInformationByHandleEx(file, FileStreamInfo, buffer.data(), bytes)) break;
    const DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER) {
      if (bytes >= (1u << 24)) return false;
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == ERROR_HANDLE_EOF) return true;
    return !volumeTold && (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
                           error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED);
  }
  const char* const start = reinterpret_cast<const char*>(buffer.data());
  const char* const end = start + buffer.size() * sizeof buffer[0];
  static const std::wstring kDataType = L":$DATA";
  for (const char* at = start;;) {
    if (end - at < static_cast<std::ptrdiff_t>(sizeof(FILE_STREAM_INFO))) return false;
    const auto* info = reinterpret_cast<const FILE_STREAM_INFO*>(at);
    const std::size_t nameOffset = offsetof(FILE_STREAM_INFO, StreamName);
    if (static_cast<std::size_t>(end - at) < nameOffset + info->StreamNameLength) return false;
    const std::wstring name(info->StreamName, info->StreamNameLength / sizeof(WCHAR));
    // The unnamed stream is "::$DATA", the file's bytes themselves.
    if (name.size() > 2 + kDataType.size() && name[0] == L':' &&
        name.compare(name.size() - kDataType.size(), kDataType.size(), kDataType) == 0) {
      streams.push_back(name);
    }
    if (info->NextEntryOffset == 0) return true;
    at += info->NextEntryOffset;
  }
}

// Copies the named stream `stream` of the source (at `sourcePath`) into the
// copy (at `copyPath`). Each stream is opened by its path; the handles are
// checked to be on the source and the copy themselves, so that a folder
// renamed meanwhile cannot pass another file's stream off as theirs.
bool CopyStream(HANDLE source, HANDLE copy, const std::wstring& sourcePath, const std::wstring& copyPath,
                const std::wstring& stream) {
  const THandle in(CreateFileW((sourcePath + stream).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!in.IsOpen() || !OpenOnOneFile(in.Get(), source)) return false;
  const THandle out(CreateFileW((copyPath + stream).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!out.IsOpen() || !OpenOnOneFile(out.Get(), copy)) return false;
  std::int64_t copied = 0;
  return CopyBytes(in.Get(), out.Get(), std::numeric_limits<std::int64_t>::max(), nullptr, copied) &&
         FlushFileBuffers(out.Get());
}

}  // namespace

bool CopyNamedStreams(HANDLE source, HANDLE copy) {
  std::vector<std::wstring> streams;
  if (!NamedStreamsOf(source, streams)) return false;
  if (streams.empty()) return true;
  DWORD copyFlags = 0;
  if (GetVolumeInformationByHandleW(copy, nullptr, 0, nullptr, nullptr, &copyFlags, nullptr, 0) &&
      (copyFlags & FILE_NAMED_STREAMS) == 0) {
    return true;
  }
  // A copy marked for deletion (hidden) may have no stream opened by path:
  // the mark is lifted while the streams are written, and set again.
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(copy, FileStandardInfo, &standard, sizeof standard)) return false;
  const bool pending = standard.DeletePending != FALSE;
  if (pending && !MarkForDeletion(copy, false)) return false;
  const std::wstring sourcePath = PathOf(source);
  const std::wstring copyPath = PathOf(copy);
  bool copied = !sourcePath.empty() && !copyPath.empty();
  for (const std::wstring& stream : streams) {
    if (!copied) break;
    copied = CopyStream(source, copy, sourcePath, copyPath, stream);
  }
  if (pending && !MarkForDeletion(copy, true)) return false;
  return copied;
}

}  // namespace karsvren
