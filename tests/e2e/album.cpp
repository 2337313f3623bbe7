/*
 * Builds the album of the end-to-end cases and what the program should print and leave for it.
 * Source, NewName and Audio derive each record's file name, new name and content from its number,
 * so the list, the folder and every expectation agree.
 */
#include "album.h"

namespace karsvren::e2e {

const std::string kBanner =
    "Karsivo Music Files renamer.\r\n"
    "by -=QUELLAN=-\r\n"
    "exclusive.4.wendrix: Wendrix by KEL, DOR\r\n"
    "\r\n";

namespace {

// Pads numbers below 10 with a zero: 7 gives "07", 12 gives "12".
std::string Number(int record) { return (record < 10 ? "0" : "") + std::to_string(record); }
}  // namespace

std::string Source(int record) { return "t" + Number(record) + ".wav"; }
std::string NewName(int record) {
  return "Artist " + std::to_string(record) + " - Title " + std::to_string(record) + " - Mix-" +
         std::to_string(record);
}
std::string Audio(int record) { return "RIFF audio of track " + Number(record); }

std::string AlbumList(int records) {
  std::string list;
  for (int record = 1; record <= records; ++record) {
    const std::string n = std::to_string(record);
    // Each record is six CR LF lines in reader order: source, name part 1, note, part 2, part 3
    // and spare.
    list += Source(record) + "\r\nArtist " + n + "\r\nnote " + n + "\r\nTitle " + n + "\r\n[Mix/" + n +
            "]\r\nspare " + n + "\r\n";
  }
  return list;
}

std::string ReportLines(int record) {
  return Source(record) + "\r\n" + NewName(record) + "\r\n(note " + std::to_string(record) + ")\r\n\r\n";
}

std::string AlbumOutput() {
  std::string output = kBanner;
  for (int record = 1; record <= 27; ++record) output += ReportLines(record);
  return output;
}

void MakeAlbum(const TFolder& folder) {
  folder.Write("KARSV.txt", AlbumList(27));
  for (int record = 1; record <= 27; ++record) folder.Write(Source(record), Audio(record));
}

TFolderContents AlbumAfter(int renamed) {
  TFolderContents contents{{"KARSV.txt", AlbumList(27)}};
  for (int record = 1; record <= 27; ++record) {
    // Records up to `renamed` sit under their new name plus ".wav", the rest under their source
    // name, with the same content. With renamed = 2, t01 and t02 are renamed and t03 to t27 stay.
    contents[record <= renamed ? NewName(record) + ".wav" : Source(record)] = Audio(record);
  }
  return contents;
}

std::string ListOf(const std::vector<TRecord>& records) {
  std::string list;
  for (const TRecord& record : records) {
    list += record.SourceName + "\r\n" + record.NamePart1 + "\r\nnote\r\n" + record.NamePart2 + "\r\n" +
            record.NamePart3 + "\r\nspare\r\n";
  }
  return list;
}

std::string OutputOf(const std::vector<TRecord>& records) {
  std::string output = kBanner;
  for (const TRecord& record : records) output += record.SourceName + "\r\n" + record.NewName + "\r\n(note)\r\n\r\n";
  // Pads to 27 printed records, one empty block each. With two records, 25 empty blocks follow.
  for (std::size_t record = records.size(); record < 27; ++record) output += "\r\n -  - \r\n()\r\n\r\n";
  return output;
}

}  // namespace karsvren::e2e
