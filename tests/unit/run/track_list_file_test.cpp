/*
 * Tests the reader of the track list: how the bytes of the list become up to 162 line values, and
 * how it reads and handles failures of the fake platform. The parameterized line cases are checked
 * three ways: with 128-byte reads, with every read size from 1 to 128, and against the
 * whole-buffer model, which must all give the same values. The single tests set up the fake
 * through TFakePlatformScope and then check the read log, the read counts, the pending error code
 * and the raised failures.
 */
#include "run/track_list_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure_classes.h"
#include "common/pending_error.h"
#include "fake_platform.h"
#include "platform/error_codes.h"
#include "line_model.h"

namespace karsvren {
namespace {

using testing::TFakePlatformScope;
using namespace std::string_literals;

using testing::kValuesInList;
using testing::ModelValues;

// Reads the 162 values as the run does, with reads cut at `chunk` bytes.
std::vector<std::string> ReaderValues(const std::string& bytes, std::size_t chunk = 128) {
  // The helper reports a failed read through this out parameter, so every line case also checks
  // that no error stayed pending.
  std::int32_t pendingError = 0;
  std::vector<std::string> values = testing::ReaderValues(bytes, chunk, pendingError);
  EXPECT_EQ(pendingError, 0);
  return values;
}

// One line case: its test name, the raw list bytes, and the values expected for the first lines.
struct TLineCase {
  const char* Name;
  std::string Bytes;
  std::vector<std::string> FirstValues;  // the rest are empty
};

// Resizing fills the missing values with empty strings, so a case lists only its non-empty head.
// For example, {"a"} becomes "a" followed by 161 empty strings.
std::vector<std::string> Padded(std::vector<std::string> values) {
  values.resize(kValuesInList);
  return values;
}

// gtest calls this to print a failing parameter, so it shows the case name instead of raw bytes
// such as NUL or 0xFF.
void PrintTo(const TLineCase& line, std::ostream* out) { *out << line.Name; }

class LineRules : public ::testing::TestWithParam<TLineCase> {};

TEST_P(LineRules, GiveTheValuesOfTheLines) {
  const TLineCase& line = GetParam();
  EXPECT_EQ(ReaderValues(line.Bytes), Padded(line.FirstValues));
}

TEST_P(LineRules, DoNotDependOnWhereTheReadsAreCut) {
  const TLineCase& line = GetParam();
  // Each read size moves the block boundaries, so a line end or Ctrl-Z can fall at any offset
  // within a read.
  for (std::size_t chunk = 1; chunk <= 128; ++chunk) {
    ASSERT_EQ(ReaderValues(line.Bytes, chunk), Padded(line.FirstValues)) << "reads of " << chunk;
  }
}

TEST_P(LineRules, AgreeWithTheWholeBufferModel) {
  EXPECT_EQ(ModelValues(GetParam().Bytes), Padded(GetParam().FirstValues));
}

// With 127 bytes of text, the CR is byte 128, the last byte of the first 128-byte block, and the
// LF starts the second block.
const std::string k127 = std::string(127, 'x');

// The name generator uses each case's Name field, so the test names read as, for example,
// LineRules/CrLfSplitAcrossBlocks.
INSTANTIATE_TEST_SUITE_P(
    TrackListFile, LineRules,
    ::testing::Values(
        TLineCase{"EmptyFile", "", {}},
        TLineCase{"LfEnds", "a\nb\nc\n", {"a", "b", "c"}},
        TLineCase{"CrLfEnds", "a\r\nb\r\nc\r\n", {"a", "b", "c"}},
        TLineCase{"MixedEnds", "a\r\nb\nc\r\n", {"a", "b", "c"}},
        TLineCase{"LastLineWithoutEnd", "a\nlast", {"a", "last"}},
        TLineCase{"EmptyLines", "\n\r\n\nx\n", {"", "", "", "x"}},
        TLineCase{"CrAloneIsNoLineEnd", "a\rb\rc\r", {"abc"}},
        TLineCase{"CrInsideALine", "a\rb\nc\n", {"ab", "c"}},
        TLineCase{"TwoCrsBeforeLf", "a\r\r\nb\n", {"a", "b"}},
        TLineCase{"CtrlZEndsTheData", "a\nb\x1A" "c\nd\n", {"a", "b"}},
        TLineCase{"CtrlZAtLineStart", "a\n\x1A\nb\n", {"a"}},
        TLineCase{"CtrlZThenLineEnds", "a\x1A\r\n\r\n", {"a"}},
        TLineCase{"CrBeforeCtrlZ", "a\r\x1A", {"a"}},
        TLineCase{"NulTabsSpacesAndHighBytes", " \t\0\x80\xFF \n"s, {" \t\0\x80\xFF "s}},
        TLineCase{"ByteOrderMark", "\xEF\xBB\xBFt.wav\n", {"\xEF\xBB\xBFt.wav"}},
        // The line end falls across two 128-byte reads: CR last of the first
        // block, LF first of the second.
        TLineCase{"CrLfSplitAcrossBlocks", k127 + "\r\nnext\n", {k127, "next"}},
        TLineCase{"LfFirstOfSecondBlock", std::string(128, 'y') + "\nnext", {std::string(128, 'y'), "next"}},
        TLineCase{"LongLine", std::string(1000, 'z') + "\n", {std::string(1000, 'z')}}),
    [](const auto& test) { return std::string(test.param.Name); });

// The list has 200 CRLF lines, but only 162 values are kept, so the last value is "162".
TEST(TrackListFile, ReadsOnly162LinesOfALongerList) {
  std::string list;
  for (int line = 1; line <= 200; ++line) list += std::to_string(line) + "\r\n";
  const std::vector<std::string> values = ReaderValues(list);
  EXPECT_EQ(values.front(), "1");
  EXPECT_EQ(values.back(), "162");
}

// The 301 bytes (300 'a' plus LF) span three 128-byte blocks, because 3 × 128 = 384. The LF lies
// in the third block, so the skip needs no new read. The next value then costs a fourth read,
// which returns 0, and after that end no read is made.
TEST(TrackListFile, FetchesBlocksOf128OnlyWhenTheBlockIsUsedUp) {
  TFakePlatformScope scope;
  scope.Fake().List = std::string(300, 'a') + "\n";
  TTrackListFile reader;
  reader.OpenTrackList();
  Text value;
  reader.ReadFieldValue(value);
  EXPECT_EQ(value.size(), 300u);
  EXPECT_EQ(scope.Fake().LogOf("read"), (std::vector<std::string>{"read 128", "read 128", "read 128"}));
  reader.SkipToNextLine();
  reader.ReadFieldValue(value);  // the end of the data: one more read, which gives 0
  reader.ReadFieldValue(value);  // ...and no read after it
  EXPECT_EQ(scope.Fake().ReadCalls, 4u);
  EXPECT_EQ(scope.Fake().LogOf("open list"), std::vector<std::string>{"open list KARSV.txt"});
}

// An open failure leaves its code (32) pending, and nothing is read afterwards.
TEST(TrackListFile, OpenFailureLeavesTheCodeAndNoRead) {
  TFakePlatformScope scope;
  scope.Fake().List.reset();
  scope.Fake().OpenError = 32;
  TTrackListFile reader;
  reader.OpenTrackList();
  EXPECT_EQ(TakePendingError(), 32);
  EXPECT_EQ(scope.Fake().ReadCalls, 0u);
}

TEST(TrackListFile, CloseFailureLeavesTheCode) {
  TFakePlatformScope scope;
  scope.Fake().CloseError = 6;
  TTrackListFile reader;
  reader.OpenTrackList();
  reader.CloseTrackList();
  EXPECT_EQ(TakePendingError(), 6);
}

// A broken pipe on the first read counts as the end of the data. The old value is cleared, no
// error code is left, and the read is not repeated.
TEST(TrackListFile, BrokenPipeIsTheEndOfTheData) {
  TFakePlatformScope scope;
  scope.Fake().List = std::string("a\nb\n");
  scope.Fake().FailReadsFromByte = 0;
  scope.Fake().ReadError = kBrokenPipe;
  TTrackListFile reader;
  reader.OpenTrackList();
  Text value = "old";
  reader.ReadFieldValue(value);
  reader.SkipToNextLine();
  EXPECT_EQ(value, "");
  EXPECT_EQ(PendingError(), 0);
  EXPECT_EQ(scope.Fake().ReadCalls, 1u);
}

// With 2-byte reads that fail from byte 2, the first read gives "ab" and the second fails with
// 1117. The value keeps "ab". The skip then makes a third read call, which fails the same way.
TEST(TrackListFile, RefusedReadEndsTheStepAndTheNextStepReadsAgain) {
  TFakePlatformScope scope;
  scope.Fake().List = std::string("abc\ndef\n");
  scope.Fake().ReadChunk = 2;
  scope.Fake().FailReadsFromByte = 2;
  scope.Fake().ReadError = 1117;
  TTrackListFile reader;
  reader.OpenTrackList();
  Text value;
  reader.ReadFieldValue(value);
  EXPECT_EQ(value, "ab");
  EXPECT_EQ(PendingError(), 1117);
  reader.SkipToNextLine();  // tries again, and fails again
  EXPECT_EQ(scope.Fake().ReadCalls, 3u);
  EXPECT_EQ(TakePendingError(), 1117);
}

// The six record fields take six lines in this order. A second record read starts afresh, so Spare
// is empty once the data ends.
TEST(TrackListFile, ReadTrackRecordFillsTheFieldsInFileOrder) {
  TFakePlatformScope scope;
  scope.Fake().List = std::string("src\np1\nnote\np2\n[p3]\nspare\nnext\n");
  TTrackListFile reader;
  reader.OpenTrackList();
  TTrackRecord record;
  reader.ReadTrackRecord(record);
  EXPECT_EQ(record.SourceName, "src");
  EXPECT_EQ(record.NamePart1, "p1");
  EXPECT_EQ(record.Note, "note");
  EXPECT_EQ(record.NamePart2, "p2");
  EXPECT_EQ(record.NamePart3, "[p3]");
  EXPECT_EQ(record.Spare, "spare");
  reader.ReadTrackRecord(record);  // nothing of the first record survives
  EXPECT_EQ(record.SourceName, "next");
  EXPECT_EQ(record.Spare, "");
}

// With 1-byte reads, "src\n" takes bytes 0 to 3 and 'p' is byte 4, so the failure at byte 5 cuts
// NamePart1 to "p". Note is never reached, and once the failure is raised no error code stays
// pending.
TEST(TrackListFile, ReadTrackRecordRaisesAtTheFirstFailedLineAndReadsNoFurther) {
  TFakePlatformScope scope;
  scope.Fake().List = std::string("src\np1\nnote\np2\n[p3]\nspare\n");
  scope.Fake().ReadChunk = 1;
  scope.Fake().FailReadsFromByte = 5;  // inside the line of NamePart1
  scope.Fake().ReadError = 23;
  TTrackListFile reader;
  reader.OpenTrackList();
  TTrackRecord record;
  record.Note = "untouched";
  try {
    reader.ReadTrackRecord(record);
    FAIL() << "no failure raised";
  } catch (const TRaisedFailure& raised) {
    const auto* failure = dynamic_cast<EInOutError*>(raised.Failure);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->ErrorCode(), 23);
    EXPECT_EQ(failure->Message(), "I/O error 23");
    // The catcher owns the raised failure object and must delete it.
    delete raised.Failure;
  }
  EXPECT_EQ(record.SourceName, "src");
  EXPECT_EQ(record.NamePart1, "p");
  EXPECT_EQ(record.Note, "untouched");
  EXPECT_EQ(PendingError(), 0);
}

}  // namespace
}  // namespace karsvren
