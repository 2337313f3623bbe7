/*
 * Runs the program under test under strace or under a separate hold program, then reads back what
 * they report. Traced runs write to a mkstemp file in /tmp, which is parsed (counts per call name,
 * the ordinal of a matching call, raw lines) and then removed. Injection-only runs send the trace
 * to /dev/null. RunHeldWhile exchanges single bytes with the hold program over two FIFOs in a
 * private folder while a thread waits on the run. WaitUntilInSystemCall and LeaseTakenOn read
 * /proc directly, so they work on a run paused by either tool.
 */
#include "syscall_injection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace karsvren::e2e {
namespace {

// `request` with the program started by strace, which is given `options`.
TRunRequest UnderStrace(TRunRequest request, std::vector<std::string> options) {
  // Run as another account, strace starts the copy of the program that the
  // account can reach.
  options.push_back(request.Program.empty() ? ProgramFor(request).string() : request.Program.string());
  // strace treats everything after the program path as the command. For example, options
  // {"-qq","-o",f} with program p and arguments {"a"} give "strace -qq -o f p a".
  options.insert(options.end(), request.Arguments.begin(), request.Arguments.end());
  request.Program = "strace";
  request.Arguments = std::move(options);
  // A sanitized program's leak check cannot run under a tracer.
  request.Environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  return request;
}

// A file for strace's trace of `request`, which strace, run as another
// account with the program, must be able to write.
std::string TraceFileFor(const TRunRequest& request) {
  char pattern[] = "/tmp/karsvren-trace-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp");
  // mkstemp creates the file with mode 0600 for the test's account, so a run dropped to another
  // account could not open it. Only root can hand it over with fchown.
  if (geteuid() == 0 && (request.AsUnprivilegedUser || request.Account)) {
    const TAccount account = request.Account ? *request.Account : Nobody();
    if (fchown(fd, account.User, account.Group) != 0) throw std::runtime_error("fchown the trace");
  }
  // Only the name is kept; strace opens the file again by path, and the caller removes it.
  close(fd);
  return pattern;
}

}  // namespace

std::optional<std::string> StraceUnusable() {
  // Traces "true" with a getpid injection. A nonzero status covers both a missing strace and one
  // that cannot attach or inject.
  if (std::system("strace -qq -o /dev/null -e inject=getpid:retval=1 true >/dev/null 2>&1") != 0) {
    return "strace is missing or cannot trace here (package strace; ptrace allowed)";
  }
  return std::nullopt;
}

std::map<std::string, int> SystemCallCounts(TRunRequest request) {
  char pattern[] = "/tmp/karsvren-trace-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp");
  // The descriptor is closed at once because strace opens the file by its name.
  close(fd);
  RunProgram(UnderStrace(std::move(request), {"-qq", "-o", pattern}));
  std::map<std::string, int> counts;
  std::ifstream trace(pattern);
  for (std::string line; std::getline(trace, line);) {
    // "name(arguments) = result"; signals and the exit are "---" and "+++".
    const std::size_t open = line.find('(');
    // A line without "(" cannot give a name, so it is skipped along with the signal and exit
    // lines.
    if (line.empty() || line[0] == '-' || line[0] == '+' || open == std::string::npos) continue;
    // For example, "openat(AT_FDCWD, \"x\", O_RDONLY) = 3" adds one to "openat".
    ++counts[line.substr(0, open)];
  }
  std::remove(pattern);
  return counts;
}

int SystemCallOrdinal(TRunRequest request, const std::string& call, const std::string& text) {
  char pattern[] = "/tmp/karsvren-trace-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  // Tracing only `call` makes the ordinal count just that call's lines, the same numbering
  // strace's `when=` uses.
  RunProgram(UnderStrace(std::move(request), {"-qq", "-o", pattern, "-e", "trace=" + call}));
  int ordinal = 0;
  int found = 0;
  std::ifstream trace(pattern);
  // The loop stops at the first match. With call "fcntl", lines "fcntl(3, F_GETFL) = 0" and
  // "fcntl(3, F_SETLEASE, F_WRLCK) = 0", and text "F_SETLEASE", ordinal reaches 2 and found
  // becomes 2.
  for (std::string line; found == 0 && std::getline(trace, line);) {
    if (line.rfind(call + "(", 0) != 0) continue;
    ++ordinal;
    if (line.find(text) != std::string::npos) found = ordinal;
  }
  std::remove(pattern);
  return found;
}

namespace {

// The process of the program under test whose current folder is `folder`,
// or 0.
pid_t ProgramIn(const std::filesystem::path& folder) {
  std::error_code ignored;
  // The exe and cwd links in /proc hold resolved paths, so both sides are canonicalized before
  // comparing.
  const std::filesystem::path program = std::filesystem::canonical(ProgramPath(), ignored);
  const std::filesystem::path where = std::filesystem::canonical(folder, ignored);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    // Only the numeric entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::filesystem::read_symlink(entry.path() / "exe", ignored) == program &&
        std::filesystem::read_symlink(entry.path() / "cwd", ignored) == where) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return 0;
}

}  // namespace

bool WaitUntilInSystemCall(const std::filesystem::path& folder, long number, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const pid_t pid = ProgramIn(folder)) {
      // This file begins with the number of the call the process is blocked in. When the process
      // is running it begins with a word, so the extraction below fails and the check is false.
      std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
      long current = -1;
      if (syscall >> current && current == number) return true;
    }
    // A program that has not started yet gives pid 0, and the poll simply goes on every 5 ms until
    // the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool LeaseTakenOn(const std::filesystem::path& file) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) return false;
  // /proc/locks names the file as "major:minor:inode". Matching ":1234 " with the colon and the
  // space keeps inode 1234 from matching 12345.
  const std::string inode = ":" + std::to_string(status.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE") != std::string::npos && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> HoldUnusable() {
  // Only the variable's presence is checked, not the program it names.
  if (std::getenv("KARSVREN_HOLD_PROGRAM") == nullptr) return "no hold program given (--hold-program)";
  return std::nullopt;
}

namespace {

// `request` started by the hold program, which is given `options`.
TRunRequest UnderHold(TRunRequest request, THold hold, std::vector<std::string> options) {
  const char* holder = std::getenv("KARSVREN_HOLD_PROGRAM");
  if (holder == nullptr) throw std::runtime_error("no hold program given (--hold-program)");
  // The hold program's command line is call, ordinal, options, "--", program, arguments. THold{10,
  // 2} with {"--for", "500"} gives "10 2 --for 500 -- program …".
  options.insert(options.begin(), {std::to_string(hold.Call), std::to_string(hold.Ordinal)});
  options.push_back("--");
  options.push_back(request.Program.empty() ? ProgramPath().string() : request.Program.string());
  options.insert(options.end(), request.Arguments.begin(), request.Arguments.end());
  request.Program = holder;
  request.Arguments = std::move(options);
  request.Environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  return request;
}

}  // namespace

TRunResult RunHeldWhile(TRunRequest request, THold hold, const std::function<void()>& whileHeld, bool& held) {
  char folder[] = "/tmp/karsvren-hold-XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
  const std::string heldPath = std::string(folder) + "/held";
  const std::string goPath = std::string(folder) + "/go";
  if (mkfifo(heldPath.c_str(), 0600) != 0 || mkfifo(goPath.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo");
  }
  // Both open at both ends here, so that the hold program's opens never
  // wait and a byte written stays until it is read.
  const int heldFifo = open(heldPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  const int goFifo = open(goPath.c_str(), O_RDWR | O_CLOEXEC);
  if (heldFifo < 0 || goFifo < 0) throw std::runtime_error("open the FIFOs");
  std::atomic<bool> ended{false};
  TRunResult result;
  std::thread runner([&] {
    result = RunProgram(UnderHold(std::move(request), hold, {"--until", heldPath, goPath}));
    ended = true;
  });
  // "h" once the program is held, "n" when it ended without coming there;
  // nothing when the hold program itself could not run.
  char word = 0;
  for (;;) {
    // `ended` is read before polling. A word written just before the run ended is therefore still
    // read, because the loop only breaks on `over` after one more empty poll.
    const bool over = ended;
    pollfd ready{heldFifo, POLLIN, 0};
    if (poll(&ready, 1, 100) == 1 && read(heldFifo, &word, 1) == 1) break;
    if (over) break;
  }
  // No byte, or any byte other than 'h', counts as not held.
  held = word == 'h';
  if (held) {
    // Whatever `whileHeld` does, the program goes on afterwards.
    struct TGo {
      int Fifo;
      ~TGo() {
        if (write(Fifo, "g", 1) != 1) std::abort();
      }
    } go{goFifo};
    whileHeld();
  }
  // The join comes before closing and removing the FIFOs, because the hold program opens them by
  // path.
  runner.join();
  close(heldFifo);
  close(goFifo);
  std::remove(heldPath.c_str());
  std::remove(goPath.c_str());
  // rmdir succeeds only because both FIFOs were removed first.
  rmdir(folder);
  return result;
}

TRunResult RunSlowedDown(TRunRequest request, THold hold, std::chrono::microseconds pause) {
  // The pause is passed in microseconds; for example, 250 ms becomes "250000".
  return RunProgram(UnderHold(std::move(request), hold, {"--for", std::to_string(pause.count())}));
}

TRunResult RunWithInjection(TRunRequest request, const std::string& inject) {
  return RunProgram(UnderStrace(std::move(request), {"-qq", "-o", "/dev/null", "-e", "inject=" + inject}));
}

namespace {

// Each fault gets its own "-e" pair: {"a", "b"} gives -e inject=a -e inject=b.
std::vector<std::string> InjectOptions(const std::vector<std::string>& injects) {
  std::vector<std::string> options;
  for (const std::string& inject : injects) {
    options.push_back("-e");
    options.push_back("inject=" + inject);
  }
  return options;
}

}  // namespace

TRunResult RunWithInjections(TRunRequest request, const std::vector<std::string>& injects) {
  std::vector<std::string> options = {"-qq", "-o", "/dev/null"};
  for (std::string& option : InjectOptions(injects)) options.push_back(std::move(option));
  return RunProgram(UnderStrace(std::move(request), std::move(options)));
}

std::vector<std::string> SystemCallTrace(TRunRequest request, const std::vector<std::string>& injects,
                                         TRunResult& result) {
  // Unlike the other traced runs, this one uses TraceFileFor, so a run as another account can
  // write its trace.
  const std::string pattern = TraceFileFor(request);
  // strace writes paths whole, and only the start of the data read or
  // written.
  std::vector<std::string> options = {"-qq", "-o", pattern};
  for (std::string& option : InjectOptions(injects)) options.push_back(std::move(option));
  result = RunProgram(UnderStrace(std::move(request), std::move(options)));
  std::vector<std::string> lines;
  std::ifstream trace(pattern);
  for (std::string line; std::getline(trace, line);) lines.push_back(line);
  // The whole trace is read into `lines` before the file is removed.
  std::remove(pattern.c_str());
  return lines;
}

}  // namespace karsvren::e2e
