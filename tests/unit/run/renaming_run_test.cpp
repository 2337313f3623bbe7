#include "run/renaming_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure/guard.h"
#include "fake_platform.h"

namespace karsvren {
namespace {

using testing::TFakePlatform;
using testing::TFakePlatformScope;

const std::string kBanner =
    "Karsivo Music Files renamer.\r\n"
    "by -=QUELLAN=-\r\n"
    "exclusive.4.wendrix: Wendrix by KEL, DOR\r\n"
    "\r\n";

// Record n: source "tNN.wav", name parts "Artist N", "Title N", "[Mix/N]".
std::string Source(int record) {
  return "t" + std::string(record < 10 ? "0" : "") + std::to_string(record) + ".wav";
}
std::string NewName(int record) {
  return "Artist " + std::to_string(record) + " - Title " + std::to_string(record) + " - Mix-" +
         std::to_string(record);
}
std::string ListOf(int records) {
  std::string list;
  for (int record = 1; record <= records; ++record) {
    const std::string n = std::to_string(record);
    list += Source(record) + "\r\nArtist " + n + "\r\nnote " + n + "\r\nTitle " + n + "\r\n[Mix/" +
            n + "]\r\nspare " + n + "\r\n";
  }
  return list;
}
std::string ReportOf(int record) {
  return Source(record) + "\r\n" + NewName(record) + "\r\n(note " + std::to_string(record) + ")\r\n\r\n";
}
std::string EmptyReport() { return "\r\n -  - \r\n()\r\n\r\n"; }

// Runs the program as main does, on the fake.
int RunProgram(TFakePlatform& fake) {
  const int exitCode = RunGuarded(&RenamingRun);
  ProgramEnd(exitCode);
  EXPECT_EQ(fake.ExitCode, exitCode);
  return exitCode;
}

void AddSources(TFakePlatform& fake, int records) {
  for (int record = 1; record <= records; ++record) fake.MakeTrack(Source(record));
}

// The names of the files in the current folder, the list's among them.
std::vector<std::string> NamesOf(const TFakePlatform& fake) {
  std::vector<std::string> names;
  for (const auto& found : fake.Files.Everything()) names.push_back(found.Name.substr(3));
  return names;
}

bool Holds(const TFakePlatform& fake, const std::string& name) { return fake.Files.Find(name).has_value(); }

// The renames that the run asked of the file system, as "FROM -> TO".
std::vector<std::string> RenamesOf(const TFakePlatform& fake) {
  std::vector<std::string> renames;
  for (const std::string& line : fake.LogOf("RenameNoReplace ")) renames.push_back(line.substr(16));
  return renames;
}

TEST(RenamingRun, PrintsTheBannerAndFourLinesPerRecordAndRenamesEveryFoundFile) {
  TFakePlatformScope scope;
  TFakePlatform& fake = scope.Fake();
  fake.List = ListOf(27);
  AddSources(fake, 27);
  EXPECT_EQ(RunProgram(fake), 0);

  std::string expected = kBanner;
  for (int record = 1; record <= 27; ++record) expected += ReportOf(record);
  EXPECT_EQ(fake.Stdout, expected);
  EXPECT_TRUE(fake.Stderr.empty());
  EXPECT_EQ(NamesOf(fake).size(), 28u);  // the list's too
  for (int record = 1; record <= 27; ++record) EXPECT_TRUE(Holds(fake, NewName(record) + ".wav")) << record;
  EXPECT_FALSE(fake.ListOpen);
}

TEST(RenamingRun, WritesBlocksOf128ToAFileAndReadsTheListOnceInOrder) {
  TFakePlatformScope scope;
  TFakePlatform& fake = scope.Fake();
  fake.List = ListOf(30);  // lines past the 162nd are not read
  EXPECT_EQ(RunProgram(fake), 0);
  const std::size_t total = fake.Stdout.size();
  ASSERT_EQ(fake.WriteSizes.size(), total / 128 + 1);
  for (std::size_t call = 0; call + 1 < fake.WriteSizes.size(); ++call) EXPECT_EQ(fake.WriteSizes[call], 128u);
  EXPECT_EQ(fake.WriteSizes.back(), total % 128);
  const std::size_t listBytes = ListOf(27).size();
  EXPECT_EQ(fake.ReadCalls, (listBytes + 127) / 128);
  // open, the reads, the close: in this order, and nothing read after the close
  std::vector<std::size_t> opened, reads, closed;
  for (std::size_t at = 0; at < fake.Log.size(); ++at) {
    const std::string& entry = fake.Log[at];
    if (entry.rfind("open list", 0) == 0) opened.push_back(at);
    if (entry.rfind("read ", 0) == 0) reads.push_back(at);
    if (entry == "close list") closed.push_back(at);
  }
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(reads.size(), fake.ReadCalls);
  for (const std::size_t read : reads) {
    EXPECT_GT(read, opened.front());
    EXPECT_LT(read, closed.front());
  }
  EXPECT_EQ(fake.Log.back(), "end 0");
}

TEST(RenamingRun, OnACharacterDeviceWritesEachLineAsItEnds) {
  TFakePlatformScope scope;
  TFakePlatform& fake = scope.Fake();
  fake.StdoutIsCharacterDevice = true;
  EXPECT_EQ(RunProgram(fake), 0);
  EXPECT_EQ(fake.WriteSizes.size(), 112u);
}

TEST(RenamingRun, AnEmptyListGives27EmptyRecordsAndNoRename) {
  TFakePlatformScope scope;
  TFakePlatform& fake = scope.Fake();
  fake.MakeTrack(" -  - .wav");
  EXPECT_EQ(RunProgram(fake), 0);
  std::string expected = kBanner;
  for (int record = 1; record <= 27; ++record) expected += EmptyReport();
  EXPECT_EQ(fake.Stdout, expected);
  EXPECT_TRUE(RenamesOf(fake).empty());
}

TEST(RenamingRun, AShortListIsReadToItsEndAndTheRestIsEmpty) {
  TFakePlatformScope scope;
  TFakePlatform& fake = scope.Fake();
  fake.List = ListOf(10);
  EXPECT_EQ(RunProgram(fake), 0);
  std::string expected = kBanner;
  for (int record = 1; record <= 10; ++record) expected += ReportOf(record);
  for (int record = 11; record <= 27; ++record) expected += EmptyReport();
  EXPECT_EQ(fake.Stdout, expected);
}

TEST(RenamingRun, RenamesOnlyFilesThatTheExistenceTestFinds) {
  TFakePlatformScope scope;
  TFakePlatform& fake = scope.Fake();
  fake.List = ListOf(4);
  fake.Files.MakeFolder(Source(1));
  fake.MakeTrack(Source(2), 1979);
  fake.MakeTrack(Source(3), 2108);
  fake.MakeTrack(Source(4), 2107);
  EXPECT_EQ(RunProgram(fake), 0);
  EXPECT_EQ(RenamesOf(fake), std::vector<std::string>{Source(4) + " -> " + NewName(4) + ".wav"});
}

// The run keeps its open list where it is: a record that names it finds it
// and reports it as any other, but moves nothing; the records after it move.
TEST(RenamingRun, ARecordThatNamesTheListLeavesItWhereItIs) {
  TFakePlatformScope scope;
  TFakePlatform& fake = scope.Fake();
  std::string list = ListOf(2);
  list.replace(0, Source(1).size(), "KARSV.txt");
  fake.List = list;
  fake.MakeTrack(Source(2));
  EXPECT_EQ(RunProgram(fake), 0);
  EXPECT_EQ(fake.Stdout.substr(kBanner.size(), 11), "KARSV.txt\r\n");
  EXPECT_EQ(RenamesOf(fake), std::vector<std::string>{Source(2) + " -> " + NewName(2) + ".wav"});
  EXPECT_EQ(fake.Files.BytesAt("KARSV.txt"), list);
  EXPECT_EQ(NamesOf(fake), (std::vector<std::string>{NewName(2) + ".wav", "KARSV.txt"}));
}

// A platform's existence test may match "*" and "?" as a pattern (this fake
// finds them as plain names); either way nothing is moved by such a name,
// and the record is reported as any other.
TEST(RenamingRun, ANameWithAPatternCharacterIsNeverMoved) {
  TFakePlatformScope scope;
  TFakePlatform& fake = scope.Fake();
  const std::vector<std::string> sources = {"*", "t?.wav", "*.wav", "a*b", std::string("ok\0*", 5)};
  std::string list;
  for (const std::string& source : sources) {
    list += source + "\r\nA\r\nn\r\nB\r\n[c]\r\n-\r\n";
    fake.MakeTrack(source.c_str());
  }
  fake.List = list;
  EXPECT_EQ(RunProgram(fake), 0);
  // Only the last name, which ends at its NUL byte before the "*", moves.
  EXPECT_EQ(RenamesOf(fake), std::vector<std::string>{"ok -> A - B - c.wav"});
  EXPECT_EQ(fake.Stdout.substr(kBanner.size(), 14), "*\r\nA - B - c\r\n");
}

// A new name that holds a NUL byte is one no file system holds: the file
// would get only the part before the NUL (".profile", or a name in another
// folder), not the name the report prints. Such a record is reported as any
// other and its file keeps its name; the record after it is renamed.
TEST(RenamingRun, ANewNameWithANulByteIsNeverGivenToTheFile) {
  struct TNulCase {
    const char* Name;
    std::string Part1, Part2, Part3;  // as the list holds them
    std::string Printed;              // the new name as printed
  };
  const std::vector<TNulCase> cases = {
      {"NulEndsPart1", std::string(".profile\0", 9), "B", "[c]", std::string(".profile\0 - B - c", 17)},
      {"NulInAFolderName", std::string("autostart/evil.desktop\0", 23), "B", "[c]",
       std::string("autostart/evil.desktop\0 - B - c", 31)},
      {"NulInPart2", "A", std::string("x\0y", 3), "[c]", std::string("A - x\0y - c", 11)},
      {"NulInPart3", "A", "B", std::string("[c\0]", 4), std::string("A - B - c\0", 10)},
  };
  for (const TNulCase& one : cases) {
    SCOPED_TRACE(one.Name);
    TFakePlatformScope scope;
    TFakePlatform& fake = scope.Fake();
    fake.List = "t01.wav\r\n" + one.Part1 + "\r\nn\r\n" + one.Part2 + "\r\n" + one.Part3 +
                "\r\n-\r\nt02.wav\r\nA\r\nm\r\nB\r\n[c]\r\n-\r\n";
    fake.MakeTrack("t01.wav");
    fake.MakeTrack("t02.wav");
    EXPECT_EQ(RunProgram(fake), 0);
    std::string expected = kBanner + "t01.wav\r\n" + one.Printed + "\r\n(n)\r\n\r\n" +
                           "t02.wav\r\nA - B - c\r\n(m)\r\n\r\n";
    for (int record = 3; record <= 27; ++record) expected += EmptyReport();
    EXPECT_EQ(fake.Stdout, expected);
    EXPECT_EQ(RenamesOf(fake), std::vector<std::string>{"t02.wav -> A - B - c.wav"});
    EXPECT_EQ(NamesOf(fake), (std::vector<std::string>{"A - B - c.wav", "KARSV.txt", "t01.wav"}));
  }
}

TEST(RenamingRun, ARefusedMoveChangesNothingInTheOutput) {
  TFakePlatformScope scope;
  TFakePlatform& fake = scope.Fake();
  fake.List = ListOf(2);
  AddSources(fake, 2);
  fake.Files.MakeFile(NewName(1) + ".wav", "another track");  // the target exists already
  EXPECT_EQ(RunProgram(fake), 0);
  EXPECT_TRUE(Holds(fake, Source(1)));
  EXPECT_EQ(fake.Files.BytesAt(NewName(1) + ".wav"), "another track");
  EXPECT_TRUE(Holds(fake, NewName(2) + ".wav"));
  EXPECT_EQ(fake.Stdout.substr(kBanner.size(), ReportOf(1).size() + ReportOf(2).size()),
            ReportOf(1) + ReportOf(2));
}

TEST(RenamingRun, PrintsTwoLinesBeforeTheRenameAndTheNoteAfterIt) {
  TFakePlatformScope scope;
  TFakePlatform& fake = scope.Fake();
  fake.StdoutIsCharacterDevice = true;
  fake.List = ListOf(1);
  AddSources(fake, 1);
  EXPECT_EQ(RunProgram(fake), 0);
  const std::vector<std::string>& log = fake.Log;
  const auto move = std::find(log.begin(), log.end(), "RenameNoReplace " + Source(1) + " -> " + NewName(1) + ".wav");
  ASSERT_NE(move, log.end());
  // banner 4 lines, then the source and the new name; the note after the move
  EXPECT_EQ(std::count(log.begin(), move, "write " + std::to_string(NewName(1).size() + 2)), 1);
  EXPECT_EQ(std::count_if(log.begin(), move, [](const std::string& line) { return line.rfind("write", 0) == 0; }), 6);
}

struct TFailureCase {
  const char* Name;
  void (*Script)(TFakePlatform&);
  std::string Stdout;  // what reaches standard output
  const char* MessageLine;
  std::vector<std::string> Moves;
};

void PrintTo(const TFailureCase& failure, std::ostream* out) { *out << failure.Name; }

class RunFailures : public ::testing::TestWithParam<TFailureCase> {};

TEST_P(RunFailures, EndWithOneReportAndExitCode1) {
  TFakePlatformScope scope;
  TFakePlatform& fake = scope.Fake();
  fake.List = ListOf(27);
  AddSources(fake, 27);
  GetParam().Script(fake);
  EXPECT_EQ(RunProgram(fake), 1);
  EXPECT_EQ(fake.Stdout, GetParam().Stdout);
  const std::string& report = fake.Stderr;
  EXPECT_EQ(report.rfind("Exception EInOutError in module karsvren at ", 0), 0u) << report;
  EXPECT_EQ(report.substr(report.find(".\r\n") + 3), std::string(GetParam().MessageLine) + "\r\n\r\n");
  EXPECT_EQ(fake.StderrWrites, 2u);
  EXPECT_EQ(RenamesOf(fake), GetParam().Moves);
}

std::vector<std::string> MovesUpTo(int records) {
  std::vector<std::string> moves;
  for (int record = 1; record <= records; ++record) {
    moves.push_back(Source(record) + " -> " + NewName(record) + ".wav");
  }
  return moves;
}

std::string ReportsUpTo(int records) {
  std::string text = kBanner;
  for (int record = 1; record <= records; ++record) text += ReportOf(record);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Run, RunFailures,
    ::testing::Values(
        TFailureCase{"NoList", [](TFakePlatform& fake) { fake.List.reset(); }, kBanner,
                     "File not found.", {}},
        TFailureCase{"ListLockedByAnother",
                     [](TFakePlatform& fake) {
                       fake.List.reset();
                       fake.OpenError = 32;
                     },
                     kBanner, "I/O error 32.", {}},
        TFailureCase{"StandardOutputUnusable", [](TFakePlatform& fake) { fake.StdoutUsable = false; },
                     "", "I/O error 105.", {}},
        // Record 11 begins exactly at this byte: records 1 to 10 are renamed.
        TFailureCase{"ReadRefusedAtRecord11",
                     [](TFakePlatform& fake) {
                       fake.ReadChunk = 1;
                       fake.FailReadsFromByte = ListOf(10).size();
                       fake.ReadError = 1117;
                     },
                     ReportsUpTo(10), "I/O error 1117.", MovesUpTo(10)},
        TFailureCase{"CloseRefused", [](TFakePlatform& fake) { fake.CloseError = 6; },
                     ReportsUpTo(27), "I/O error 6.", MovesUpTo(27)},
        // On a character device each line is one write: write 6 is record
        // 1's new name, which then is not renamed.
        TFailureCase{"NewNameLineRefused",
                     [](TFakePlatform& fake) {
                       fake.StdoutIsCharacterDevice = true;
                       fake.WriteFaults = {{6, 28}};
                     },
                     kBanner + Source(1) + "\r\n", "I/O error 28.", {}},
        // The final flush is checked like every other write.
        TFailureCase{"FinalFlushRefused",
                     [](TFakePlatform& fake) {
                       const std::size_t blocks = ReportsUpTo(27).size() / 128;
                       fake.WriteFaults = {{blocks + 1, 112}};
                     },
                     ReportsUpTo(27).substr(0, ReportsUpTo(27).size() / 128 * 128), "I/O error 112.",
                     MovesUpTo(27)},
        // The report's own flush is refused: that failure is the one reported.
        TFailureCase{"ReportFlushRefused",
                     [](TFakePlatform& fake) {
                       fake.List.reset();
                       fake.WriteFaults = {{1, 232}};
                     },
                     "", "I/O error 232.", {}}),
    [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
}  // namespace karsvren
