// A Windows program with which the end-to-end suite tries the sharing of
// files from a second process:
//   share_probe write FILE        opens FILE for writing, sharing it for
//                                 everything, and closes it again; the exit
//                                 code is 0 or the error code of the open.
//   share_probe hold FILE         holds FILE open for writing, prints "ready",
//                                 and lets it go when its standard input ends.
//   share_probe keep FILE         as hold, but holds FILE as the program holds
//                                 a copy under way: for reading, writing and
//                                 deleting, shared for deletion only.
//   share_probe replace FROM TO   moves FROM onto the name TO, replacing what
//                                 is there; the exit code is 0 or the error
//                                 code of the move.
//   share_probe swap FILE OTHER   moves FILE aside to FILE.old, then OTHER to
//                                 the name FILE; the exit code is 0 or the
//                                 error code of the first move that failed.
//   share_probe later COMMAND...  prints "ready", waits until its standard
//                                 input ends, then does COMMAND: a test acts
//                                 at the moment it chooses, without waiting
//                                 for a program to start.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

HANDLE OpenForWriting(const char* name) {
  return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE OpenAsACopy(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void SayReady() {
  DWORD count = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &count, nullptr);
}

void WaitForTheEndOfInput() {
  char received = 0;
  DWORD count = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &received, 1, &count, nullptr) && count > 0) {
  }
}

int Act(int argc, char** argv) {
  const bool holds = argc == 3 && (std::strcmp(argv[1], "hold") == 0 || std::strcmp(argv[1], "keep") == 0);
  if (holds || (argc == 3 && std::strcmp(argv[1], "write") == 0)) {
    const HANDLE file = std::strcmp(argv[1], "keep") == 0 ? OpenAsACopy(argv[2]) : OpenForWriting(argv[2]);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    if (holds) {
      SayReady();
      WaitForTheEndOfInput();
    }
    CloseHandle(file);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "replace") == 0) {
    if (!MoveFileExA(argv[2], argv[3], MOVEFILE_REPLACE_EXISTING)) return static_cast<int>(GetLastError());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "swap") == 0) {
    const std::string aside = std::string(argv[2]) + ".old";
    if (!MoveFileExA(argv[2], aside.c_str(), 0)) return static_cast<int>(GetLastError());
    if (!MoveFileExA(argv[3], argv[2], 0)) return static_cast<int>(GetLastError());
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "later") == 0) {
    SayReady();
    WaitForTheEndOfInput();
    return Act(argc - 1, argv + 1);
  }
  return 100;
}

}  // namespace

int main(int argc, char** argv) { return Act(argc, argv); }
