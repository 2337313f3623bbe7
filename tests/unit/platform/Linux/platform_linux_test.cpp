// The POSIX platform layer against the real system: the error numbers the
// program sees, the move that never replaces, the time range of the
// existence test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "move/move.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "run/track_list_file.h"

namespace karsvren {
namespace {

namespace fs = std::filesystem;

class PosixPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "karsvren-platform-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(folder_ / name, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream file(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  IPlatform& system_ = NativePlatform();
  fs::path folder_;
};

TEST_F(PosixPlatform, OpeningTheListGivesTheProgramsErrorNumbers) {
  Handle handle = kNoHandle;
  EXPECT_EQ(system_.OpenForReading(Path("absent").c_str(), handle), 2);
  Write("file", "x");
  EXPECT_EQ(system_.OpenForReading(Path("file/below").c_str(), handle), 3);
  fs::create_directory(folder_ / "directory");
  EXPECT_EQ(system_.OpenForReading(Path("directory").c_str(), handle), 5);
  if (geteuid() != 0) {
    fs::permissions(folder_ / "file", fs::perms::none);
    EXPECT_EQ(system_.OpenForReading(Path("file").c_str(), handle), 5);
  }
}

TEST_F(PosixPlatform, NoDescriptorLeftIsTooManyOpenFiles) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
#endif
  Write("list", "x");
  const int next = open("/dev/null", O_RDONLY);
  ASSERT_GE(next, 0);
  close(next);
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  const rlimit lowered{static_cast<rlim_t>(next), saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  Handle handle = kNoHandle;
  const std::int32_t error = system_.OpenForReading(Path("list").c_str(), handle);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(error, 4);
}

TEST_F(PosixPlatform, ReadsInBlocksAndClosesTheList) {
  Write("list", std::string(200, 'a'));
  Handle handle = kNoHandle;
  ASSERT_EQ(system_.OpenForReading(Path("list").c_str(), handle), 0);
  char block[128];
  std::size_t count = 0;
  EXPECT_EQ(system_.Read(handle, block, sizeof block, count), 0);
  EXPECT_EQ(count, 128u);
  EXPECT_EQ(system_.Read(handle, block, sizeof block, count), 0);
  EXPECT_EQ(count, 72u);
  EXPECT_EQ(system_.Read(handle, block, sizeof block, count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(system_.Close(handle), 0);
}

TEST_F(PosixPlatform, RefusedWritesGiveTheirNumbersAndNoSignal) {
  system_.PrepareProcess();  // SIGPIPE is ignored from here on
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  EXPECT_EQ(system_.Write(ends[1], "x", 1), 32);
  close(ends[1]);
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_EQ(system_.Write(full, "x", 1), 28);
  close(full);
}

TEST_F(PosixPlatform, TheMoveNeverReplacesAnExistingEntry) {
  Write("source", "source");
  Write("target", "target");
  EXPECT_FALSE(MoveWithoutReplacing(NativeFileSystem(), Path("source"), Path("target")));
  EXPECT_EQ(Read("source"), "source");
  EXPECT_EQ(Read("target"), "target");
  EXPECT_FALSE(MoveWithoutReplacing(NativeFileSystem(), Path("source"), Path("source")));
  EXPECT_TRUE(MoveWithoutReplacing(NativeFileSystem(), Path("source"), Path("new")));
  EXPECT_EQ(Read("new"), "source");
  EXPECT_FALSE(fs::exists(folder_ / "source"));
}

// "*" and "?" are bytes like any other to the platform's move (the run
// never asks it to move such a name).
TEST_F(PosixPlatform, TheMoveTakesBothSeparators) {
  fs::create_directory(folder_ / "sub");
  Write("sub/a", "a");
  EXPECT_TRUE(MoveWithoutReplacing(NativeFileSystem(), (folder_.string() + "\\sub\\a"), Path("sub\\b")));
  EXPECT_EQ(Read("sub/b"), "a");
  EXPECT_FALSE(MoveWithoutReplacing(NativeFileSystem(), Path("sub/b"), Path("absent/c")));
  Write("*", "star");
  EXPECT_TRUE(MoveWithoutReplacing(NativeFileSystem(), Path("*"), Path("d")));
  EXPECT_EQ(Read("d"), "star");
}

// The run keeps the open list where it is by what the file system tells of
// its handle and of its name (KeptWhileOpen): under any of its names while
// the run keeps it.
TEST_F(PosixPlatform, TheOpenListIsNotMovedUnderAnyOfItsNames) {
  Write("list", "list");
  ASSERT_EQ(link(Path("list").c_str(), Path("other name").c_str()), 0);
  Handle handle = kNoHandle;
  ASSERT_EQ(system_.OpenForReading(Path("list").c_str(), handle), 0);
  const TKeptInPlace kept = KeptWhileOpen(NativeFileSystem(), Path("list").c_str(), handle);
  EXPECT_FALSE(MoveWithoutReplacing(NativeFileSystem(), Path("list"), Path("moved"), kept));
  EXPECT_FALSE(MoveWithoutReplacing(NativeFileSystem(), Path("other name"), Path("moved"), kept));
  EXPECT_EQ(system_.Close(handle), 0);
  EXPECT_TRUE(MoveWithoutReplacing(NativeFileSystem(), Path("list"), Path("moved")));
}

// Where names in two cases are two files, a file of the list's name in
// another case is another file, and moves.
TEST_F(PosixPlatform, WhereCaseCountsAFileOfTheListsNameInAnotherCaseMoves) {
  Write("KARSV.txt", "list");
  Write("karsv.txt", "another file");
  if (Read("KARSV.txt") != "list") GTEST_SKIP() << "the temporary folder's file system folds case";
  Handle handle = kNoHandle;
  ASSERT_EQ(system_.OpenForReading(Path("KARSV.txt").c_str(), handle), 0);
  const TKeptInPlace kept = KeptWhileOpen(NativeFileSystem(), Path("KARSV.txt").c_str(), handle);
  EXPECT_TRUE(MoveWithoutReplacing(NativeFileSystem(), Path("karsv.txt"), Path("moved"), kept));
  EXPECT_FALSE(MoveWithoutReplacing(NativeFileSystem(), Path("KARSV.txt"), Path("moved again"), kept));
  EXPECT_EQ(system_.Close(handle), 0);
  EXPECT_EQ(Read("moved"), "another file");
  EXPECT_EQ(Read("KARSV.txt"), "list");
}

// Opened through a symbolic link, the list keeps the link's name too: the
// next run finds its list by that name.
TEST_F(PosixPlatform, TheNameTheListWasOpenedByIsNotMovedEvenAsALink) {
  Write("list", "list");
  fs::create_symlink("list", folder_ / "by link");
  Handle handle = kNoHandle;
  ASSERT_EQ(system_.OpenForReading(Path("by link").c_str(), handle), 0);
  const TKeptInPlace kept = KeptWhileOpen(NativeFileSystem(), Path("by link").c_str(), handle);
  EXPECT_FALSE(MoveWithoutReplacing(NativeFileSystem(), Path("by link"), Path("moved"), kept));
  EXPECT_FALSE(MoveWithoutReplacing(NativeFileSystem(), Path("list"), Path("moved"), kept));
  EXPECT_TRUE(fs::is_symlink(folder_ / "by link"));
  EXPECT_EQ(system_.Close(handle), 0);
  EXPECT_TRUE(MoveWithoutReplacing(NativeFileSystem(), Path("by link"), Path("moved")));
  EXPECT_TRUE(fs::is_symlink(folder_ / "moved"));
}

TEST_F(PosixPlatform, LastWriteTimesFromTheStartOf1980ToTheEndOf2107Fit) {
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved != nullptr ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_FALSE(system_.FitsDosDateTime(315532799));   // 1979-12-31 23:59:59
  EXPECT_TRUE(system_.FitsDosDateTime(315532800));    // 1980-01-01 00:00:00
  EXPECT_TRUE(system_.FitsDosDateTime(4354819199));   // 2107-12-31 23:59:59
  EXPECT_FALSE(system_.FitsDosDateTime(4354819200));  // 2108-01-01 00:00:00
  EXPECT_FALSE(system_.FitsDosDateTime(0));
  // In local time: one hour east of UTC, the last second of 1979 is 1980.
  setenv("TZ", "XXX-1", 1);
  tzset();
  EXPECT_TRUE(system_.FitsDosDateTime(315532799));
  // With the offset in force now, not the one at the file's date: Singapore
  // is 8 hours ahead today, 7:30 in 1979.
  if (fs::exists("/usr/share/zoneinfo/Asia/Singapore")) {
    setenv("TZ", "Asia/Singapore", 1);
    tzset();
    EXPECT_TRUE(system_.FitsDosDateTime(315532800 - (7 * 3600 + 45 * 60)));   // 16:15 UTC
    EXPECT_FALSE(system_.FitsDosDateTime(315532800 - (8 * 3600 + 15 * 60)));  // 15:45 UTC
  }
  if (saved != nullptr) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// The offset from UTC moves a time at either end of the range of times
// out of it: no such time fits, and no sum overflows.
TEST_F(PosixPlatform, TimesAtTheEndsOfTheirRangeDoNotFitInAnyZone) {
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved != nullptr ? saved : "";
  const struct {
    const char* Zone;
    std::int64_t LastWrite;
  } cases[] = {
      {"XXX-9", INT64_MAX},       {"XXX-9", INT64_MAX - 3600}, {"XXX+9", INT64_MIN},
      {"XXX+9", INT64_MIN + 3600}, {"UTC", INT64_MAX},          {"UTC", INT64_MIN},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(std::string(one.Zone) + " " + std::to_string(one.LastWrite));
    setenv("TZ", one.Zone, 1);
    tzset();
    EXPECT_FALSE(system_.FitsDosDateTime(one.LastWrite));
  }
  if (saved != nullptr) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(PosixPlatform, FindsTheModuleThatHoldsACodeAddress) {
  TModule module;
  const void* address = reinterpret_cast<const void*>(&NativePlatform);
  ASSERT_TRUE(system_.FindModule(address, module));
  EXPECT_EQ(fs::path(module.Path), fs::read_symlink("/proc/self/exe"));
  EXPECT_LE(module.LoadAddress, reinterpret_cast<std::uintptr_t>(address));
  EXPECT_EQ(system_.ModulePathSeparator(), '/');
}

}  // namespace
}  // namespace karsvren
