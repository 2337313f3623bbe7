// Runs the program under strace, to count its system calls or to put a
// fault into one of them: a SIGKILL, or a delay in which another program
// acts.
#pragma once

#include <chrono>
#include <filesystem>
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

// Waits until the program under test that runs in `folder` sits in the
// system call `number` (<sys/syscall.h>), where an injected delay holds it;
// false when it has not come there within `timeout`.
bool WaitUntilInSystemCall(const std::filesystem::path& folder, long number, std::chrono::milliseconds timeout);

// Whether a process holds a lease on the file `file`.
bool LeaseTakenOn(const std::filesystem::path& file);

}  // namespace karsvren::e2e
