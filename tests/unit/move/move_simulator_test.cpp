// The move's simulator: the move runs on the in-memory file system of each
// profile, each way a file can be moved there, once clean to count its
// calls, then once for every call with
//
//  - each outcome that call may give in place of its work (and, on the
//    devices of a profile that loses replies, its work done and a failure
//    answered, or what the call made again would answer),
//  - each act of another program made right before it (a second run of
//    the program among them),
//  - a crash right before it, which keeps what was synced (and, in a second
//    crash, every name the cache held as well),
//
// and then a second run of the same move. After each run every file is
// judged: whole under one of its names (two only where a crash or another
// program leaves it so), no other program's file replaced or removed, no
// copy granting more than its source, no copy under way left after the
// second run, and the move's true only for a file under its new name alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_file_system.h"
#include "move/move.h"
#include "move/private_names.h"
#include "platform/file_system_contract.h"

namespace karsvren::testing {
namespace {

using TFake = TFakeFileSystem;
using TNamesKept = TFake::TNamesKept;

const std::string kSourceBytes = "the source's own bytes";  // three pieces of the copy
const std::string kAppended = " and what a writer added";
constexpr std::uint32_t kSourceMode = 0444;

// ---- The ways of moving ----------------------------------------------------------------

struct TWay {
  std::string Name;
  std::string Source;
  std::string Target;
  bool FromExt4 = false;      // device A is ext4, device B the profile's
  bool AnotherUsers = false;  // the source is another user's file
  bool CaseOnly = false;      // the new name is the old one in another case
};

std::vector<TWay> WaysOn(const TFake::TProfile& profile) {
  std::vector<TWay> ways = {
      {"SameFolder", "/a/in/Track 01.wav", "/a/in/01 Title.wav"},
      {"OtherFolder", "/a/in/Track 01.wav", "/a/out/01 Title.wav"},
      {"OtherDevice", "/a/in/Track 01.wav", "/b/out/01 Title.wav"},
  };
  if (profile.Name != TFake::Ext4().Name) {
    ways.push_back({"FromExt4", "/a/in/Track 01.wav", "/b/out/01 Title.wav", true});
  }
  if (profile.FoldsCase) ways.push_back({"CaseOnly", "/a/in/Track 01.wav", "/a/in/TRACK 01.wav", false, false, true});
  if (profile.FoldsBeyondAscii) {
    // "Ärger 01.wav" to "ärger 01.wav": a letter beyond ASCII, in UTF-8.
    ways.push_back(
        {"CaseOnlyBeyondAscii", "/a/in/\xC3\x84rger 01.wav", "/a/in/\xC3\xA4rger 01.wav", false, false, true});
  }
  if (profile.KeepsModes) {
    ways.push_back({"AnotherUsersFile", "/a/in/Track 01.wav", "/a/out/01 Title.wav", false, true});
  }
  return ways;
}

// The files of other programs around the move, which it must leave alone.
const std::map<std::string, std::string> kBystanders = {
    {"/a/in/Track 02.wav", "a bystander in the source's folder"},
    {"/a/out/02 Title.wav", "a bystander in the other folder"},
    {"/b/out/02 Title.wav", "a bystander on the other device"},
    // Another program's file whose name begins as a copy's does, but is
    // none: no clean-up takes it.
    {"/a/out/.karsvren-copy-of-my-notes", "another program's notes"},
    {"/b/out/.karsvren-copy-of-my-notes", "another program's notes, on the other device"},
};

TFake MakeScene(const TFake::TProfile& profile, const TWay& way) {
  TFake fake(way.FromExt4 ? TFake::Ext4() : profile, profile);
  fake.MakeFolder("/a/in");
  fake.MakeFolder("/a/out");
  fake.MakeFolder("/b/out");
  fake.MakeFile(way.Source, kSourceBytes, kSourceMode, !way.AnotherUsers);
  for (const auto& [name, bytes] : kBystanders) fake.MakeFile(name, bytes);
  fake.SyncEverything();
  return fake;
}

// The judge's own reading of the fake's names (which use "/" alone), not the
// move's FolderOf and LastPartOf: a fault there must not hide in the judge.
std::string FolderOf(const std::string& name) { return name.substr(0, name.rfind('/') + 1); }
std::string LastPartOf(const std::string& name) { return name.substr(name.rfind('/') + 1); }
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A run of the program as far as the move goes: the move, then the renames
// it made in place made durable, as the run does once its records are done.
// `moveCalls`, where given, gets the number of calls the move itself made.
bool RunOfTheMove(TFakeFileSystem& files, const std::string& source, const std::string& target,
                  std::size_t* moveCalls = nullptr) {
  TRenamesInPlace renames(files);
  const bool moved = MoveWithoutReplacing(files, source, target, {}, nullptr, &renames);
  if (moveCalls != nullptr) *moveCalls = files.Calls();
  renames.MakeDurable();
  return moved;
}

// ---- The cases ----------------------------------------------------------------------------

enum class TAct : std::uint8_t {
  TargetMade,
  TargetReplaced,
  SourceReplaced,
  SourceRenamedAway,
  SourceAppended,
  PrivateNameTaken,
  PrivateNameRemoved,
  SourceWriterKeptOpen,
  AnotherRunMoves,
  AnotherRunMovesAnother
};

const std::vector<std::pair<TAct, const char*>> kActs = {
    {TAct::TargetMade, "another program makes the new name"},
    {TAct::TargetReplaced, "another program puts its file over the new name"},
    {TAct::SourceReplaced, "another program puts its file under the source's name"},
    {TAct::SourceRenamedAway, "another program renames the source away"},
    {TAct::SourceAppended, "another program appends to the source"},
    {TAct::PrivateNameTaken, "another program takes the next private names"},
    {TAct::PrivateNameRemoved, "another program removes the names moved aside"},
    {TAct::SourceWriterKeptOpen,
     "another program opens the source for writing, and writes and closes it once the run is over"},
    {TAct::AnotherRunMoves, "a second run of the program makes the same move, start to end"},
    {TAct::AnotherRunMovesAnother, "a second run of the program moves another track of the folder"},
};

// The outcomes each call may give in place of its work: every outcome but
// Done that the seam's contract allows it. Calls that answer a bool answer
// the other one, FreeBytes 0.
std::vector<TOutcome> RefusalsOf(const std::string& call) {
  if (call == "StillHeld" || call == "FreeBytes") return {TOutcome::Failed};
  std::vector<TOutcome> refusals;
  for (const TOutcome outcome : {TOutcome::Exists, TOutcome::Missing, TOutcome::Unsupported, TOutcome::OtherDevice,
                                 TOutcome::Failed}) {
    if (Holds(AllowedOutcomes(call), outcome)) refusals.push_back(outcome);
  }
  return refusals;
}

// Where replies can be lost: the calls that change something, done, and
// answered with a failure or with what the call made again would find.
const std::map<std::string, std::vector<TOutcome>> kLostReplies = {
    {"RenameNoReplace", {TOutcome::Failed, TOutcome::Exists}},
    {"Link", {TOutcome::Failed, TOutcome::Exists}},
    {"Rename", {TOutcome::Failed, TOutcome::Missing}},
    {"Remove", {TOutcome::Failed, TOutcome::Missing}},
    {"RenameHeld", {TOutcome::Failed, TOutcome::Exists}},
    {"RemoveHeld", {TOutcome::Failed, TOutcome::Missing}},
    {"CreateNew", {TOutcome::Failed, TOutcome::Exists}},
    {"NameUnnamed", {TOutcome::Failed, TOutcome::Exists}},
    {"SyncFolder", {TOutcome::Failed}},
    {"Sync", {TOutcome::Failed}},
    {"CopyData", {TOutcome::Failed}},
    {"CopyAttributes", {TOutcome::Failed}},
    {"Show", {TOutcome::Failed}},
    {"KeepOnClose", {TOutcome::Failed}},
};

std::string KeptText(TNamesKept kept) {
  switch (kept) {
    case TNamesKept::Synced: return "synced names";
    case TNamesKept::All: return "every name";
    case TNamesKept::RenamesHalfway: return "synced names less the old names of renames in flight";
  }
  return "";
}

// What a crash may keep of the names on a device of the profile.
std::vector<TNamesKept> KeptModesOf(const TFake::TProfile& profile) {
  if (profile.RenameInPieces) return {TNamesKept::Synced, TNamesKept::All, TNamesKept::RenamesHalfway};
  return {TNamesKept::Synced, TNamesKept::All};
}

struct TCase {
  enum class TKind : std::uint8_t {
    Refusal,
    RefusalThenCrash,
    LostReply,
    Act,
    Crash,
    CrashAfterTheRun
  } Kind = TKind::Refusal;
  std::size_t Call = 0;
  TOutcome Outcome = TOutcome::Failed;
  TAct Act = TAct::TargetMade;
  TNamesKept KeptOnA = TNamesKept::Synced;
  TNamesKept KeptOnB = TNamesKept::Synced;

  std::string Describe() const {
    switch (Kind) {
      case TKind::Refusal: return std::string("answers ") + OutcomeName(Outcome);
      case TKind::RefusalThenCrash:
        return std::string("answers ") + OutcomeName(Outcome) + ", and a crash follows the run";
      case TKind::LostReply: return std::string("does its work and answers ") + OutcomeName(Outcome);
      case TKind::Act:
        for (const auto& [act, text] : kActs) {
          if (act == Act) return std::string("before it ") + text;
        }
        return "an act";
      case TKind::Crash:
        return "a crash before it keeps " + KeptText(KeptOnA) + " on A and " + KeptText(KeptOnB) + " on B";
      case TKind::CrashAfterTheRun:
        return "the run ends, and a crash keeps " + KeptText(KeptOnA) + " on A and " + KeptText(KeptOnB) + " on B";
    }
    return "";
  }
};

// ---- What the judge expects --------------------------------------------------------------

struct TExpected {
  std::string Source;
  std::string Target;
  std::string SourceBytes = kSourceBytes;  // the file's bytes, with what a writer appended
  std::string StaleBytes;                  // the bytes before the append, where one landed
  std::string AwayName;                    // where another program renamed the source to
  bool SourceDestroyed = false;            // another program replaced it before it was copied
  // Another program's file put under the source's name, which a rename by
  // that name (one call, no look can come between) may give the new name.
  std::string Replacer;
  std::optional<std::string> AtStart;  // what the old name held when the run began
  bool TwoNames = false;                   // a crash or another program may leave it under two names
  // A crash in the middle of the move took the file's last name from a
  // rename in flight, on a file system whose renames reach the disk in
  // pieces: the driver's window, which no order of calls closes (a
  // rename is the only way to give a file a new name there).
  bool LostInARenameInFlight = false;
  // The name whose entry this case may see replaced, in the window that
  // docs/reliability.md tells of ("": none).
  std::string WindowName;
  // A file that another program put under a copy name with its check right
  // counts as a copy that a killed run left: the clean-up may remove it.
  bool CopyNamesOfOthersMayGo = true;
  // Another program put its file over the new name once the move was as
  // good as done: the move may answer true.
  bool NewNameTakenOver = false;
  // Another program has the source open for writing, and appends once the
  // run is over.
  bool WriterOpen = false;
  // What was wrong with a second run made in the middle of the first.
  std::string OtherRunProblem;
  // Nothing another program did stands in the move's way: where the clean
  // run moves, this one does too.
  bool StillMoves = false;
  std::map<std::string, std::string> Others = kBystanders;  // other programs' files, which stay
};

TExpected ExpectedFor(const TWay& way) {
  TExpected expected;
  expected.Source = way.Source;
  expected.Target = way.Target;
  return expected;
}

bool NamesACopy(const std::string& name) { return IsCopyName(LastPartOf(name)); }
bool NamesAnAside(const std::string& name) { return StartsWith(LastPartOf(name), kAsidePrefix); }

// Every problem of the state the fake is in; `result` is the move's answer
// where there is one to judge.
std::vector<std::string> Judge(const TFake& fake, const TExpected& expected, std::optional<bool> result,
                               bool afterSecondRun, bool targetKeepsModes) {
  std::vector<std::string> problems;
  const std::vector<TFake::TFound> found = fake.Everything();
  std::set<std::string> otherBytes;
  for (const auto& [name, bytes] : expected.Others) otherBytes.insert(bytes);

  // Other programs' files: each whole under its own name, and only there.
  for (const auto& [name, bytes] : expected.Others) {
    const bool renamed = name == expected.Replacer && fake.BytesAt(expected.Target) == bytes &&
                         fake.Find(expected.Target)->Name == expected.Target;
    const std::string own = renamed ? expected.Target : name;
    const std::optional<std::string> there = fake.BytesAt(own);
    const bool window = name == expected.WindowName;
    const bool mayGo = expected.CopyNamesOfOthersMayGo && NamesACopy(name);
    if (there != bytes && !window && !mayGo) {
      problems.push_back("another program's file " + name + (there ? " holds other bytes" : " is gone"));
    }
    // Where case folds, the name is the one the file system found for it.
    const std::optional<TFake::TFound> atOwn = fake.Find(own);
    const std::string ownName = atOwn ? atOwn->Name : own;
    for (const TFake::TFound& each : found) {
      if (each.Bytes == bytes && each.Name != ownName) {
        problems.push_back("another program's file " + name + (own == name ? "" : " (renamed to " + own + ")") +
                           " is also under " + each.Name);
      }
    }
  }
  if (!fake.Replaced.empty() && expected.WindowName.empty()) {
    problems.push_back("a rename replaced the entry under " + fake.Replaced.front());
  }

  // The source's file.
  std::vector<std::string> holders;
  for (const TFake::TFound& each : found) {
    const bool allowed = each.Name == expected.Source || each.Name == expected.Target ||
                         each.Name == expected.AwayName ||
                         (NamesAnAside(each.Name) &&
                          (FolderOf(each.Name) == FolderOf(expected.Source) ||
                           FolderOf(each.Name) == FolderOf(expected.Target)));
    if (NamesACopy(each.Name)) {
      if (afterSecondRun && !expected.Others.count(each.Name)) {
        problems.push_back("a copy under way is left: " + each.Name);
      }
      continue;
    }
    if (each.Bytes == expected.SourceBytes) {
      if (allowed) {
        holders.push_back(each.Name);
      } else {
        problems.push_back("the file is under a name not its own: " + each.Name);
      }
    } else if (!expected.StaleBytes.empty() && each.Bytes == expected.StaleBytes) {
      problems.push_back("a copy without what a writer appended is under " + each.Name);
    } else if (allowed && !otherBytes.count(each.Bytes)) {
      problems.push_back("partial or foreign bytes under " + each.Name + ": \"" + each.Bytes + "\"");
    }
  }
  std::string names;
  for (const std::string& name : holders) names += " " + name;
  if (holders.empty() && !expected.SourceDestroyed && !expected.LostInARenameInFlight) {
    problems.push_back("the file is lost");
  }
  const bool oneIsTheNewName = holders.size() == 2 && (holders[0] == expected.Target || holders[1] == expected.Target);
  if (holders.size() > 2 || (holders.size() == 2 && (!expected.TwoNames || !oneIsTheNewName))) {
    problems.push_back("the file is under" + names);
  }

  // The copy grants no more than the source did.
  if (const std::optional<TFake::TFound> atTarget = fake.Find(expected.Target);
      targetKeepsModes && atTarget && atTarget->Bytes == expected.SourceBytes && (atTarget->Mode & ~kSourceMode) != 0) {
    std::ostringstream mode;
    mode << std::oct << atTarget->Mode;
    problems.push_back("the file under the new name grants more: mode " + mode.str());
  }

  if (const std::optional<TFake::TFound> atTarget = fake.Find(expected.Target);
      atTarget && atTarget->Bytes == expected.SourceBytes && atTarget->Hidden) {
    problems.push_back("the file under the new name carries the hidden mark of a copy under way");
  }

  // The move's answer: true only where the file that the old name held when
  // the run began (or what another program put there or added to it since)
  // is under the new name, and the old name holds it no more.
  const auto exactly = [&fake](const std::string& name) -> std::optional<std::string> {
    const std::optional<TFake::TFound> there = fake.Find(name);
    if (!there || there->Name != name) return std::nullopt;
    return there->Bytes;
  };
  const std::optional<std::string> atTarget = exactly(expected.Target);
  const std::optional<std::string> atSource = exactly(expected.Source);
  std::set<std::string> movable = {expected.SourceBytes};
  if (expected.AtStart) movable.insert(*expected.AtStart);
  if (!expected.Replacer.empty()) movable.insert(expected.Others.at(expected.Replacer));
  if (result == true && !expected.NewNameTakenOver &&
      (!atTarget || !movable.count(*atTarget) || atSource == atTarget)) {
    problems.push_back(std::string("the move answered true with the file ") +
                       (atTarget && movable.count(*atTarget) ? "under its old name still" : "not under the new name"));
  }
  if (result == false && atTarget == expected.SourceBytes && atSource == expected.SourceBytes && !expected.TwoNames) {
    problems.push_back("the move failed and left the file under both names");
  }
  if (fake.OpenFiles() != 0) problems.push_back("the move left files open");
  if (fake.RanAway()) problems.push_back("the move made too many calls");
  return problems;
}

// ---- Running the cases -------------------------------------------------------------------

struct TParam {
  TFake::TProfile Profile;
  TWay Way;
};

class MoveSimulator : public ::testing::TestWithParam<TParam> {};

std::string LogText(const std::vector<std::string>& log) {
  std::string text;
  for (const std::string& line : log) text += "\n      " + line;
  return text;
}

// Scripts `act` right before call `call`; what it did lands in `expected`.
void ScriptAct(TFake& fake, const TWay& way, std::size_t call, TAct act, TExpected& expected) {
  fake.Acts[call] = [&expected, way, act](TFake& files) {
    switch (act) {
      case TAct::TargetMade: {
        const std::string other = "another program's file under the new name";
        if (files.OtherMakes(way.Target, other)) expected.Others[way.Target] = other;
        break;
      }
      case TAct::TargetReplaced: {
        const std::string other = "another program's file put over the new name";
        const std::string made = FolderOf(way.Target) + "Other new.wav";
        if (!files.OtherMakes(made, other)) break;
        // Once the copy has the new name and the source's removal is under
        // way (its name moved aside), the file put over the new name takes
        // the file's place: it is gone by the other program's doing. Before
        // that, the source stays.
        // Where case folds, the new name of a case-only rename is the old
        // one: a file put over it replaces the file at once.
        const bool takenOver =
            files.BytesAt(way.Target) == expected.SourceBytes &&
            (files.BytesAt(way.Source) != expected.SourceBytes || way.CaseOnly);
        if (files.OtherRenames(made, way.Target)) {
          expected.Others[way.Target] = other;
          expected.SourceDestroyed = takenOver;
          expected.NewNameTakenOver = takenOver;
        } else {
          expected.Others[made] = other;
        }
        break;
      }
      case TAct::SourceReplaced: {
        const std::string other = "another program's file under the old name";
        const std::string made = FolderOf(way.Source) + "Other new.wav";
        if (!files.OtherMakes(made, other)) break;
        const bool held = files.BytesAt(way.Source) == kSourceBytes;
        if (files.OtherRenames(made, way.Source)) {
          expected.Others[way.Source] = other;
          expected.Replacer = way.Source;
          // The file is gone by the other program's doing, unless another
          // name of it (the new one, a private one) still holds it.
          expected.SourceDestroyed = held;
        } else {
          expected.Others[made] = other;
        }
        break;
      }
      case TAct::SourceRenamedAway: {
        const std::string away = FolderOf(way.Source) + "Track 01 (kept).wav";
        if (files.OtherRenames(way.Source, away)) {
          expected.AwayName = away;
          expected.TwoNames = true;
        }
        break;
      }
      case TAct::SourceWriterKeptOpen:
        if (files.BytesAt(way.Source) == kSourceBytes && files.OtherOpensForWriting(way.Source)) {
          expected.SourceBytes = kSourceBytes + kAppended;
          expected.StaleBytes = kSourceBytes;
          expected.WriterOpen = true;
        }
        break;
      case TAct::AnotherRunMoves: {
        // Its answer is judged as the first run's is: true only with the
        // file under the new name alone.
        const bool moved = RunOfTheMove(files, way.Source, way.Target);
        const std::optional<TFake::TFound> atTarget = files.Find(way.Target);
        if (moved && (files.BytesAt(way.Target) != expected.SourceBytes ||
                      (files.BytesAt(way.Source) == expected.SourceBytes && !way.CaseOnly) ||
                      (atTarget && atTarget->Name != way.Target))) {
          expected.OtherRunProblem = "the second run answered true, but the file is not under the new name alone";
        }
        break;
      }
      case TAct::AnotherRunMovesAnother: {
        // Nothing of it stands in this run's way: this run still moves.
        const std::string other = "another track, which a second run moves";
        const std::string from = FolderOf(way.Source) + "Track 03.wav";
        const std::string to = FolderOf(way.Target) + "03 Title.wav";
        if (!files.OtherMakes(from, other)) break;
        const bool moved = RunOfTheMove(files, from, to);
        expected.Others[moved ? to : from] = other;
        expected.StillMoves = true;
        break;
      }
      case TAct::SourceAppended:
        if (files.BytesAt(way.Source) == kSourceBytes && files.OtherAppends(way.Source, kAppended)) {
          expected.SourceBytes = kSourceBytes + kAppended;
          expected.StaleBytes = kSourceBytes;
        }
        break;
      case TAct::PrivateNameTaken: {
        const std::uint64_t state = files.FreshState;
        const std::string aside = FreshAsideName(files);
        files.FreshState = state;
        const std::string copy = FreshCopyName(files);
        files.FreshState = state;
        const std::set<std::string> names = {FolderOf(way.Source) + aside, FolderOf(way.Target) + aside,
                                             FolderOf(way.Target) + copy};
        for (const std::string& name : names) {
          const std::string bytes = "another program's file under " + name;
          if (files.OtherMakes(name, bytes)) expected.Others[name] = bytes;
        }
        break;
      }
      case TAct::PrivateNameRemoved: {
        // What only a private name held is gone by the other program's
        // doing; a file that the new name holds too must stay there.
        bool removedTheFile = false;
        for (const TFake::TFound& each : files.Everything()) {
          if (NamesAnAside(each.Name) && files.OtherRemoves(each.Name)) {
            removedTheFile = removedTheFile || each.Bytes == expected.SourceBytes;
          }
        }
        if (removedTheFile && files.BytesAt(way.Target) != expected.SourceBytes &&
            files.BytesAt(way.Source) != expected.SourceBytes) {
          expected.SourceDestroyed = true;
        }
        break;
      }
    }
  };
}

// What each profile and way's clean run does: whether it moves the file
// (where it does not, why), and the fewest cases its calls may give, as
// counted when this table was last changed. A move that stops early, skips
// its copy or drops a call (a sync, a second look) gives a row that
// refuses or fewer cases; a row that is new here must be added.
struct TLiveness {
  bool Moves = true;
  std::size_t FewestCases = 0;
  const char* WhyNot = "";
};
const std::map<std::string, TLiveness> kLiveness = {
    {"ext4 | SameFolder", {true, 60}},
    {"ext4 | OtherFolder", {true, 64}},
    {"ext4 | OtherDevice", {true, 680}},
    {"ext4 | AnotherUsersFile", {true, 64}},
    {"overlayfs | SameFolder", {true, 60}},
    {"overlayfs | OtherFolder", {true, 64}},
    {"overlayfs | OtherDevice",
     {false, 220, "no lease there speaks for a writer through the upper folder: nothing is moved out of it"}},
    {"overlayfs | FromExt4", {true, 680}},
    {"overlayfs | AnotherUsersFile", {true, 64}},
    {"ext4 with case folding | SameFolder", {true, 60}},
    {"ext4 with case folding | OtherFolder", {true, 64}},
    {"ext4 with case folding | OtherDevice", {true, 680}},
    {"ext4 with case folding | FromExt4", {true, 680}},
    {"ext4 with case folding | CaseOnly", {true, 160}},
    {"ext4 with case folding | CaseOnlyBeyondAscii", {true, 160}},
    {"ext4 with case folding | AnotherUsersFile", {true, 64}},
    {"NTFS through FUSE | SameFolder", {true, 321}},
    {"NTFS through FUSE | OtherFolder", {true, 331}},
    {"NTFS through FUSE | OtherDevice", {true, 1176}},
    {"NTFS through FUSE | FromExt4", {true, 972}},
    {"NTFS through FUSE | AnotherUsersFile",
     {false, 113,
      "another user's file gets no link from the runner, and without a link nothing there renames without "
      "replacing: it stays"}},
    {"NTFS through FUSE without permissions | SameFolder", {true, 321}},
    {"NTFS through FUSE without permissions | OtherFolder", {true, 331}},
    {"NTFS through FUSE without permissions | OtherDevice", {true, 1176}},
    {"NTFS through FUSE without permissions | FromExt4", {true, 972}},
    {"exFAT | SameFolder", {true, 165}},
    {"exFAT | OtherFolder", {true, 175}},
    {"exFAT | OtherDevice",
     {false, 290, "a lease there covers one spelling of the name only: nothing is moved out of it"}},
    {"exFAT | FromExt4", {true, 974}},
    {"exFAT | CaseOnly", {true, 318}},
    {"exFAT | CaseOnlyBeyondAscii",
     {false, 73,
      "each spelling has an inode of its own there, and only the case of ASCII letters is told by the "
      "names: the file keeps its name"}},
    {"the kernel's exFAT | SameFolder", {true, 72}},
    {"the kernel's exFAT | OtherFolder", {true, 82}},
    {"the kernel's exFAT | OtherDevice", {true, 1030}},
    {"the kernel's exFAT | FromExt4", {true, 886}},
    {"the kernel's exFAT | CaseOnly", {true, 178}},
    {"the kernel's exFAT | CaseOnlyBeyondAscii", {true, 178}},
    {"vfat | SameFolder", {true, 72}},
    {"vfat | OtherFolder", {true, 82}},
    {"vfat | OtherDevice", {true, 1072}},
    {"vfat | FromExt4", {true, 922}},
    {"vfat | CaseOnly", {true, 178}},
    {"network mount | SameFolder", {true, 306}},
    {"network mount | OtherFolder", {true, 310}},
    {"network mount | OtherDevice",
     {false, 222, "no lease there speaks for a writer on another machine: nothing is moved out of it"}},
    {"network mount | FromExt4", {true, 880}},
    {"network mount | AnotherUsersFile", {true, 310}},
    {"Windows volume | SameFolder", {true, 60}},
    {"Windows volume | OtherFolder", {true, 64}},
    {"Windows volume | OtherDevice", {true, 854}},
    {"Windows volume | FromExt4", {true, 854}},
    {"Windows volume | CaseOnly", {true, 60}},
};

TEST_P(MoveSimulator, EveryFaultActAndCrashAtEveryCallLosesAndReplacesNothing) {
  const TParam& param = GetParam();
  const TFake::TProfile& profile = param.Profile;
  const TWay& way = param.Way;
  const bool targetKeepsModes = profile.KeepsModes;
  const bool windowProfile = !profile.RenameNoReplace && profile.Links == TFake::TProfile::TLinks::None;
  const auto started = std::chrono::steady_clock::now();

  TFake clean = MakeScene(profile, way);
  std::size_t moveCalls = 0;
  const bool cleanResult = RunOfTheMove(clean, way.Source, way.Target, &moveCalls);
  const std::vector<std::string> calls = clean.CallNames;
  // Replies are lost only on the profile's own devices where it loses them.
  const auto losesReplies = [&](std::size_t call) {
    const int device = clean.CallDevices[call - 1];
    return profile.LosesReplies && (device == 1 || (device == 0 && !way.FromExt4));
  };
  const std::vector<std::string> cleanLog = clean.Log;
  const std::string row = profile.Name + " | " + way.Name;
  const auto liveness = kLiveness.find(row);
  if (liveness == kLiveness.end()) {
    ADD_FAILURE() << row << ": not in kLiveness; say whether its clean run moves and how many cases it gives";
  } else if (cleanResult != liveness->second.Moves) {
    ADD_FAILURE() << row << " | clean run: "
                  << (cleanResult ? "moved, where it refuses for this reason: " : "refused, where it moves")
                  << liveness->second.WhyNot << LogText(cleanLog);
  }
  {
    TExpected expected = ExpectedFor(way);
    for (const std::string& problem : Judge(clean, expected, cleanResult, false, targetKeepsModes)) {
      ADD_FAILURE() << profile.Name << " | " << way.Name << " | clean run: " << problem << LogText(cleanLog);
    }
    // Nothing stands in the way of a case-only rename: alone, it gives the
    // new case.
    const std::optional<TFake::TFound> atTarget = clean.Find(way.Target);
    const bool moves = liveness == kLiveness.end() || liveness->second.Moves;
    if (way.CaseOnly && moves && (!cleanResult || !atTarget || atTarget->Name != way.Target)) {
      ADD_FAILURE() << profile.Name << " | " << way.Name << " | clean run: the file kept its old case"
                    << LogText(cleanLog);
    }
  }

  const TFake::TProfile profileOfA = way.FromExt4 ? TFake::Ext4() : profile;
  std::vector<TCase> cases;
  for (std::size_t call = 1; call <= calls.size(); ++call) {
    const std::string& name = calls[call - 1];
    for (const TOutcome outcome : RefusalsOf(name)) {
      cases.push_back({TCase::TKind::Refusal, call, outcome});
      cases.push_back({TCase::TKind::RefusalThenCrash, call, outcome});
    }
    if (losesReplies(call)) {
      if (const auto lost = kLostReplies.find(name); lost != kLostReplies.end()) {
        for (const TOutcome outcome : lost->second) cases.push_back({TCase::TKind::LostReply, call, outcome});
      }
    }
    // Other programs act while the move is under way; what they do once it
    // has answered is not the move's to judge.
    for (const auto& [act, text] : kActs) {
      if (call > moveCalls) break;
      TCase each{TCase::TKind::Act, call};
      each.Act = act;
      cases.push_back(each);
    }
    const bool twoDevices = way.Target.rfind("/b/", 0) == 0;
    for (const TNamesKept onA : KeptModesOf(profileOfA)) {
      for (const TNamesKept onB : KeptModesOf(profile)) {
        if (!twoDevices && onB != TNamesKept::Synced) continue;
        TCase each{TCase::TKind::Crash, call};
        each.KeptOnA = onA;
        each.KeptOnB = onB;
        cases.push_back(each);
      }
    }
  }

  // Durable once done: a crash once the run has ended leaves the file under
  // one name alone (a rename within a file system that no folder sync
  // followed may come back as the old name, as a plain rename does).
  {
    const bool twoDevices = way.Target.rfind("/b/", 0) == 0;
    for (const TNamesKept onA : KeptModesOf(profileOfA)) {
      for (const TNamesKept onB : KeptModesOf(profile)) {
        if (!twoDevices && onB != TNamesKept::Synced) continue;
        TCase each{TCase::TKind::CrashAfterTheRun, calls.size()};
        each.KeptOnA = onA;
        each.KeptOnB = onB;
        cases.push_back(each);
      }
    }
  }

  if (liveness != kLiveness.end() && cases.size() < liveness->second.FewestCases) {
    ADD_FAILURE() << row << ": " << cases.size() << " cases, fewer than the " << liveness->second.FewestCases
                  << " its calls gave; the move makes fewer calls than it did" << LogText(cleanLog);
  }

  std::size_t failing = 0;
  std::size_t inFlight = 0;  // cases in which a crash took a name from a rename in flight
  for (const TCase& each : cases) {
    TFake fake = MakeScene(profile, way);
    TExpected expected = ExpectedFor(way);
    switch (each.Kind) {
      case TCase::TKind::Refusal:
      case TCase::TKind::RefusalThenCrash:
        fake.Faults[each.Call] = {each.Outcome, false};
        break;
      case TCase::TKind::LostReply:
        fake.Faults[each.Call] = {each.Outcome, true};
        break;
      case TCase::TKind::Act:
        ScriptAct(fake, way, each.Call, each.Act, expected);
        break;
      case TCase::TKind::Crash:
        fake.CrashBefore = each.Call;
        fake.CrashKeepsOnA = each.KeptOnA;
        fake.CrashKeepsOnB = each.KeptOnB;
        expected.TwoNames = true;
        break;
      case TCase::TKind::CrashAfterTheRun:
        break;
    }
    expected.AtStart = fake.BytesAt(way.Source);
    const bool firstResult = RunOfTheMove(fake, way.Source, way.Target);
    const std::vector<std::string> firstLog = fake.Log;
    if (expected.WriterOpen && fake.Crashed()) {
      // The writer went with the power: it never wrote.
      expected.SourceBytes = kSourceBytes;
      expected.StaleBytes.clear();
    } else if (expected.WriterOpen) {
      fake.OtherWritersAppendAndClose(kAppended);
    }
    // The one window for replacing: on a file system with neither a rename
    // that refuses an existing name nor links, a name made right before the
    // rename that follows the look at it (or a look that missed it).
    const auto callIs = [&fake](std::size_t call, const char* name) {
      return call >= 1 && call <= fake.CallNames.size() && fake.CallNames[call - 1] == name;
    };
    // Where case folds, a file put under the old name of a case-only rename
    // is one put under the new name.
    // A second run that makes the same move puts its own copy of the track
    // there.
    const bool targetMade = each.Kind == TCase::TKind::Act && (each.Act == TAct::TargetMade ||
                                                                each.Act == TAct::TargetReplaced ||
                                                                each.Act == TAct::AnotherRunMoves);
    const bool foldedTargetMade =
        each.Kind == TCase::TKind::Act && each.Act == TAct::SourceReplaced && way.CaseOnly;
    const bool lookMissed = each.Kind == TCase::TKind::Refusal && each.Outcome == TOutcome::Missing &&
                            callIs(each.Call, "Look") && callIs(each.Call + 1, "Rename");
    if (windowProfile && ((targetMade && callIs(each.Call, "Rename")) || lookMissed)) {
      expected.WindowName = way.Target;
    } else if (windowProfile && foldedTargetMade && callIs(each.Call, "Rename")) {
      expected.WindowName = way.Source;
    }
    // A refusal that the move overlooked may show only once what was not
    // synced is lost: the power fails once the run is over.
    if (each.Kind == TCase::TKind::RefusalThenCrash && !fake.Crashed()) {
      fake.Crash(TNamesKept::Synced, TNamesKept::Synced);
      expected.TwoNames = true;
    }
    if (each.Kind == TCase::TKind::CrashAfterTheRun) fake.Crash(each.KeptOnA, each.KeptOnB);
    // Only a crash in the middle of the move may find a rename in flight:
    // once the run has ended, each of its renames is on the disk.
    if (each.Kind == TCase::TKind::Crash && fake.Crashed() && !fake.NamesLostHalfway().empty()) {
      expected.LostInARenameInFlight = true;
      ++inFlight;
    }
    const bool crashed = fake.Crashed() || each.Kind == TCase::TKind::RefusalThenCrash ||
                         each.Kind == TCase::TKind::CrashAfterTheRun;
    std::vector<std::string> problems =
        Judge(fake, expected, crashed ? std::nullopt : std::optional<bool>(firstResult), false, targetKeepsModes);
    for (std::string& problem : problems) problem = "after the first run: " + problem;
    if (!expected.OtherRunProblem.empty()) problems.push_back(expected.OtherRunProblem);
    // A copy whose sync failed may not be on the disk: the source stays.
    if (each.Kind == TCase::TKind::RefusalThenCrash && callIs(each.Call, "Sync") &&
        (firstResult || fake.BytesAt(way.Source) != expected.SourceBytes)) {
      problems.push_back("after the first run: the copy's sync failed, yet the source is not kept");
    }
    if (expected.StillMoves && !crashed && cleanResult && !firstResult) {
      problems.push_back("after the first run: a second run that moved another track kept this one from moving");
    }

    fake.NextRun();
    expected.AtStart = fake.BytesAt(way.Source);
    const bool secondResult = RunOfTheMove(fake, way.Source, way.Target);
    for (const std::string& problem : Judge(fake, expected, secondResult, true, targetKeepsModes)) {
      problems.push_back("after the second run: " + problem);
    }
    if (problems.empty()) continue;
    ++failing;
    std::string text;
    for (const std::string& problem : problems) text += "\n    " + problem;
    ADD_FAILURE() << profile.Name << " | " << way.Name << " | call " << each.Call << " " << calls[each.Call - 1]
                  << " | " << each.Describe() << ":" << text << "\n    first run:" << LogText(firstLog)
                  << "\n    second run:" << LogText(fake.Log);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::cout << "[ SIMULATED] " << profile.Name << " | " << way.Name << ": " << calls.size() << " calls, "
            << cases.size() << " cases, " << failing << " failing, " << inFlight
            << " with a name lost in a rename in flight, clean run " << (cleanResult ? "moved" : "refused") << ", "
            << took.count() << " ms\n";
}

std::vector<TParam> Params() {
  std::vector<TParam> params;
  for (const TFake::TProfile& profile : TFake::AllProfiles()) {
    for (const TWay& way : WaysOn(profile)) params.push_back({profile, way});
  }
  return params;
}

std::string ParamName(const ::testing::TestParamInfo<TParam>& info) {
  std::string name;
  for (const char c : info.param.Profile.Name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
  }
  return name + "_" + info.param.Way.Name;
}

void PrintTo(const TParam& param, std::ostream* out) { *out << param.Profile.Name << " | " << param.Way.Name; }

INSTANTIATE_TEST_SUITE_P(ProfilesAndWays, MoveSimulator, ::testing::ValuesIn(Params()), ParamName);

}  // namespace
}  // namespace karsvren::testing
