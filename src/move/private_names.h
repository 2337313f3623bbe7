// The names this program gives files for a while, one rule on every
// platform.
//
// A copy under way is ".karsvren-copy-" and sixteen lower-case hexadecimal
// digits, the last four a check of the twelve before them: such a name is
// only ever made as a new file by a run, which holds it locked as long as it
// lives, and a name that a person or another program gives by chance almost
// never passes the check. A name that is to go is first moved aside to
// ".karsvren-old-" and six letters or digits in its own folder; no run
// removes such a name by itself, as after a run that was killed it may hold
// the only copy of a file.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace karsvren {

inline constexpr char kCopyPrefix[] = ".karsvren-copy-";
inline constexpr char kAsidePrefix[] = ".karsvren-old-";

// A fresh copy name (the last part only).
std::string FreshCopyName(IFileSystem& files);
// The copy name of twelve hexadecimal digits: the prefix, the digits and
// their check.
std::string CopyNameOf(const std::string& twelveDigits);
// Whether `name` (a last part) is a copy name with its check right.
bool IsCopyName(const std::string& name);
// A fresh name to move an entry aside to (the last part only).
std::string FreshAsideName(IFileSystem& files);

// The folder part of `name`, its last separator included ("" for none), and
// the rest.
std::string FolderOf(IFileSystem& files, const std::string& name);
std::string LastPartOf(IFileSystem& files, const std::string& name);

}  // namespace karsvren
