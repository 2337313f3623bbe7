// Runs the built program as a user would: in a folder of real files, with
// its standard output and error on real pipes, files, devices, or closed,
// every signal at its default disposition and unblocked, and only the limits
// that a case sets on top of the caller's.
#pragma once

#include <sys/resource.h>

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace karsvren::e2e {

enum class TStream {
  Pipe,           // captured through a pipe
  File,           // redirected to a regular file, read back afterwards
  FullDevice,     // /dev/full: every write fails for lack of space
  NullDevice,     // /dev/null
  Closed,         // no descriptor at all
  PipeReaderGone,  // a pipe whose reading end is closed before the start
  ReadOnly         // a descriptor open for reading only (/dev/null)
};

// A user account to run as: its user, its group and its other groups.
struct TAccount {
  uid_t User = 0;
  gid_t Group = 0;
  std::vector<gid_t> OtherGroups;
};

struct TRunRequest {
  std::filesystem::path Folder;
  std::filesystem::path Program;         // empty: ProgramPath()
  std::vector<std::string> Environment;  // "NAME=value", added for the run
  std::vector<std::string> Arguments;
  // The program's argv[0] when it is started without a launcher; nullopt:
  // the path it is started by.
  std::optional<std::string> Argv0;
  TStream Stdout = TStream::Pipe;
  TStream Stderr = TStream::Pipe;
  std::optional<rlim_t> AddressSpaceLimit;  // bytes
  std::optional<rlim_t> FileSizeLimit;      // bytes
  std::optional<rlim_t> OpenFilesLimit;     // descriptors, as "ulimit -n"
  bool AsUnprivilegedUser = false;          // when run by root: as nobody
  std::optional<TAccount> Account;          // when run by root: as this account
  // With Stdout a Pipe: the pipe is full before the start, so the program's
  // first write blocks; this runs once it does, and then the pipe is read.
  std::function<void()> WhileOutputIsBlocked;
  // With Stdout a Pipe: the pipe is full and set non-blocking before the
  // start, and is read only after a pause, as a slow reader would.
  bool OutputNonBlocking = false;
  // Runs on a thread of its own while the program runs, given its process
  // id; `ended` turns true once the program has ended. The run waits for it
  // to return, and the process is not reaped before then, so that the id
  // names the program for as long as this runs.
  std::function<void(pid_t program, const std::atomic<bool>& ended)> WhileRunning;
};

struct TRunResult {
  std::string Stdout;  // what the pipe or file received
  std::string Stderr;
  int ExitCode = -1;   // -1 when the process ended by a signal
  int Signal = 0;
};

// The program under test and the command that launches it: the environment
// variables KARSVREN_PROGRAM and KARSVREN_LAUNCHER (words separated by
// blanks, such as "wine"), set by the test registration.
const std::filesystem::path& ProgramPath();

// The program file that `request` starts where it names none: the one under
// test, or, for a run as another account, a copy of it that every account
// may run (see WhyUnreachable). A launcher such as strace is given it too.
const std::filesystem::path& ProgramFor(const TRunRequest& request);

TRunResult RunProgram(const TRunRequest& request);

// The account of user nobody, as AsUnprivilegedUser runs the program.
TAccount Nobody();

// Why `account` could not run the program in `folders` (reach each of them,
// list it and write in it), or nothing when it can. A run as another account
// starts a copy of the program in a folder of its own under /tmp that
// everyone may enter, whatever the mode of the build folder; the test
// folders stay where they are made, which may be below a folder that only
// its owner may enter.
std::optional<std::string> WhyUnreachable(const TAccount& account, const std::vector<std::filesystem::path>& folders);

// Another program started beside the one under test, through the launcher,
// with pipes on its standard input and output.
class TBackgroundProgram {
 public:
  TBackgroundProgram(const std::filesystem::path& folder, std::vector<std::string> arguments);
  ~TBackgroundProgram();
  TBackgroundProgram(const TBackgroundProgram&) = delete;
  TBackgroundProgram& operator=(const TBackgroundProgram&) = delete;

  // One line of its output, without the line end; empty at its end.
  std::string ReadLine();
  // Closes its input and waits for it: the exit code.
  int Finish();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// Runs a program through the launcher in `folder` and returns its exit code.
int RunBeside(const std::filesystem::path& folder, std::vector<std::string> arguments);

}  // namespace karsvren::e2e
