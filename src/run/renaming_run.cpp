#include "run/renaming_run.h"

#include "common/check_pending_error.h"
#include "common/text.h"
#include "move/kept_in_place.h"
#include "move/renames_in_place.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "run/console_channel.h"
#include "run/name_cleanup.h"
#include "run/name_composition.h"
#include "run/source_rename.h"
#include "run/track_list_file.h"

namespace karsvren {

// Every checked operation is followed by its own call of CheckPendingError,
// on its line, so that the location in a failure report names the operation.
void RenamingRun() {
  TConsoleChannel& console = ConsoleChannel();

  console.WriteText("Karsivo Music Files renamer."); console.EndLine(); CHECK_PENDING_ERROR();
  console.WriteText("by -=QUELLAN=-"); console.EndLine(); CHECK_PENDING_ERROR();
  console.WriteText("exclusive.4.wendrix: Wendrix by KEL, DOR"); console.EndLine(); CHECK_PENDING_ERROR();
  console.EndLine(); CHECK_PENDING_ERROR();

  TTrackListFile trackList;
  trackList.OpenTrackList(); CHECK_PENDING_ERROR();
  // The list stays where it is, under every name, while it is read.
  const TKeptInPlace kept = trackList.KeptInPlace();
  // The renames made in place reach the disk whole once the records are
  // done, or as a failure ends the run.
  TRenamesInPlace renames(FileSystem());

  TTrackRecord record;
  Text newName;
  TFoundEntry found;
  for (int counter = kRecordCount; counter != 0; --counter) {
    trackList.ReadTrackRecord(record);
    CleanUpNamePart3(record.NamePart3);

    console.WriteText(record.SourceName); console.EndLine(); CHECK_PENDING_ERROR();
    ComposeNewName(record, newName);
    console.WriteText(newName); console.EndLine(); CHECK_PENDING_ERROR();

    if (SourceExists(record.SourceName, found)) RenameSource(record.SourceName, newName, found, kept, renames);

    console.WriteByte('('); console.WriteText(record.Note); console.WriteByte(')'); console.EndLine(); CHECK_PENDING_ERROR();
    console.EndLine(); CHECK_PENDING_ERROR();
  }

  renames.MakeDurable();
  trackList.CloseTrackList(); CHECK_PENDING_ERROR();

  // The last bytes are checked like every other write: output lost to a full
  // disk must not end with exit code 0.
  console.Flush(); CHECK_PENDING_ERROR();
}

void ProgramEnd(int exitCode) {
  // Closing the channel: what it still holds is written out.
  ConsoleChannel().Flush();
  Platform().EndProcess(exitCode);
}

}  // namespace karsvren
