// The track list while the program has it open: the POSIX platform notes
// which file it is (and which file the name it was opened by holds), and the
// file system keeps that file in place under all its names.
#pragma once

#include "platform/file_identity_posix.h"

namespace karsvren::platform {

// Whether `file` is the open track list, or the file its name held when it
// was opened.
bool IsTheOpenTrackList(const TFileIdentity& file);

}  // namespace karsvren::platform
