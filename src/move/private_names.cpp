/*
 * Builds and checks this program's temporary names: a copy name is twelve hex digits from the file
 * system's fresh bytes plus four check digits hashed from them, an aside name is six characters
 * picked from a table, and a path splits into folder and last part where the file system says its
 * folder part ends.
 */
#include "move/private_names.h"

#include <cstdint>
#include <cstring>

namespace karsvren {
namespace {

constexpr std::size_t kCopyRandomDigits = 12;
constexpr std::size_t kCopyCheckDigits = 4;
constexpr std::size_t kAsideLength = 6;
constexpr char kAsideLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr char kHexDigits[] = "0123456789abcdef";

// The four check digits of a copy name's twelve random ones.
std::string CopyCheck(const char* digits) {
  // The hash runs over exactly twelve bytes, so the caller must pass at least twelve digits.
  std::uint32_t hash = 2166136261u;
  for (std::size_t at = 0; at < kCopyRandomDigits; ++at) {
    hash = (hash ^ static_cast<unsigned char>(digits[at])) * 16777619u;
  }
  std::string check;
  // The four check digits come from the hash's low sixteen bits, lowest nibble first.
  for (std::size_t at = 0; at < kCopyCheckDigits; ++at) check += kHexDigits[hash >> (4 * at) & 0xF];
  return check;
}

}  // namespace

std::string FreshCopyName(IFileSystem& files) {
  // Six bytes give the twelve digits, each byte written high nibble first.
  unsigned char bytes[kCopyRandomDigits / 2] = {};
  files.FreshBytes(bytes, sizeof bytes);
  std::string digits;
  for (const unsigned char byte : bytes) {
    digits += kHexDigits[byte >> 4];
    digits += kHexDigits[byte & 0xF];
  }
  return CopyNameOf(digits);
}

std::string CopyNameOf(const std::string& twelveDigits) {
  return kCopyPrefix + twelveDigits + CopyCheck(twelveDigits.c_str());
}

bool IsCopyName(const std::string& name) {
  const std::size_t prefix = sizeof kCopyPrefix - 1;
  // The name must be exactly the prefix plus sixteen characters.
  if (name.compare(0, prefix, kCopyPrefix) != 0 || name.size() != prefix + kCopyRandomDigits + kCopyCheckDigits) {
    return false;
  }
  const char* digits = name.c_str() + prefix;
  // strspn proves all sixteen are lower-case hex digits; the check then compares the last four.
  return std::strspn(digits, kHexDigits) == kCopyRandomDigits + kCopyCheckDigits &&
         CopyCheck(digits) == digits + kCopyRandomDigits;
}

std::string FreshAsideName(IFileSystem& files) {
  unsigned char bytes[kAsideLength] = {};
  files.FreshBytes(bytes, sizeof bytes);
  std::string name = kAsidePrefix;
  // Each byte picks one of 62 characters: 200 % 62 = 14 gives 'O'.
  for (const unsigned char byte : bytes) name += kAsideLetters[byte % (sizeof kAsideLetters - 1)];
  return name;
}

std::string FolderOf(IFileSystem& files, const std::string& name) {
  return name.substr(0, files.FolderPartLength(name));
}

std::string LastPartOf(IFileSystem& files, const std::string& name) {
  return name.substr(files.FolderPartLength(name));
}

}  // namespace karsvren
