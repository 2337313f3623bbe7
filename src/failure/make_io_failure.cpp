/*
 * Clears the pending code before allocating, so a failed allocation still leaves no code pending.
 */
#include "failure/make_io_failure.h"

#include "common/pending_error.h"
#include "failure/io_message_table.h"

namespace karsvren {

EInOutError* MakeIoFailure() {
  const std::int32_t errorCode = TakePendingError();
  return new EInOutError(IoMessageTable(errorCode), errorCode);
}

}  // namespace karsvren
