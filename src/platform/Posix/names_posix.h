// Names as the POSIX layer hands them to the system: a list written on
// Windows separates folders with "\", so both "\" and "/" do so here, and no
// name longer than a path can be names anything.
#pragma once

#include <limits.h>
#include <string.h>

#include <string>

namespace karsvren {

// A longer name is refused before it is copied, so that a line of any
// length costs no second copy of itself.
inline bool TooLongForAPath(const char* name) { return strnlen(name, PATH_MAX) == PATH_MAX; }

// The name with every "\" made "/"; it ends at its first NUL byte.
inline std::string FileSystemName(const char* name) {
  std::string path(name);
  for (char& byte : path) {
    if (byte == '\\') byte = '/';
  }
  return path;
}

}  // namespace karsvren
