/*
 * Worked examples, as parameterised gtest tables, for cleaning up the third name part as read and
 * for building the new name and the target name from it. CleanUpNamePart3 changes its argument in
 * place: it turns the first '/' into '-' and then drops the first and last byte. ComposeNewName
 * joins the three parts with " - " into its output, and MakeTargetName adds ".wav". The
 * composition cases run the clean-up first, as a record would get it.
 */
#include <gtest/gtest.h>

#include "run/name_cleanup.h"
#include "run/name_composition.h"

namespace karsvren {
namespace {

struct TCleanUpCase {
  const char* AsRead;
  const char* Cleaned;
};

// Lets gtest name a failing case by its text as read rather than by its bytes.
void PrintTo(const TCleanUpCase& cleanUp, std::ostream* out) { *out << '"' << cleanUp.AsRead << '"'; }

class NamePart3CleanUp : public ::testing::TestWithParam<TCleanUpCase> {};

TEST_P(NamePart3CleanUp, ReplacesTheFirstSlashAndDropsBothEnds) {
  Text namePart3 = GetParam().AsRead;
  CleanUpNamePart3(namePart3);
  EXPECT_EQ(namePart3, GetParam().Cleaned) << "as read: \"" << GetParam().AsRead << '"';
}

// The slash is replaced before the ends are dropped: "a//b" becomes "a-/b", then "-/"; "/ab"
// becomes "-ab", then "a". Any text shorter than three bytes comes out empty, and a backslash is
// left as it is.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, NamePart3CleanUp,
                         ::testing::Values(TCleanUpCase{"", ""}, TCleanUpCase{"a", ""},
                                           TCleanUpCase{"ab", ""}, TCleanUpCase{"abc", "b"},
                                           TCleanUpCase{"[a/b]", "a-b"}, TCleanUpCase{"[a-b]", "a-b"},
                                           TCleanUpCase{"(x/y/z)", "x-y/z"}, TCleanUpCase{"/", ""},
                                           TCleanUpCase{"a/", ""}, TCleanUpCase{"/ab", "a"},
                                           TCleanUpCase{"ab/", "b"}, TCleanUpCase{"/a/b/", "a/b"},
                                           TCleanUpCase{"a//b", "-/"},
                                           // a two-byte character loses one byte only
                                           TCleanUpCase{"\x82\xA0x\x82\xA0", "\xA0x\x82"},
                                           TCleanUpCase{"[ a\\b ]", " a\\b "}));

struct TCompositionCase {
  const char* NamePart1;
  const char* NamePart2;
  const char* NamePart3AsRead;
  const char* NewName;
  const char* TargetName;
};

// A failing composition case is named by the new name it expects.
void PrintTo(const TCompositionCase& composition, std::ostream* out) { *out << '"' << composition.NewName << '"'; }

class Composition : public ::testing::TestWithParam<TCompositionCase> {};

TEST_P(Composition, JoinsTheThreePartsAndAddsWav) {
  TTrackRecord record;
  record.NamePart1 = GetParam().NamePart1;
  record.NamePart2 = GetParam().NamePart2;
  record.NamePart3 = GetParam().NamePart3AsRead;
  record.SourceName = "source";
  record.Note = "note";
  CleanUpNamePart3(record.NamePart3);
  // The name starts out holding other text, so the expectations show that ComposeNewName replaces
  // what it is given rather than adding to it.
  Text newName = "left over from the record before";
  ComposeNewName(record, newName);
  EXPECT_EQ(newName, GetParam().NewName);
  EXPECT_EQ(MakeTargetName(newName), GetParam().TargetName);
}

// Empty parts still get both separators (" -  - "), ".wav" is added even where the name already
// ends in ".wav", and slashes in parts 1 and 2 are kept.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Composition,
    ::testing::Values(TCompositionCase{"A", "B", "(c/d)", "A - B - c-d", "A - B - c-d.wav"},
                      TCompositionCase{"A", "B", "", "A - B - ", "A - B - .wav"},
                      TCompositionCase{"", "", "", " -  - ", " -  - .wav"},
                      TCompositionCase{"A", "B", "[x.wav]", "A - B - x.wav", "A - B - x.wav.wav"},
                      TCompositionCase{"p1", "p2", "[p3]", "p1 - p2 - p3", "p1 - p2 - p3.wav"},
                      TCompositionCase{"A/1", "B/2", "(x/y/z)", "A/1 - B/2 - x-y/z", "A/1 - B/2 - x-y/z.wav"}));

}  // namespace
}  // namespace karsvren
