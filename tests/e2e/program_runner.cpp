/*
 * Starts the built program, or the launcher words from KARSVREN_LAUNCHER followed by it, in a
 * given folder, and collects what it writes and how it ends. RunProgram sets up standard output
 * and error as pipes, files beside the folder, devices or closed descriptors, then forks. In the
 * child it resets signals, applies resource limits, closes every other descriptor, can switch to
 * another account and sets the environment before exec. The parent drains the pipes, waits, then
 * reads back any files. TBackgroundProgram keeps pipes to a running program for exchanging lines,
 * and WhyUnreachable checks in a forked child what an account can reach.
 */
#include "program_runner.h"

#include "folder.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace karsvren::e2e {
namespace {

std::vector<std::string> LauncherWords() {
  std::vector<std::string> words;
  const char* launcher = std::getenv("KARSVREN_LAUNCHER");
  // Split on whitespace with no quoting; an unset variable gives no words, so the program is run
  // directly.
  std::istringstream stream(launcher != nullptr ? launcher : "");
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// What the child's descriptor `target` becomes, prepared in the parent.
struct TPreparedStream {
  int ChildEnd = -1;   // dup2'ed onto the target; -1 for Closed
  int ParentEnd = -1;  // read by the parent (Pipe)
  std::filesystem::path File;
};

TPreparedStream Prepare(TStream kind, const std::filesystem::path& folder, const char* name) {
  TPreparedStream stream;
  int ends[2];
  switch (kind) {
    case TStream::Pipe:
    case TStream::PipeReaderGone:
      // Both ends are close-on-exec, so only the copy that dup2 puts on descriptor 1 or 2 stays
      // open in the program; dup2 clears the flag on its target.
      if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      stream.ChildEnd = ends[1];
      stream.ParentEnd = ends[0];
      if (kind == TStream::PipeReaderGone) {
        // Closing the read end before the fork leaves the program a pipe with no reader at all.
        close(ends[0]);
        stream.ParentEnd = -1;
      }
      break;
    case TStream::File:
      // Beside the folder, so that the program's folder holds only its own.
      stream.File = folder.parent_path() / (folder.filename().string() + "." + name);
      stream.ChildEnd = open(stream.File.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      break;
    case TStream::FullDevice:
      stream.ChildEnd = open("/dev/full", O_WRONLY | O_CLOEXEC);
      break;
    case TStream::NullDevice:
      stream.ChildEnd = open("/dev/null", O_WRONLY | O_CLOEXEC);
      break;
    case TStream::ReadOnly:
      stream.ChildEnd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      break;
    case TStream::Closed:
      break;
  }
  return stream;
}

// Reads both pipes to their end without letting either fill up.
void Drain(int out, int err, std::string& outText, std::string& errText) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* texts[2] = {&outText, &errText};
  char buffer[65536];
  for (;;) {
    bool any = false;
    for (pollfd& fd : fds) any = any || fd.fd >= 0;
    if (!any) return;
    // poll skips negative descriptors, so an ended stream, or a kind with no parent end, is simply
    // not watched; with both at -1 the loop above has already returned.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll");
    }
    for (int index = 0; index < 2; ++index) {
      if (fds[index].fd < 0 || fds[index].revents == 0) continue;
      const ssize_t got = read(fds[index].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[index]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[index].fd);
        fds[index].fd = -1;
      }
    }
  }
}

// Fills a pipe to its capacity; returns how many bytes that took.
std::size_t FillPipe(int writeEnd) {
  const int flags = fcntl(writeEnd, F_GETFL);
  // The flag belongs to the open pipe, not to this descriptor alone, so it is put back afterwards,
  // or the program's copy of this pipe would also be non-blocking.
  fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK);
  const std::string filler(4096, '#');
  std::size_t total = 0;
  for (;;) {
    const ssize_t put = write(writeEnd, filler.data(), filler.size());
    // Writing stops at the first refusal (EAGAIN once full); the total is later cut off the front
    // of the drained output.
    if (put <= 0) break;
    total += static_cast<std::size_t>(put);
  }
  fcntl(writeEnd, F_SETFL, flags);
  return total;
}

// Waits until a thread of the process sleeps in a write to a full pipe.
void WaitForBlockedPipeWrite(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
      // wchan names the kernel function a thread sleeps in; "pipe_write" means a write is waiting
      // for room. Each of the program's threads is checked every 20 ms, for up to 60 s.
      std::ifstream wchan(task.path() / "wchan");
      std::string where;
      std::getline(wchan, where);
      if (where.find("pipe_write") != std::string::npos) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the program never blocked on its output");
}

// Starts argv in `folder` with the given descriptors as 0, 1 and 2 (-1:
// /dev/null); the descriptors are the parent's, closed in the child only.
pid_t Start(const std::filesystem::path& folder, std::vector<std::string> words, int in, int out,
            int err) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    const int nullDevice = open("/dev/null", O_RDWR);
    dup2(in >= 0 ? in : nullDevice, 0);
    dup2(out >= 0 ? out : nullDevice, 1);
    dup2(err >= 0 ? err : nullDevice, 2);
    // 126 and 127 tell a failed chdir and a failed exec apart from the program's own exit codes.
    if (chdir(folder.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Launched(std::vector<std::string> arguments) {
  std::vector<std::string> words = LauncherWords();
  // The launcher words come first, so execvp runs the launcher with the program's words as its
  // arguments.
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

}  // namespace

TBackgroundProgram::TBackgroundProgram(const std::filesystem::path& folder,
                                       std::vector<std::string> arguments) {
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // The program reads the test's pipe as standard input, writes standard output to the other pipe
  // and standard error to /dev/null.
  pid_ = Start(folder, Launched(std::move(arguments)), input[0], output[1], -1);
  // The parent closes the child's ends so that a read sees end of file once the program exits, and
  // the program sees end of file when input_ is closed.
  close(input[0]);
  close(output[1]);
  input_ = input[1];
  output_ = output[0];
}

TBackgroundProgram::~TBackgroundProgram() {
  if (pid_ > 0) Finish();
}

std::string TBackgroundProgram::ReadLine() {
  std::string line;
  char byte = 0;
  // One byte at a time, so nothing after the newline is taken from the pipe; "\r" is dropped, so
  // "abc\r\n" gives "abc". End of file or an error ends the line early.
  while (read(output_, &byte, 1) == 1 && byte != '\n') {
    if (byte != '\r') line += byte;
  }
  return line;
}

int TBackgroundProgram::Finish() {
  // Closing input_ first gives the program end of file on its input before the wait.
  close(input_);
  close(output_);
  const int code = Wait(pid_);
  pid_ = -1;
  return code;
}

int RunBeside(const std::filesystem::path& folder, std::vector<std::string> arguments) {
  return Wait(Start(folder, Launched(std::move(arguments)), -1, -1, -1));
}

const std::filesystem::path& ProgramPath() {
  static const std::filesystem::path path = [] {
    const char* program = std::getenv("KARSVREN_PROGRAM");
    if (program == nullptr) throw std::runtime_error("KARSVREN_PROGRAM is not set");
    // Resolved against the working directory of the first call and kept from then on.
    return std::filesystem::absolute(program);
  }();
  return path;
}

namespace {

// A copy of the program, under its own name, in a folder under /tmp that
// every account may enter and that goes when the suite ends: a build folder
// may be open to its owner only (mktemp -d makes such folders).
class TProgramForEveryone {
 public:
  TProgramForEveryone() {
    std::string pattern = "/tmp/karsvren-program-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec |
                                              std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec);
    path_ = folder_ / ProgramPath().filename();
    std::filesystem::copy_file(ProgramPath(), path_);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
  }
  ~TProgramForEveryone() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

const std::filesystem::path& ProgramForEveryone() {
  // Made at the first use and removed by its destructor when the process ends.
  static const TProgramForEveryone copy;
  return copy.Path();
}

bool AsAnotherAccount(const TRunRequest& request) {
  // Another account is taken on only when running as root; otherwise the request runs as the
  // current user.
  return geteuid() == 0 && (request.AsUnprivilegedUser || request.Account);
}

}  // namespace

TAccount Nobody() { return {65534, 65534, {}}; }

const std::filesystem::path& ProgramFor(const TRunRequest& request) {
  return AsAnotherAccount(request) ? ProgramForEveryone() : ProgramPath();
}

std::optional<std::string> WhyUnreachable(const TAccount& account, const std::vector<std::filesystem::path>& folders) {
  if (geteuid() != 0) return std::nullopt;
  const std::string program = ProgramForEveryone().string();
  // Which of them the account cannot use: 0 the program, 1 and on the folders.
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    if (setgroups(account.OtherGroups.size(), account.OtherGroups.data()) != 0 || setgid(account.Group) != 0 ||
        setuid(account.User) != 0) {
      _exit(254);
    }
    // 255 means all is reachable; 254, a switch of account that failed, is also what an abnormal
    // end of the child gives below. Capping at 250 keeps folder codes clear of both: with folders
    // {A, B} and B unwritable, the child exits 2 and folders[1] is named.
    if (access(program.c_str(), R_OK | X_OK) != 0) _exit(0);
    for (std::size_t index = 0; index < folders.size() && index < 250; ++index) {
      if (access(folders[index].c_str(), R_OK | W_OK | X_OK) != 0) _exit(static_cast<int>(index + 1));
    }
    _exit(255);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 254;
  const std::string who = "user " + std::to_string(account.User);
  if (code == 255) return std::nullopt;
  if (code == 254) return who + " cannot be taken on here";
  if (code == 0) return who + " cannot run " + program;
  return who + " cannot reach " + folders[static_cast<std::size_t>(code - 1)].string() +
         " (a folder above it is closed to other users)";
}

TRunResult RunProgram(const TRunRequest& request) {
  std::vector<std::string> words = LauncherWords();
  // Another account runs the copy that it can reach.
  words.push_back(!request.Program.empty() ? request.Program.string() : ProgramFor(request).string());
  const std::string file = words.front();
  // argv[0] is replaced only with no launcher; the path to run stays in file. E.g. Argv0 "" runs
  // the program with an empty argv[0].
  if (request.Argv0 && words.size() == 1) words.front() = *request.Argv0;
  words.insert(words.end(), request.Arguments.begin(), request.Arguments.end());
  // A copy, since putenv keeps pointers to the strings it is given and they must stay writable
  // until the exec.
  std::vector<std::string> environment = request.Environment;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  TPreparedStream out = Prepare(request.Stdout, request.Folder, "stdout");
  TPreparedStream err = Prepare(request.Stderr, request.Folder, "stderr");
  const bool fill = (request.WhileOutputIsBlocked || request.OutputNonBlocking) && request.Stdout == TStream::Pipe;
  const std::size_t filler = fill ? FillPipe(out.ChildEnd) : 0;
  // This flag is shared with the child's descriptor 1, so with the pipe already full the program's
  // first writes are refused with EAGAIN.
  if (request.OutputNonBlocking) fcntl(out.ChildEnd, F_SETFL, fcntl(out.ChildEnd, F_GETFL) | O_NONBLOCK);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    // Only async-signal-safe calls from here to the exec. A shell starts a
    // program with default signal dispositions and nothing blocked, whatever
    // the test runner has set for itself.
    for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int nullInput = open("/dev/null", O_RDONLY);
    dup2(nullInput, 0);
    const TPreparedStream* streams[2] = {&out, &err};
    for (int target = 1; target <= 2; ++target) {
      const int from = streams[target - 1]->ChildEnd;
      if (from < 0) {
        // A closed target lets the program see a standard descriptor that is not open.
        close(target);
      } else {
        dup2(from, target);
      }
    }
    if (request.AddressSpaceLimit) {
      const rlimit limit{*request.AddressSpaceLimit, *request.AddressSpaceLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (request.FileSizeLimit) {
      const rlimit limit{*request.FileSizeLimit, *request.FileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // A shell starts a program with its three standard descriptors only:
    // none of the test runner's own reach it.
    close_range(3, ~0U, 0);
    if (request.OpenFilesLimit) {
      const rlimit limit{*request.OpenFilesLimit, *request.OpenFilesLimit};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (request.AsUnprivilegedUser && geteuid() == 0) {
      const gid_t nobody = 65534;
      // Groups go before the group id and both before the user id: once the user id is dropped the
      // process may not change groups any more. 125 marks a failed switch.
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(125);
    }
    if (request.Account && geteuid() == 0) {
      const TAccount& account = *request.Account;
      if (setgroups(account.OtherGroups.size(), account.OtherGroups.data()) != 0 ||
          setgid(account.Group) != 0 || setuid(account.User) != 0) {
        _exit(125);
      }
    }
    for (std::string& setting : environment) putenv(setting.data());
    if (chdir(request.Folder.c_str()) != 0) _exit(126);
    execvp(file.c_str(), argv.data());
    _exit(127);
  }

  for (TPreparedStream* stream : {&out, &err}) {
    // Without closing the parent's copies of the write ends, Drain would never see end of file.
    if (stream->ChildEnd >= 0) close(stream->ChildEnd);
  }
  TRunResult result;
  std::atomic<bool> ended{false};
  std::thread watcher;
  // The watcher gets the child's pid and a flag that is set once the child has ended.
  if (request.WhileRunning) watcher = std::thread([&] { request.WhileRunning(child, ended); });
  if (filler > 0 && request.OutputNonBlocking) {
    // Gives the program time to meet the full pipe and retry before anything is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  } else if (filler > 0) {
    WaitForBlockedPipeWrite(child);
    request.WhileOutputIsBlocked();
  }
  Drain(out.ParentEnd, err.ParentEnd, result.Stdout, result.Stderr);
  // The filler bytes come out of the pipe first, ahead of the program's own output.
  result.Stdout.erase(0, filler);
  if (watcher.joinable()) {
    siginfo_t ending{};
    // WNOWAIT waits for the end without reaping, so the pid cannot be taken by another process
    // while the watcher may still use it.
    while (waitid(P_PID, static_cast<id_t>(child), &ending, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ended = true;
    watcher.join();
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  }
  if (!out.File.empty()) {
    // A file kind has no pipe, so its text is read only after the program has ended, and the file
    // is then removed.
    result.Stdout = ReadWhole(out.File);
    std::filesystem::remove(out.File);
  }
  if (!err.File.empty()) {
    result.Stderr = ReadWhole(err.File);
    std::filesystem::remove(err.File);
  }
  return result;
}

}  // namespace karsvren::e2e
