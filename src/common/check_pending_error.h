// How a failure travels, from the operation that meets it to the report on
// standard error. Every file that checks an operation includes this header.
//
//   1. A console write or a track-list operation that fails records the
//      system's error code as the pending error code (pending_error.h) and
//      returns as if nothing had happened; the operations return no result.
//   2. The caller follows each checked operation, on the same line, with
//      CHECK_PENDING_ERROR(); (below). While no code is pending it does
//      nothing.
//   3. Otherwise the check has the I/O failure made from the code: a new
//      EInOutError with the code and its message (failure/make_io_failure.cpp,
//      which sets the code back to 0). It raises the failure, as a
//      TRaisedFailure (failure_classes.h) whose location is the address right
//      after the check's call.
//   4. Nothing on the way catches it: it leaves the run and reaches the guard
//      (failure/guard.cpp), which offers it to the platform's last-chance
//      handling and then
//   5. writes the report (failure/failure_report.cpp): standard output is
//      flushed first, then the three report lines go to standard error; the
//      process ends with exit code 1.
//   Memory that runs out takes the road from step 4 on, as the shared
//   EOutOfMemory made before the run, located at the memory request
//   (memory_request.h).
//
// The making of the I/O failure belongs to failure reporting, a layer above
// this one. The guard installs it (InstallIoFailureMaker) before the run
// starts, so that this layer calls it without depending on that layer.
#pragma once

#include "common/failure_classes.h"

namespace karsvren {

// Takes the pending error code, setting it back to 0 first, and makes a new
// EInOutError with the code's message.
using TIoFailureMaker = EInOutError* (*)();
void InstallIoFailureMaker(TIoFailureMaker maker);

// Does nothing while no failure is pending. Otherwise makes the I/O failure
// from the pending error code and raises it, with the address right after
// the call as its failure location. Never inlined, so that every call site
// keeps a location of its own. Called through CHECK_PENDING_ERROR().
[[gnu::noinline]] void CheckPendingError();

}  // namespace karsvren

// The check at a call site. The call is followed by one instruction of the
// caller's own line: the failure location, the return address, then
// resolves with addr2line to the line of the check rather than to whatever
// code comes next.
#define CHECK_PENDING_ERROR()               \
  do {                                      \
    ::karsvren::CheckPendingError();        \
    __asm__ volatile("nop");                \
  } while (false)
