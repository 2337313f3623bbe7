/*
 * Works out the 162 list values twice, once by the line rules over the whole buffer and once by
 * running the real reader on a fake platform that holds the same bytes with each read cut to
 * `chunk`.
 */
#include "line_model.h"

#include "common/pending_error.h"
#include "fake_platform.h"
#include "run/track_list_file.h"

namespace karsvren::testing {

std::vector<std::string> ModelValues(const std::string& bytes) {
  std::vector<std::string> values(1);
  // With no Ctrl-Z, find gives npos and substr keeps the whole buffer.
  for (const char byte : bytes.substr(0, bytes.find('\x1A'))) {
    if (byte == '\n') {
      values.emplace_back();
    } else if (byte != '\r') {
      values.back() += byte;
    }
  }
  // Pads missing lines with empty values and drops lines past the last value; "a\r\nb" gives "a",
  // "b" and 160 empty values.
  values.resize(kValuesInList);
  return values;
}

std::vector<std::string> ReaderValues(const std::string& bytes, std::size_t chunk,
                                      std::int32_t& pendingError) {
  TFakePlatformScope scope;
  scope.Fake().List = bytes;
  scope.Fake().ReadChunk = chunk;
  TTrackListFile reader;
  reader.OpenTrackList();
  std::vector<std::string> values(kValuesInList);
  for (std::string& value : values) {
    reader.ReadFieldValue(value);
    reader.SkipToNextLine();
  }
  reader.CloseTrackList();
  // Read after the close, so the code covers the closing as well as the reads.
  pendingError = PendingError();
  return values;
}

}  // namespace karsvren::testing
