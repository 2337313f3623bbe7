// The check that turns a pending error code into a failure raised at the
// check's own call site.
#include "common/check_pending_error.h"

#include <gtest/gtest.h>

#include "common/failure_classes.h"
#include "common/pending_error.h"
#include "fake_platform.h"

namespace karsvren {
namespace {

using testing::TFakePlatformScope;

TEST(CheckPendingError, DoesNothingWhileNoCodeIsPending) {
  TFakePlatformScope scope;
  EXPECT_NO_THROW(CheckPendingError());
}

// Raises the failure pending with `code` from a check of its own and
// returns the failure's location.
const void* TakeLocation(const TRaisedFailure& raised, std::int32_t code) {
  const auto* failure = dynamic_cast<const EInOutError*>(raised.Failure);
  EXPECT_NE(failure, nullptr);
  if (failure != nullptr) {
    EXPECT_EQ(failure->ErrorCode(), code);
  }
  delete raised.Failure;
  return raised.Location;
}

TEST(CheckPendingError, RaisesWithTheLocationOfItsCallSite) {
  TFakePlatformScope scope;
  const void* first = nullptr;
  const void* second = nullptr;
  RecordPendingError(2);
  try {
    CHECK_PENDING_ERROR();
  } catch (const TRaisedFailure& raised) {
    first = TakeLocation(raised, 2);
  }
  RecordPendingError(32);
  try {
    CHECK_PENDING_ERROR();
  } catch (const TRaisedFailure& raised) {
    second = TakeLocation(raised, 32);
  }
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(PendingError(), 0);
}

}  // namespace
}  // namespace karsvren
