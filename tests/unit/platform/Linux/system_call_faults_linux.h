// Faults put into the system calls that the program's own code makes, in
// the test program that links system_call_faults_linux.cpp: it defines the
// C library's functions below itself, so the Linux adapter's calls come
// to it first (the C library's own inner calls do not). Outside a counted
// stretch every call goes straight on; inside one, each is counted by name,
// and the chosen one fails with the chosen error instead of being made.
#pragma once

#include <cstddef>

namespace karsvren::testing {

// The names of the calls that can be counted and failed here.
extern const char* const kFaultableCalls[];
extern const std::size_t kFaultableCallCount;

// Starts counting afresh; the `ordinal`-th call (from 1) of `call` within
// counted stretches fails with `error` (no call: none fails); with error 0
// it answers 0 instead, nothing done: a read or copy that finds the end.
void ArmSystemCallFault(const char* call, int ordinal, int error);
// Counted stretches: the calls the adapter makes for one call of the seam.
void BeginCounting();
void EndCounting();
// The count of `call` since the last ArmSystemCallFault.
int SystemCallCount(const char* call);
// Whether the fault was made since `BeginCounting`.
bool FaultMadeInThisStretch();

}  // namespace karsvren::testing
