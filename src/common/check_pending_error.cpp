#include "common/check_pending_error.h"

#include <exception>

#include "common/failure_classes.h"
#include "common/pending_error.h"

namespace karsvren {
namespace {

TIoFailureMaker gIoFailureMaker = nullptr;

}  // namespace

void InstallIoFailureMaker(TIoFailureMaker maker) { gIoFailureMaker = maker; }

void CheckPendingError() {
  if (PendingError() == 0) return;
  const void* location = __builtin_return_address(0);
  // A check outside the guard has no one to report to.
  if (gIoFailureMaker == nullptr) std::terminate();
  throw TRaisedFailure{gIoFailureMaker(), location};
}

}  // namespace karsvren
