// The track list file "KARSV.txt": 27 records of six lines, read strictly
// forward in fetches of at most 128 bytes.
#pragma once

#include <cstddef>

#include "common/text.h"
#include "move/kept_in_place.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace karsvren {

// The six lines of one track record, in file order.
struct TTrackRecord {
  Text SourceName;
  Text NamePart1;
  Text Note;
  Text NamePart2;
  Text NamePart3;
  Text Spare;
};

// The reader. A line ends at LF or CR LF; every other CR is dropped; a Ctrl-Z
// ends the data. Past the end of the data every value is empty. Failures are
// recorded in the pending error code; only ReadTrackRecord checks it.
class TTrackListFile {
 public:
  static constexpr const char* kTrackListName = "KARSV.txt";
  static constexpr std::size_t kBlockSize = 128;

  void OpenTrackList();
  // Replaces the field with the rest of the current line, without its end.
  void ReadFieldValue(Text& field);
  // Uses up the current line's end.
  void SkipToNextLine();
  void CloseTrackList();
  // What the moves of the run must leave where it is while the list is
  // open: the list under every name (see KeptWhileOpen).
  [[nodiscard]] TKeptInPlace KeptInPlace() const;
  // Reads six lines into the record, checking after each of them.
  void ReadTrackRecord(TTrackRecord& record);

 private:
  // True when the block holds an unused byte, fetching when it is used up.
  bool HaveByte();

  Handle handle_ = kNoHandle;
  bool ended_ = false;
  std::size_t count_ = 0;
  std::size_t position_ = 0;
  char block_[kBlockSize] = {};
};

// The list opened as `name` and open as `handle`, as the move keeps it in
// place: the open file, and the entry of the name it was opened by (the
// link itself, where the name is a symbolic link), by identity; and its
// name's last part, which tells the list where a file system shows each
// spelling of a name an identity of its own. A look that fails adds
// nothing.
[[nodiscard]] TKeptInPlace KeptWhileOpen(IFileSystem& files, const char* name,
                                         Handle handle);

}  // namespace karsvren
