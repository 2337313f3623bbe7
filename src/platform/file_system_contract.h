// Which outcomes each call of the file-system seam (file_system.h) may
// answer: the one table that the adapters keep, that the fake keeps, and
// from which the move's simulator draws the refusals it scripts. The
// comments beside each call say when each outcome comes; this table says
// which may come at all, and the contract tests hold every adapter and the
// fake to it, call by call.
//
// Calls that answer a bool, a count or nothing (FolderPartLength,
// FindEntry, StillHeld, FreeBytes, FreshBytes, Release, Close) are not in
// it: any answer of their type is theirs to give.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/file_system.h"

namespace karsvren {

// A set of outcomes, one bit each.
using TOutcomes = std::uint8_t;

constexpr TOutcomes OutcomesOf(std::initializer_list<TOutcome> outcomes) {
  TOutcomes set = 0;
  for (const TOutcome outcome : outcomes) {
    set = static_cast<TOutcomes>(static_cast<unsigned>(set) | 1U << static_cast<unsigned>(outcome));
  }
  return set;
}

constexpr bool Holds(TOutcomes set, TOutcome outcome) {
  return (static_cast<unsigned>(set) >> static_cast<unsigned>(outcome) & 1U) != 0;
}

struct TCallContract {
  std::string_view Call;
  TOutcomes Allowed;
};

namespace contract {
using enum TOutcome;
inline constexpr TCallContract kCalls[] = {
    {"Look", OutcomesOf({Done, Missing, Failed})},
    {"RenameNoReplace", OutcomesOf({Done, Exists, Missing, Unsupported, OtherDevice, Failed})},
    {"Link", OutcomesOf({Done, Exists, Missing, Unsupported, OtherDevice, Failed})},
    {"Rename", OutcomesOf({Done, Missing, OtherDevice, Failed})},
    {"Remove", OutcomesOf({Done, Missing, Failed})},
    {"List", OutcomesOf({Done, Missing, Failed})},
    {"SyncFolder", OutcomesOf({Done, Failed})},
    {"FactsOf", OutcomesOf({Done, Failed})},
    {"OpenSource", OutcomesOf({Done, Missing, Failed})},
    {"Hold", OutcomesOf({Done, Unsupported, Failed})},
    {"RenameHeld", OutcomesOf({Done, Exists, Missing, Unsupported, OtherDevice, Failed})},
    {"RemoveHeld", OutcomesOf({Done, Missing, Failed})},
    {"LookAt", OutcomesOf({Done, Failed})},
    {"CreateUnnamed", OutcomesOf({Done, Unsupported, Failed})},
    {"CreateNew", OutcomesOf({Done, Exists, Failed})},
    {"OpenLeftover", OutcomesOf({Done, Missing, Failed})},
    {"Lock", OutcomesOf({Done, Exists, Unsupported, Failed})},
    {"Hide", OutcomesOf({Done, Unsupported})},
    {"Show", OutcomesOf({Done, Failed})},
    {"RemoveOnClose", OutcomesOf({Done, Unsupported})},
    {"KeepOnClose", OutcomesOf({Done, Failed})},
    {"CopyData", OutcomesOf({Done, Failed})},
    {"CopyAttributes", OutcomesOf({Done, Failed})},
    {"Sync", OutcomesOf({Done, Failed})},
    {"NameUnnamed", OutcomesOf({Done, Exists, Failed})},
};
}  // namespace contract

// The outcome's name, as logs and traces print it.
constexpr const char* OutcomeName(TOutcome outcome) {
  switch (outcome) {
    case TOutcome::Done: return "Done";
    case TOutcome::Exists: return "Exists";
    case TOutcome::Missing: return "Missing";
    case TOutcome::Unsupported: return "Unsupported";
    case TOutcome::OtherDevice: return "OtherDevice";
    case TOutcome::Failed: return "Failed";
  }
  return "?";
}

// The outcomes `call` may answer; 0 for a call not in the table.
constexpr TOutcomes AllowedOutcomes(std::string_view call) {
  for (const TCallContract& entry : contract::kCalls) {
    if (entry.Call == call) return entry.Allowed;
  }
  return 0;
}

}  // namespace karsvren
