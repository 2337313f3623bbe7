// Files and folders for the Windows platform tests, made and read with the
// system's own calls, apart from the adapter under test.
#pragma once

#include <set>
#include <string>

namespace karsvren::testing {

// Makes a new folder below `base` (which ends with a separator), named
// "karsvren-LABEL-..."; its name with a separator at the end, or empty when
// it cannot.
std::string MakeWin32Folder(const std::string& base, const std::string& label);
// The temporary folder, with a separator at the end.
std::string Win32TemporaryFolder();
// Writes the whole file, made anew (a failure fails the test).
void WriteWhole(const std::string& name, const std::string& content);
// The whole file, read sharing everything; "<none>" where it cannot be
// opened.
std::string ReadWhole(const std::string& name);
// The names in `folder` (ending with a separator), "." and ".." left out.
std::set<std::string> Names(const std::string& folder);
// Removes the folder and everything in it, read-only files too.
void RemoveTree(const std::string& folder);
bool Exists(const std::string& name);

}  // namespace karsvren::testing
