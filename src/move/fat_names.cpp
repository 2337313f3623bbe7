#include "move/fat_names.h"

namespace karsvren {

bool FatTakesName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  const char last = name.back();
  if (last == '.' || last == ' ') return false;
  std::size_t units = 0;
  for (std::size_t at = 0; at < name.size();) {
    const auto byte = static_cast<unsigned char>(name[at]);
    if (byte < 0x20 || byte == 0x7f) return false;
    if (byte < 0x80) {
      for (const char forbidden : {'"', '*', '/', ':', '<', '>', '?', '\\', '|'}) {
        if (name[at] == forbidden) return false;
      }
      ++units;
      ++at;
      continue;
    }
    // UTF-8: a character of four bytes takes two UTF-16 units. A byte that
    // starts no character is counted as one unit: what such a name becomes
    // depends on the mount's character set.
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    bool whole = length > 1 && at + length <= name.size();
    for (std::size_t next = 1; whole && next < length; ++next) {
      whole = (static_cast<unsigned char>(name[at + next]) & 0xC0) == 0x80;
    }
    if (!whole) length = 1;
    units += length == 4 ? 2 : 1;
    at += length;
  }
  return units <= 255;
}

bool FatFindsOneEntry(std::string_view one, std::string_view other) {
  if (one.size() != other.size()) return false;
  const auto folded = [](char byte) {
    if (byte == '\\') return '/';
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
  };
  for (std::size_t at = 0; at < one.size(); ++at) {
    if (folded(one[at]) != folded(other[at])) return false;
  }
  return true;
}

}  // namespace karsvren
