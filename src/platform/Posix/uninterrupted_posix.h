// A system call that a signal interrupts has done nothing and reports EINTR
// (a signal handler without SA_RESTART, a request to a FUSE or NFS file
// system cut short). The POSIX layer makes such a call again instead of
// taking the interruption for a failure: a move is not given up, nor the
// track list reported as unreadable, because a signal came at that moment.
//
// Not for close(): the descriptor is gone after an interrupted close, and a
// second close could close a descriptor opened meanwhile.
#pragma once

#include <cerrno>

namespace karsvren {

// Calls `call` (a system call returning -1 and setting errno on failure)
// until it is not interrupted; its result.
template <typename Call>
auto Uninterrupted(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace karsvren
