// The names that FAT's family refuses: its characters, a trailing dot or
// space, and more than 255 UTF-16 units.
#include "move/fat_names.h"

#include <gtest/gtest.h>

#include <string>

namespace karsvren {
namespace {

TEST(FatNames, ForbiddenCharactersTrailingDotsAndSpacesAndLengthAreRefused) {
  const struct {
    std::string Name;
    bool Taken;
  } rows[] = {
      {"Nordlys - First Light - Live.wav", true},
      {"Bj\xC3\xB6rk - J\xC3\xB3ga - .wav", true},  // UTF-8
      {"A: B - c.wav", false},
      {"A \"B\" - c.wav", false},
      {"A - B? - c.wav", false},
      {"A - B* - c.wav", false},
      {"A <B> - c.wav", false},
      {"A - B|C - c.wav", false},
      {"A\\B - c.wav", false},
      {"A\tB.wav", false},
      {"A - B - c.", false},
      {"A - B - c ", false},
      {".", false},
      {"", false},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      // 200 characters of two bytes: 400 bytes, 200 units.
      {[] {
         std::string name;
         for (int at = 0; at < 200; ++at) name += "\xC3\xA9";
         return name;
       }(),
       true},
      // A character beyond the first 65536 takes two units: 128 of them are
      // 256 units.
      {[] {
         std::string name;
         for (int at = 0; at < 128; ++at) name += "\xF0\x9F\x8E\xB5";
         return name;
       }(),
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(FatTakesName(row.Name), row.Taken);
  }
}

}  // namespace
}  // namespace karsvren
