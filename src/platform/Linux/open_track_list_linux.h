// The track list while the program has it open: the POSIX platform notes
// which file it is (and which file the name it was opened by holds), and the
// file system keeps that file in place under all its names.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/Posix/file_identity_posix.h"

namespace karsvren::platform {

// Whether `file` is the open track list, or the file its name held when it
// was opened.
bool IsTheOpenTrackList(const TFileIdentity& file);

// Whether, while the list is open, `lastPart` (the last part of a name, as
// given) is the last part of the name it was opened by but for the case of
// ASCII letters, on the device of the list or of that name. A file system
// that folds case finds the list under such a name: exFAT through FUSE
// folds ASCII letters (and was seen to fold neither "ſ" to "S" nor the
// Kelvin sign to "K").
bool HasTheOpenTrackListsNameButForCase(const std::string& lastPart, dev_t device);

}  // namespace karsvren::platform
