/*
 * Turns an error code into its I/O failure's message by searching a fixed table in order; a code
 * with no row gets a message built from its number.
 */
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
    {kFileNotFound, "File not found"},
    {kPathNotFound, "Invalid filename"},
    {kTooManyOpenFiles, "Too many open files"},
    {kAccessDenied, "File access denied"},
    {kReadBeyondEndOfFile, "Read beyond end of file"},
    {kDiskFull, "Disk full"},
    {kInvalidNumericInput, "Invalid numeric input"},
};

}  // namespace

Text IoMessageTable(std::int32_t errorCode) {
  for (const TIoMessageRow& row : kIoMessageRows) {
    if (row.ErrorCode == errorCode) return row.Message;
  }
  // Written in decimal, a negative code keeping its sign.
  return "I/O error " + std::to_string(errorCode);
}

}  // namespace karsvren
