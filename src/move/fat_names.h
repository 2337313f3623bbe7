// The names that file systems of FAT's family take, and that Windows takes on
// every volume: no control bytes, none of " * / : < > ? \ |, no trailing dot
// or space, at most 255 UTF-16 units.
#pragma once

#include <string_view>

namespace karsvren {

// Whether such a file system takes `name` (the last part of a path, bytes as
// given) as it stands.
bool FatTakesName(std::string_view name);

// Whether such a file system, which folds case, finds one entry under both
// names: the same bytes but for the case of ASCII letters, "\" and "/"
// alike. Letters beyond ASCII are not folded here: two such names count as
// two.
bool FatFindsOneEntry(std::string_view one, std::string_view other);

}  // namespace karsvren
