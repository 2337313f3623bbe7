#include "failure/io_message_table.h"

#include <string>

#include "platform/error_codes.h"

namespace karsvren {
namespace {

struct TIoMessageRow {
  std::int32_t ErrorCode;
  const char* Message;
};

constexpr TIoMessageRow kIoMessageRows[] = {
    {platform::kFileNotFound, "File not found"},
    {platform::kPathNotFound, "Invalid filename"},
    {platform::kTooManyOpenFiles, "Too many open files"},
    {platform::kAccessDenied, "File access denied"},
    {platform::kReadBeyondEndOfFile, "Read beyond end of file"},
    {platform::kDiskFull, "Disk full"},
    {platform::kInvalidNumericInput, "Invalid numeric input"},
};

}  // namespace

Text IoMessageTable(std::int32_t errorCode) {
  for (const TIoMessageRow& row : kIoMessageRows) {
    if (row.ErrorCode == errorCode) return row.Message;
  }
  return "I/O error " + std::to_string(errorCode);
}

}  // namespace karsvren
