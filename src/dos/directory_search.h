// The directory lookup behind the presence checks of the file names.
#pragma once

#include <string>

// Attribute bits of a directory entry, as the masks below are made of.
namespace entryAttributes {
inline constexpr int readOnly = 1;
inline constexpr int hidden = 2;
inline constexpr int system = 4;
inline constexpr int directory = 16;
}  // namespace entryAttributes

// Returns the name of the first entry that matches `name`, or the empty
// text when none does or the search fails. A directory matches only when
// the mask holds the directory bit; any other entry (followed when it is a
// symbolic link) always matches, and an entry that cannot be followed
// matches only under a mask with the directory bit. The last component of
// the name may hold "*" (any run of characters) and "?" (any one).
std::string findFirstEntry(const std::string& name, int mask);

// The wildcard rule of findFirstEntry, on one component.
bool matchesWildcards(const std::string& pattern, const std::string& text);
