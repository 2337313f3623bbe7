// Runs a program traced, and holds it at the entry of one of its system
// calls: until the test says go, or for a fixed time. The only tracer between
// the program and the test, it waits for nothing but the program's own stops
// and the test's word, so that a hold can end only when the test ends it.
//
//   karsvren_hold NUMBER ORDINAL --until HELD GO -- PROGRAM [ARGUMENT...]
//   karsvren_hold NUMBER ORDINAL --for MICROSECONDS -- PROGRAM [ARGUMENT...]
//
// NUMBER is the system call (<sys/syscall.h>), ORDINAL which of its calls
// is held, counted from 1 after the program has started; 0 holds every one.
// With --until, HELD and GO are FIFOs that the test holds open: at the held
// call "h" is written to HELD and one byte is read from GO before the call
// goes on; if the program ends without coming there, "n" is written to HELD.
// With --for, each held call waits that long. The exit code is the
// program's; a program ended by a signal ends this one by the same signal.
// 125 is this program's own failure (a message on standard error).
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "karsvren_hold: %s: %s\n", what, std::strerror(errno));
  std::exit(125);
}

// The stop at the entry of a system call, and its number.
bool AtSystemCallEntry(pid_t program, long& number) {
  __ptrace_syscall_info info{};
  if (ptrace(PTRACE_GET_SYSCALL_INFO, program, sizeof info, &info) <= 0) {
    return false;
  }
  if (info.op != PTRACE_SYSCALL_INFO_ENTRY) return false;
  number = static_cast<long>(info.entry.nr);
  return true;
}

void WriteByte(int fd, char byte) {
  while (write(fd, &byte, 1) != 1) {
    if (errno != EINTR) Fail("write to the FIFO");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int separator = 1;
  while (separator < argc && std::strcmp(argv[separator], "--") != 0) ++separator;
  const bool until = separator == 6 && std::strcmp(argv[3], "--until") == 0;
  const bool forTime = separator == 5 && std::strcmp(argv[3], "--for") == 0;
  if ((!until && !forTime) || separator + 1 >= argc) {
    std::fprintf(stderr,
                 "usage: karsvren_hold NUMBER ORDINAL (--until HELD GO | --for MICROSECONDS) -- PROGRAM "
                 "[ARGUMENT...]\n");
    return 125;
  }
  const long number = std::strtol(argv[1], nullptr, 10);
  const long ordinal = std::strtol(argv[2], nullptr, 10);
  int held = -1;
  int go = -1;
  timespec pause{};
  if (until) {
    // The test holds both open, so neither open waits.
    held = open(argv[4], O_WRONLY | O_CLOEXEC);
    go = open(argv[5], O_RDONLY | O_CLOEXEC);
    if (held < 0 || go < 0) Fail("open the FIFOs");
  } else {
    const long microseconds = std::strtol(argv[4], nullptr, 10);
    pause = {microseconds / 1000000, microseconds % 1000000 * 1000};
  }

  const pid_t program = fork();
  if (program < 0) Fail("fork");
  if (program == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    raise(SIGSTOP);
    execvp(argv[separator + 1], argv + separator + 1);
    std::fprintf(stderr, "karsvren_hold: cannot start %s: %s\n", argv[separator + 1], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  if (waitpid(program, &status, 0) != program || !WIFSTOPPED(status)) Fail("wait for the program's start");
  // The program dies with this one; its exec and system calls are told
  // apart from its signals.
  if (ptrace(PTRACE_SETOPTIONS, program, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0) {
    Fail("PTRACE_SETOPTIONS");
  }
  bool started = false;  // past the exec
  bool wasHeld = false;
  long seen = 0;
  int signal = 0;  // to pass on at the restart
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, program, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))) != 0 &&
        errno != ESRCH) {
      Fail("PTRACE_SYSCALL");
    }
    signal = 0;
    while (waitpid(program, &status, __WALL) != program) {
      if (errno != EINTR) Fail("waitpid");
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    const int stop = WSTOPSIG(status);
    const int event = status >> 16;
    if (event == PTRACE_EVENT_EXEC) {
      started = true;
      continue;
    }
    if (event != 0) continue;
    if (stop != (SIGTRAP | 0x80)) {
      // A signal for the program, passed on; a group stop (no signal
      // information) is left to end.
      siginfo_t info{};
      if (ptrace(PTRACE_GETSIGINFO, program, nullptr, &info) == 0) signal = stop;
      continue;
    }
    long call = -1;
    if (!started || !AtSystemCallEntry(program, call) || call != number) continue;
    ++seen;
    if (ordinal != 0 && seen != ordinal) continue;
    wasHeld = true;
    if (until) {
      WriteByte(held, 'h');
      char word = 0;
      ssize_t got;
      while ((got = read(go, &word, 1)) < 0 && errno == EINTR) {
      }
      if (got != 1) Fail("read the go-ahead");
    } else {
      timespec left = pause;
      while (nanosleep(&left, &left) != 0 && errno == EINTR) {
      }
    }
  }
  if (until && !wasHeld) WriteByte(held, 'n');
  if (WIFSIGNALED(status)) {
    std::signal(WTERMSIG(status), SIG_DFL);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}
