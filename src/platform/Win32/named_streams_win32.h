// The named data streams of a file (such as the mark of a file that came
// from the internet), which a copy on Windows takes over from its source.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace karsvren {

// Gives the copy the source's named streams (such as the mark of a file
// that came from the internet). A copy on a volume that keeps no named
// streams gets none, as the Linux copy leaves out the extended attributes
// that the copy's file system refuses.
bool CopyNamedStreams(HANDLE source, HANDLE copy);

}  // namespace karsvren
