// Runs the program under strace, to count its system calls or to put a
// fault into one of them (a SIGKILL, an error), or under the hold program
// (hold_at_call.cpp), which stops it at one of its calls while another
// program acts.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "program_runner.h"

namespace karsvren::e2e {

// Why strace cannot be used here, or nothing when it can.
std::optional<std::string> StraceUnusable();

// How often the run of `request` makes each system call, by name.
std::map<std::string, int> SystemCallCounts(TRunRequest request);

// The run of `request` under strace with one fault: `inject` is strace's
// "-e inject=" value, such as "unlink:signal=KILL:when=1".
TRunResult RunWithInjection(TRunRequest request, const std::string& inject);

// The same with several faults, each in calls of its own (of two faults for
// one call, strace keeps the last).
TRunResult RunWithInjections(TRunRequest request, const std::vector<std::string>& injects);

// The system calls of the run of `request` with the faults `injects` put
// in, as strace writes them ("name(arguments) = result", injected ones
// marked "(INJECTED)"), one a line; the run's own result in `result`.
std::vector<std::string> SystemCallTrace(TRunRequest request, const std::vector<std::string>& injects,
                                         TRunResult& result);

// The ordinal, among the calls of `call` that the run of `request` makes,
// of the first whose strace line holds `text` (such as "F_SETLEASE"): the
// `when` with which a fault hits that one call. 0 when no call does.
int SystemCallOrdinal(TRunRequest request, const std::string& call, const std::string& text);

// Where a run is held: at the entry of the system call `Call` (its number
// in <sys/syscall.h>), before the call is made; the `Ordinal`-th of the
// run's calls of it, counted from 1, or every one with 0.
//
// The hold is the hold program's, not strace's delay: strace keeps a delayed
// program stopped with room for one event only, and a second (the exit stop
// of a program killed meanwhile) makes it print "dispatch_event: pid N has
// delayed wait data set already" and end by the kill. The hold program
// waits for nothing but the program's stops and the test's word.
struct THold {
  long Call = 0;
  int Ordinal = 0;
};

// Why runs cannot be held here, or nothing when they can.
std::optional<std::string> HoldUnusable();

// The run of `request` held at `hold` while `whileHeld` runs; the call is
// made once `whileHeld` has returned. `held` tells whether the run came
// there: when it ended first, `whileHeld` never ran.
TRunResult RunHeldWhile(TRunRequest request, THold hold, const std::function<void()>& whileHeld, bool& held);

// The run of `request` with each call at `hold` made only after `pause`, as
// on a slow disk.
TRunResult RunSlowedDown(TRunRequest request, THold hold, std::chrono::microseconds pause);

// Waits until the program under test that runs in `folder` sits in the
// system call `number` (<sys/syscall.h>), where an injected delay holds it;
// false when it has not come there within `timeout`. (RunHeldWhile holds a
// program at a call without strace's delay.)
bool WaitUntilInSystemCall(const std::filesystem::path& folder, long number, std::chrono::milliseconds timeout);

// Whether a process holds a lease on the file `file`.
bool LeaseTakenOn(const std::filesystem::path& file);

}  // namespace karsvren::e2e
