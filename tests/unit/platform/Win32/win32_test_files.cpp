/*
 * Helpers that make, fill, read, list and remove files and folders with plain Windows ANSI calls,
 * for tests that need files made apart from the code under test. Folder arguments must end with a
 * backslash, because Names appends a wildcard and RemoveTree appends entry names directly.
 * RemoveTree walks a folder with Names and calls itself for each entry it cannot delete as a file.
 */
#include "win32_test_files.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

namespace karsvren::testing {

std::string MakeWin32Folder(const std::string& base, const std::string& label) {
  // Up to 1000 names are tried, each adding the attempt to the tick count: with a tick count of
  // 5000, the third try ends in 5002. Only a name that already exists leads to another try; any
  // other failure gives up with an empty string.
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::string folder = base + "karsvren-" + label + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount() + attempt) + "\\";
    if (CreateDirectoryA(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
  }
  return "";
}

std::string Win32TemporaryFolder() {
  char temporary[MAX_PATH + 1] = {};
  // GetTempPathA returns zero on failure, which gives an empty string.
  return GetTempPathA(sizeof temporary, temporary) == 0 ? std::string() : std::string(temporary);
}

void WriteWhole(const std::string& name, const std::string& content) {
  const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // On failure ASSERT_NE returns from this void function, so nothing is written to or closed on an
  // invalid handle.
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
  EXPECT_EQ(written, content.size());
  CloseHandle(file);
}

std::string ReadWhole(const std::string& name) {
  const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<none>";
  std::string content;
  static char block[65536];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) content.append(block, got);
  CloseHandle(file);
  return content;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.insert(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

void RemoveTree(const std::string& folder) {
  for (const std::string& name : Names(folder)) {
    const std::string path = folder + name;
    // Attributes are cleared first so that read-only files can be deleted. An entry that still
    // cannot be deleted is taken to be a folder and emptied recursively before RemoveDirectoryA
    // removes it.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileA(path.c_str())) RemoveTree(path + "\\");
  }
  RemoveDirectoryA(folder.c_str());
}

bool Exists(const std::string& name) { return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace karsvren::testing
