/*
 * Defines the contract scripts, the table of them, and the runner that plays one script against a
 * scene and records a trace of named steps. RunContractScript wraps the scene's file system in
 * TContractCheck and the scene itself in TCheckedScene, so every seam call a script makes is
 * reported to an optional observer and, where it returns an outcome, checked against
 * AllowedOutcomes. Each breach goes into the caller's list, and the call's answer is still
 * returned so the script goes on. Each script writes its steps through TSteps. Two traces are
 * compared index by index with FirstDifference, so the order of steps is part of the contract.
 */
#include "file_system_contract_scripts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>

#include "platform/file_system_contract.h"

namespace karsvren::testing {
namespace {

// The seam of a scene, every outcome held to the table as it passes, and
// each call told to the observer, where there is one.
class TContractCheck final : public IFileSystem {
 public:
  // Holds references only: the inner file system, the breach list and the observer (which may be
  // null) must all outlive this wrapper.
  TContractCheck(IFileSystem& inner, TBreaches& breaches, TCallObserver* observer)
      : inner_(inner), breaches_(breaches), observer_(observer) {}

  // Passed straight through, with no observer call and no contract check.
  std::size_t FolderPartLength(const std::string& name) override { return inner_.FolderPartLength(name); }
  TOutcome Look(const std::string& name, TEntry& entry) override {
    return Held("Look", [&] { return inner_.Look(name, entry); });
  }
  // A bool answer, so it is reported through Told and not checked against the table.
  bool FindEntry(const char* name, TFoundEntry& found) override {
    return Told("FindEntry", [&] { return inner_.FindEntry(name, found); });
  }
  TOutcome RenameNoReplace(const std::string& from, const std::string& to) override {
    return Held("RenameNoReplace", [&] { return inner_.RenameNoReplace(from, to); });
  }
  TOutcome Link(const std::string& from, const std::string& to) override {
    return Held("Link", [&] { return inner_.Link(from, to); });
  }
  TOutcome Rename(const std::string& from, const std::string& to) override {
    return Held("Rename", [&] { return inner_.Rename(from, to); });
  }
  TOutcome Remove(const std::string& name) override {
    return Held("Remove", [&] { return inner_.Remove(name); });
  }
  TOutcome List(const std::string& folder, const std::string& prefix, std::vector<std::string>& names) override {
    // Seeds the list with a stale name. An adapter that fails without clearing `names` then leaves
    // it non-empty, and the check below catches that; a failing List must leave no names.
    names.assign(1, "left over from before");
    const TOutcome outcome = Held("List", [&] { return inner_.List(folder, prefix, names); });
    if (outcome != TOutcome::Done && !names.empty()) {
      breaches_.push_back(std::string("List left names after ") + OutcomeName(outcome));
    }
    return outcome;
  }
  TOutcome SyncFolder(const std::string& folder) override {
    return Held("SyncFolder", [&] { return inner_.SyncFolder(folder); });
  }
  TOutcome FactsOf(const std::string& folder, TFolderFacts& facts) override {
    return Held("FactsOf", [&] { return inner_.FactsOf(folder, facts); });
  }
  // A count, not an outcome, so the observer's Ends gets no outcome and no contract check applies.
  std::int64_t FreeBytes(const std::string& folder) override {
    if (observer_ != nullptr) observer_->Begins("FreeBytes");
    const std::int64_t free = inner_.FreeBytes(folder);
    if (observer_ != nullptr) observer_->Ends("FreeBytes", std::nullopt);
    return free;
  }
  // Passed through unobserved and unchecked.
  void FreshBytes(unsigned char* bytes, std::size_t count) override { inner_.FreshBytes(bytes, count); }
  TOutcome OpenSource(const std::string& name, TFile& file) override {
    return Held("OpenSource", [&] { return inner_.OpenSource(name, file); });
  }
  TOutcome Hold(TFile source) override { return Held("Hold", [&] { return inner_.Hold(source); }); }
  bool StillHeld(TFile source) override { return Told("StillHeld", [&] { return inner_.StillHeld(source); }); }
  // Returns nothing, so the observer brackets the call with no outcome.
  void Release(TFile source) override {
    if (observer_ != nullptr) observer_->Begins("Release");
    inner_.Release(source);
    if (observer_ != nullptr) observer_->Ends("Release", std::nullopt);
  }
  TOutcome RenameHeld(TFile source, const std::string& from, const std::string& to) override {
    return Held("RenameHeld", [&] { return inner_.RenameHeld(source, from, to); });
  }
  TOutcome RemoveHeld(TFile file, const std::string& name) override {
    return Held("RemoveHeld", [&] { return inner_.RemoveHeld(file, name); });
  }
  TOutcome LookAt(TFile file, TEntry& entry) override {
    return Held("LookAt", [&] { return inner_.LookAt(file, entry); });
  }
  // Like Release, only bracketed for the observer.
  void Close(TFile file) override {
    if (observer_ != nullptr) observer_->Begins("Close");
    inner_.Close(file);
    if (observer_ != nullptr) observer_->Ends("Close", std::nullopt);
  }
  TOutcome CreateUnnamed(const std::string& folder, TFile& file) override {
    return Held("CreateUnnamed", [&] { return inner_.CreateUnnamed(folder, file); });
  }
  TOutcome CreateNew(const std::string& name, TFile& file) override {
    return Held("CreateNew", [&] { return inner_.CreateNew(name, file); });
  }
  TOutcome OpenLeftover(const std::string& name, TFile& file) override {
    return Held("OpenLeftover", [&] { return inner_.OpenLeftover(name, file); });
  }
  TOutcome Lock(TFile file) override { return Held("Lock", [&] { return inner_.Lock(file); }); }
  TOutcome Hide(TFile copy) override { return Held("Hide", [&] { return inner_.Hide(copy); }); }
  TOutcome Show(TFile copy) override { return Held("Show", [&] { return inner_.Show(copy); }); }
  TOutcome RemoveOnClose(TFile copy) override {
    return Held("RemoveOnClose", [&] { return inner_.RemoveOnClose(copy); });
  }
  TOutcome KeepOnClose(TFile copy) override { return Held("KeepOnClose", [&] { return inner_.KeepOnClose(copy); }); }
  TOutcome CopyData(TFile source, TFile copy, std::int64_t size, std::int64_t freeBytes, bool keepsHoles,
                    const std::function<bool()>& mayGoOn) override {
    return Held("CopyData", [&] { return inner_.CopyData(source, copy, size, freeBytes, keepsHoles, mayGoOn); });
  }
  TOutcome CopyAttributes(TFile source, TFile copy, const TEntry& entry) override {
    return Held("CopyAttributes", [&] { return inner_.CopyAttributes(source, copy, entry); });
  }
  TOutcome Sync(TFile file) override { return Held("Sync", [&] { return inner_.Sync(file); }); }
  TOutcome NameUnnamed(TFile copy, const std::string& to) override {
    return Held("NameUnnamed", [&] { return inner_.NameUnnamed(copy, to); });
  }

 private:
  // Tells the observer before and after the call, then checks the outcome against the table for
  // this call name. A disallowed outcome is recorded as a breach but still returned, so the
  // script's trace stays comparable with the model's.
  template <typename Call>
  TOutcome Held(const char* call, Call make) {
    if (observer_ != nullptr) observer_->Begins(call);
    const TOutcome outcome = make();
    if (observer_ != nullptr) observer_->Ends(call, outcome);
    if (!Holds(AllowedOutcomes(call), outcome)) {
      breaches_.push_back(std::string(call) + " answered " + OutcomeName(outcome) +
                          ", which its contract does not allow");
    }
    return outcome;
  }
  template <typename Call>
  bool Told(const char* call, Call make) {
    if (observer_ != nullptr) observer_->Begins(call);
    const bool answer = make();
    if (observer_ != nullptr) observer_->Ends(call, answer ? TOutcome::Done : TOutcome::Failed);
    return answer;
  }

  // The adapter or fake whose answers are being checked.
  IFileSystem& inner_;
  // The caller's list; every breach found in this run is appended here.
  TBreaches& breaches_;
  // May be null; every observer call is guarded.
  TCallObserver* observer_;
};

// A script's hands: the checked seam, the scene, and the trace it writes.
struct TSteps {
  // The scene used for work outside the seam, such as reading bytes back.
  TContractScene& Scene;
  // The checked seam that script steps call through.
  IFileSystem& Fs;
  // Every step appends here, and FirstDifference compares traces by index.
  TTrace& Trace;

  // Writes "step: outcome name" and hands the outcome back, so a script can branch on it and trace
  // it in one expression.
  TOutcome Note(const std::string& step, TOutcome outcome) {
    Trace.push_back(step + ": " + OutcomeName(outcome));
    return outcome;
  }
  // For results that are not outcomes, such as yes or no or a scene's answer.
  void Note(const std::string& step, const std::string& result) { Trace.push_back(step + ": " + result); }

  TOutcome Look(const std::string& name, TEntry& entry) { return Note("Look " + name, Fs.Look(name, entry)); }
  // A look written down with what the scripts compare of it.
  TOutcome LookWhole(const std::string& name, TEntry& entry) {
    // The entry's shape is added only when the look succeeded; otherwise the entry holds nothing
    // to compare.
    const TOutcome outcome = Fs.Look(name, entry);
    std::string result = OutcomeName(outcome);
    if (outcome == TOutcome::Done) result += " " + Shape(entry);
    Note("Look " + name, result);
    return outcome;
  }
  // Example: a regular file of one byte with one link and Mode 0644 gives "file size 1 links 1
  // mode 644", since the mode is printed in octal.
  static std::string Shape(const TEntry& entry) {
    std::ostringstream text;
    text << (entry.Kind == TEntry::TKind::Regular ? "file" : entry.Kind == TEntry::TKind::Directory ? "folder" : "other")
         << " size " << entry.Size << " links " << entry.Links << " mode " << std::oct << entry.Mode;
    return text.str();
  }
  // Identity is judged by Device and Index alone, so size, times and names play no part.
  void Same(const std::string& step, const TEntry& one, const TEntry& other) {
    Note(step, one.Device == other.Device && one.Index == other.Index ? "the same file" : "another file");
  }
  void Bytes(const std::string& name) {
    // Read through the scene, not the seam, so the contents are neither observed nor checked. A
    // missing file gives "none", and contents are quoted so an empty file shows as "".
    const std::optional<std::string> bytes = Scene.BytesAt(name);
    Note("bytes at " + name, bytes ? "\"" + *bytes + "\"" : "none");
  }
  // The names in the folder, sorted; a FUSE file system's hidden name of a
  // removed open file shown by its kind, as its number is the driver's.
  void Names(const std::string& folder) {
    std::vector<std::string> names;
    // An empty prefix lists every name in the folder.
    const TOutcome outcome = Fs.List(folder, "", names);
    std::string result = OutcomeName(outcome);
    for (std::string& name : names) {
      // Example: a name such as ".fuse_hidden123" becomes ".fuse_hidden*", so traces from
      // different runs compare equal.
      if (name.rfind(".fuse_hidden", 0) == 0) name = ".fuse_hidden*";
    }
    // Sorting makes the trace independent of the order the file system lists in. It happens after
    // the renaming above, so the replaced name sorts with its fixed text.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // "." and ".." are dropped, and each remaining name is bracketed after the outcome's name.
      if (name != "." && name != "..") result += " [" + name + "]";
    }
    Note("List " + folder, result);
  }
};

// The name that reaches the file at `name` other than `name` itself: a
// second link where the file system makes them, or else another case of
// the name where the file system folds case; "" where neither.
std::string AnotherNameOf(TSteps& steps, const std::string& name, const std::string& other) {
  // The link attempt is always traced, whether or not it succeeds.
  if (steps.Note("Link " + name + " " + other, steps.Fs.Link(name, other)) == TOutcome::Done) return other;
  std::string upper = name;
  // Upper-cases the whole path, folder included: "in/a" becomes "IN/A". That look succeeds only
  // where the folder name folds as well.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  TEntry found;
  // Traced through steps.Look, so the fallback also shows in the trace.
  return steps.Look(upper, found) == TOutcome::Done ? upper : "";
}

// Each entry pairs a script name with a lambda. Each lambda builds its TSteps from the scene it is
// given, which under RunContractScript is the checked scene.
const std::vector<TContractScript> kScripts = {
    {"RenameOntoAnExistingName",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFile("in/a", "A");
       scene.MakeFile("in/b", "B");
       // Renaming onto an existing name without replacing; the byte reads that follow show whether
       // either file changed.
       steps.Note("RenameNoReplace in/a in/b", steps.Fs.RenameNoReplace("in/a", "in/b"));
       steps.Bytes("in/a");
       steps.Bytes("in/b");
       // The plain rename, which may replace in/b; the reads show which bytes now sit under which
       // name.
       steps.Note("Rename in/a in/b", steps.Fs.Rename("in/a", "in/b"));
       steps.Bytes("in/a");
       steps.Bytes("in/b");
     }},
    {"RenameOntoAnotherCaseOfTheName",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFile("in/Song", "S");
       TEntry before, after;
       // Both spellings are looked up: where case folds, in/SONG finds the same file with the same
       // shape.
       steps.LookWhole("in/Song", before);
       steps.LookWhole("in/SONG", after);
       // The plain rename is tried only when the no-replace rename did not succeed.
       if (steps.Note("RenameNoReplace in/Song in/SONG", steps.Fs.RenameNoReplace("in/Song", "in/SONG")) !=
           TOutcome::Done) {
         steps.Note("Rename in/Song in/SONG", steps.Fs.Rename("in/Song", "in/SONG"));
       }
       // The listing shows which spelling of the name is left.
       steps.Names("in/");
       steps.Bytes("in/SONG");
     }},
    {"RenameALetterBeyondAsciiIntoAnotherCase",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       // "Ärger" and "ärger", in UTF-8.
       scene.MakeFile("in/\xC3\x84rger", "S");
       TEntry found;
       // Looks up the lower-case spelling of a name made in upper case, so the trace shows whether
       // case folding reaches letters beyond ASCII.
       steps.Look("in/\xC3\xA4rger", found);
     }},
    {"LinkWhereTheNameExistsAndWhereItDoesNot",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFile("in/a", "A");
       scene.MakeFile("in/b", "B");
       // A link onto an existing name; reading in/b at the end shows whether its bytes survived.
       steps.Note("Link in/a in/b", steps.Fs.Link("in/a", "in/b"));
       // Identity is compared only when the link to a new name was made.
       if (steps.Note("Link in/a in/c", steps.Fs.Link("in/a", "in/c")) == TOutcome::Done) {
         TEntry one, other;
         steps.LookWhole("in/a", one);
         steps.LookWhole("in/c", other);
         steps.Same("in/a and in/c", one, other);
       }
       steps.Bytes("in/b");
     }},
    {"RemoveAnOpenFile",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFile("in/a", "A");
       TFile file = kNoFile;
       // When the open fails, the script stops here, and the model's trace must stop at the same
       // step.
       if (steps.Note("OpenSource in/a", steps.Fs.OpenSource("in/a", file)) != TOutcome::Done) return;
       // Removing the name while the file is open; the listing that follows shows whether the name
       // vanished or was kept under a hidden one.
       steps.Note("RemoveHeld in/a", steps.Fs.RemoveHeld(file, "in/a"));
       steps.Names("in/");
       TEntry entry;
       if (steps.Note("LookAt the open file", steps.Fs.LookAt(file, entry)) == TOutcome::Done) {
         // The link count the open file reports once its name is gone.
         steps.Note("its links", std::to_string(entry.Links));
       }
       steps.Fs.Close(file);
       // Listed again after the close, to show whether a hidden name left by the removal is now
       // gone.
       steps.Names("in/");
     }},
    {"RenameAnOpenFile",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFile("in/a", "A");
       scene.MakeFile("in/b", "B");
       TFile file = kNoFile;
       if (steps.Note("OpenSource in/a", steps.Fs.OpenSource("in/a", file)) != TOutcome::Done) return;
       // A held rename onto an existing name, then onto a free one.
       steps.Note("RenameHeld in/a in/b", steps.Fs.RenameHeld(file, "in/a", "in/b"));
       if (steps.Note("RenameHeld in/a in/c", steps.Fs.RenameHeld(file, "in/a", "in/c")) == TOutcome::Done) {
         TEntry open, named;
         // Not traced; the entry serves only the identity comparison below.
         steps.Fs.LookAt(file, open);
         steps.LookWhole("in/c", named);
         steps.Same("the open file and in/c", open, named);
       }
       steps.Fs.Close(file);
       steps.Names("in/");
     }},
    {"IdentityAcrossARename",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFile("in/a", "A");
       scene.MakeFolder("out");
       TEntry before, after, gone;
       steps.LookWhole("in/a", before);
       // A move between folders; the script stops if the move fails.
       if (steps.Note("Rename in/a out/b", steps.Fs.Rename("in/a", "out/b")) != TOutcome::Done) return;
       steps.LookWhole("out/b", after);
       steps.Same("in/a before and out/b after", before, after);
       // Traced with its outcome only, to show that the old name no longer resolves.
       steps.Look("in/a", gone);
     }},
    {"IdentityAcrossARemount",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFile("in/a", "A");
       scene.MakeFile("out/b", "B");
       TEntry a, b, aAgain, bAgain;
       steps.Look("in/a", a);
       steps.Look("out/b", b);
       // The scene's answer is traced as given, and anything other than "done" ends the script.
       const std::string remounted = scene.Remount();
       steps.Note("Remount", remounted);
       if (remounted != "done") return;
       // Looked at in the other order: a driver that numbers its files as
       // they are first looked at after a mount gives each another number.
       steps.Look("out/b", bAgain);
       steps.Look("in/a", aAgain);
       // Compared after both looks, so the trace records the looks in the reversed order above.
       steps.Same("out/b before and after", b, bAgain);
       steps.Same("in/a before and after", a, aAgain);
       steps.Bytes("in/a");
     }},
    {"ALeaseAndAWriterThroughTheSameName",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFile("in/a", "A");
       TFile file = kNoFile;
       if (steps.Note("OpenSource in/a", steps.Fs.OpenSource("in/a", file)) != TOutcome::Done) return;
       // The outcome is kept; StillHeld and Release are called only when the hold succeeded.
       const TOutcome held = steps.Note("Hold", steps.Fs.Hold(file));
       if (held == TOutcome::Done) steps.Note("StillHeld", steps.Fs.StillHeld(file) ? "yes" : "no");
       // The scene's answer, such as "would wait" or "opened", goes into the trace as text.
       steps.Note("a writer through in/a", scene.OtherWritesWithoutWaiting("in/a", "+"));
       if (held == TOutcome::Done) {
         steps.Note("StillHeld", steps.Fs.StillHeld(file) ? "yes" : "no");
         // Release only when held, but Close always follows.
         steps.Fs.Release(file);
       }
       steps.Fs.Close(file);
       // Shows "A" or "A+", depending on whether the writer got through.
       steps.Bytes("in/a");
     }},
    {"ALeaseAndAWriterThroughAnotherName",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFile("in/a", "A");
       // Called before the open, so its link or look steps precede OpenSource in the trace.
       const std::string other = AnotherNameOf(steps, "in/a", "in/b");
       TFile file = kNoFile;
       if (steps.Note("OpenSource in/a", steps.Fs.OpenSource("in/a", file)) != TOutcome::Done) return;
       const TOutcome held = steps.Note("Hold", steps.Fs.Hold(file));
       // Skipped when no second name reaches the file.
       if (!other.empty()) steps.Note("a writer through " + other, scene.OtherWritesWithoutWaiting(other, "+"));
       if (held == TOutcome::Done) {
         steps.Note("StillHeld", steps.Fs.StillHeld(file) ? "yes" : "no");
         steps.Fs.Release(file);
       }
       steps.Fs.Close(file);
       // Read as the writer wrote: exfat-fuse shows what was written under
       // one spelling to a reader of another only a second later.
       if (!other.empty()) steps.Bytes(other);
     }},
    {"ALeaseWhileAWriterHasTheFileOpen",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFile("in/a", "A");
       // The other writer opens first, and its file stays open while the hold is tried.
       steps.Note("a writer opens in/a and keeps it open", scene.OtherOpensForWriting("in/a") ? "yes" : "no");
       TFile file = kNoFile;
       if (steps.Note("OpenSource in/a", steps.Fs.OpenSource("in/a", file)) == TOutcome::Done) {
         if (steps.Note("Hold", steps.Fs.Hold(file)) == TOutcome::Done) steps.Fs.Release(file);
         steps.Fs.Close(file);
       }
       // Closes whatever OtherOpensForWriting kept open, whether or not the hold succeeded.
       scene.OtherClosesWriters();
     }},
    {"AFolderItsSyncItsRoomAndItsFacts",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFile("in/a", "A");
       steps.Note("SyncFolder in/", steps.Fs.SyncFolder("in/"));
       // Syncing a folder that was never made.
       steps.Note("SyncFolder no/", steps.Fs.SyncFolder("no/"));
       const std::int64_t free = steps.Fs.FreeBytes("in/");
       // The count is reduced to three words so that real and model sizes need not match: -1 is
       // "not told", any other value not above zero is "none", and 12345 gives "some".
       steps.Note("FreeBytes in/", free > 0 ? "some" : free == -1 ? "not told" : "none");
       TFolderFacts facts;
       // The facts are traced only when FactsOf succeeded; LongestName is recorded only as whether
       // it is positive.
       if (steps.Note("FactsOf in/", steps.Fs.FactsOf("in/", facts)) == TOutcome::Done) {
         steps.Note("FAT's names", facts.FatNames ? "yes" : "no");
         steps.Note("holes kept", facts.KeepsHoles ? "yes" : "no");
         steps.Note("a hidden mark", facts.HiddenMark ? "yes" : "no");
         steps.Note("removed on close by a mark", facts.RemovesOnClose ? "yes" : "no");
         steps.Note("renames in pieces", facts.RenamesInPieces ? "yes" : "no");
         steps.Note("the longest name told", facts.LongestName > 0 ? "yes" : "no");
       }
     }},
    {"ANewFileOfTheRunsOwnAndItsLock",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFolder("in");
       TFile made = kNoFile, again = kNoFile, leftover = kNoFile;
       if (steps.Note("CreateNew in/c", steps.Fs.CreateNew("in/c", made)) != TOutcome::Done) return;
       TEntry entry;
       steps.LookWhole("in/c", entry);
       // A second CreateNew of a name that exists. If it succeeds, that file is closed so it does
       // not stay open.
       if (steps.Note("CreateNew in/c again", steps.Fs.CreateNew("in/c", again)) == TOutcome::Done) {
         steps.Fs.Close(again);
       }
       steps.Note("Lock it", steps.Fs.Lock(made));
       // A second open of the same name while the first is locked, to show whether the leftover
       // can be opened and locked too.
       if (steps.Note("OpenLeftover in/c", steps.Fs.OpenLeftover("in/c", leftover)) == TOutcome::Done) {
         steps.Note("Lock the leftover", steps.Fs.Lock(leftover));
         steps.Fs.Close(leftover);
       }
       steps.Fs.Close(made);
       TFile none = kNoFile;
       // Creating in a folder that does not exist.
       steps.Note("CreateNew no/c", steps.Fs.CreateNew("no/c", none));
     }},
    {"AnUnnamedFileGivenAName",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFile("in/b", "B");
       TFile file = kNoFile;
       if (steps.Note("CreateUnnamed in/", steps.Fs.CreateUnnamed("in/", file)) != TOutcome::Done) return;
       // Naming onto an existing name; reading in/b at the end shows whether it was replaced.
       steps.Note("NameUnnamed in/b", steps.Fs.NameUnnamed(file, "in/b"));
       // Naming the same unnamed file again, this time with a free name.
       steps.Note("NameUnnamed in/n", steps.Fs.NameUnnamed(file, "in/n"));
       steps.Fs.Close(file);
       TEntry entry;
       // Looked at after the close, to show whether the name outlives the handle.
       steps.LookWhole("in/n", entry);
       steps.Bytes("in/b");
     }},
    {"ACopyItsAttributesAndItsHiddenMark",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFile("in/a", "the bytes of a");
       // A copy made in a folder whose ACL its files inherit keeps none of
       // it: it grants what its source grants.
       scene.GiveFolderAnInheritedAcl("in");
       TFile source = kNoFile, copy = kNoFile;
       if (steps.Note("OpenSource in/a", steps.Fs.OpenSource("in/a", source)) != TOutcome::Done) return;
       TEntry entry;
       // Not traced; the source's entry supplies the size, times and attributes used below.
       steps.Fs.LookAt(source, entry);
       if (steps.Note("CreateNew in/c", steps.Fs.CreateNew("in/c", copy)) == TOutcome::Done) {
         steps.Note("Hide", steps.Fs.Hide(copy));
         steps.Note("RemoveOnClose", steps.Fs.RemoveOnClose(copy));
         // Copies with the folder's real free room, holes kept, and a mayGoOn that always answers
         // true.
         steps.Note("CopyData", steps.Fs.CopyData(source, copy, entry.Size, steps.Fs.FreeBytes("in/"), true,
                                                  [] { return true; }));
         // A room of 1 byte against a 14-byte source, so the trace shows the outcome of running
         // out of room.
         steps.Note("CopyData beyond the room", steps.Fs.CopyData(source, copy, entry.Size, 1, true,
                                                                  [] { return true; }));
         steps.Note("CopyAttributes", steps.Fs.CopyAttributes(source, copy, entry));
         // Asked of the scene, outside the seam.
         steps.Note("an ACL on the copy", scene.HasAnAcl("in/c") ? "yes" : "no");
         steps.Note("Show", steps.Fs.Show(copy));
         steps.Note("KeepOnClose", steps.Fs.KeepOnClose(copy));
         steps.Note("Sync", steps.Fs.Sync(copy));
         TEntry copied;
         steps.Fs.LookAt(copy, copied);
         // Compares only size and modified time with the source's.
         steps.Note("the copy's size and time", copied.Size == entry.Size && copied.Modified == entry.Modified
                                                    ? "the source's"
                                                    : "others");
         steps.Fs.Close(copy);
       }
       steps.Fs.Close(source);
       // Read after both files are closed, so the trace shows whether KeepOnClose left the copy in
       // place.
       steps.Bytes("in/c");
     }},
    {"NamesThatAreMissing",
     [](TContractScene& scene, TTrace& trace) {
       TSteps steps{scene, scene.FileSystem(), trace};
       scene.MakeFolder("in");
       TEntry entry;
       TFile file = kNoFile;
       // Missing names, first in an existing folder and then in a missing one, each traced with
       // the outcome the adapter gives.
       steps.Look("in/none", entry);
       steps.Look("no/none", entry);
       steps.Note("Remove in/none", steps.Fs.Remove("in/none"));
       steps.Note("RenameNoReplace in/none in/x", steps.Fs.RenameNoReplace("in/none", "in/x"));
       steps.Note("Rename in/none in/x", steps.Fs.Rename("in/none", "in/x"));
       // Listing a missing folder; the checked List also requires that no names be left behind.
       steps.Names("no/");
       steps.Note("OpenSource in/none", steps.Fs.OpenSource("in/none", file));
       steps.Note("OpenLeftover in/none", steps.Fs.OpenLeftover("in/none", file));
     }},
};

}  // namespace

// The same table, in the same order, on every call.
const std::vector<TContractScript>& ContractScripts() { return kScripts; }

TTrace RunContractScript(const TContractScript& script, TContractScene& scene, TBreaches& breaches,
                         TCallObserver* observer) {
  // A local wrapper, so the breach list and observer are used only for this run.
  TContractCheck checked(scene.FileSystem(), breaches, observer);
  // The script's scene, with the checked seam in place of its own.
  class TCheckedScene final : public TContractScene {
   public:
    // Every call except FileSystem is forwarded unchanged. The script's direct scene work is
    // therefore not checked; only its seam calls are.
    TCheckedScene(TContractScene& inner, IFileSystem& fs) : inner_(inner), fs_(fs) {}
    IFileSystem& FileSystem() override { return fs_; }
    void MakeFolder(const std::string& name) override { inner_.MakeFolder(name); }
    void MakeFile(const std::string& name, const std::string& bytes) override { inner_.MakeFile(name, bytes); }
    std::optional<std::string> BytesAt(const std::string& name) override { return inner_.BytesAt(name); }
    std::string OtherWritesWithoutWaiting(const std::string& name, const std::string& bytes) override {
      return inner_.OtherWritesWithoutWaiting(name, bytes);
    }
    bool OtherOpensForWriting(const std::string& name) override { return inner_.OtherOpensForWriting(name); }
    void OtherClosesWriters() override { inner_.OtherClosesWriters(); }
    void GiveFolderAnInheritedAcl(const std::string& folder) override { inner_.GiveFolderAnInheritedAcl(folder); }
    bool HasAnAcl(const std::string& name) override { return inner_.HasAnAcl(name); }
    std::string Remount() override { return inner_.Remount(); }

   private:
    TContractScene& inner_;
    IFileSystem& fs_;
  } checkedScene(scene, checked);
  TTrace trace;
  // The script sees only the checked scene, so each seam call it makes, including ones in TSteps,
  // passes through TContractCheck.
  script.Run(checkedScene, trace);
  return trace;
}

std::string FirstDifference(const TTrace& expected, const TTrace& found) {
  // The longer trace sets the count, and a missing step on the shorter side reads "(no step)".
  const std::size_t steps = std::max(expected.size(), found.size());
  for (std::size_t step = 0; step < steps; ++step) {
    const std::string want = step < expected.size() ? expected[step] : "(no step)";
    const std::string got = step < found.size() ? found[step] : "(no step)";
    // Steps are numbered from 1. Example: a model trace of three steps against a found trace of
    // two reports step 3, found "(no step)". Equal traces, including two empty ones, give "".
    if (want != got) return "step " + std::to_string(step + 1) + ": the model says \"" + want + "\", found \"" + got + "\"";
  }
  return "";
}

std::string TraceDifference(const TTrace& expected, const TTrace& found) {
  const std::string difference = FirstDifference(expected, found);
  if (difference.empty()) return "";
  // Adds both traces in full below the first difference, one step per indented line.
  std::string text = difference + "\n  the model:";
  for (const std::string& step : expected) text += "\n    " + step;
  text += "\n  found:";
  for (const std::string& step : found) text += "\n    " + step;
  return text;
}

std::string TraceText(const char* script, const TTrace& found) {
  // The script's name, then each step on its own line, indented by two spaces.
  std::string text = std::string(script) + "\n";
  for (const std::string& step : found) text += "  " + step + "\n";
  return text;
}

}  // namespace karsvren::testing
