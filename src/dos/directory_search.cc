/*
 * Looks up a name whose last component may hold wildcards and gives back the first entry that the
 * mask lets through. findFirstEntry splits the name at its last slash. A plain name goes straight
 * to entryMatches, while a pattern is tried on the folder's entries until one passes both
 * matchesWildcards and entryMatches.
 */
#include "dos/directory_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace {

bool entryMatches(const std::string& path, int mask) {
  bool directoriesCount = (mask & entryAttributes::directory) != 0;
  struct stat target;
  if (::stat(path.c_str(), &target) == 0) return directoriesCount || !S_ISDIR(target.st_mode);
  // An entry whose target cannot be reached (a dangling link) still names
  // something: it counts where directories do, as an existing output.
  struct stat link;
  return directoriesCount && ::lstat(path.c_str(), &link) == 0;
}

}  // namespace

bool matchesWildcards(const std::string& pattern, const std::string& text) {
  // Greedy match with backtracking to the last "*".
  std::size_t p = 0, t = 0, starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string::npos) {
      // On a mismatch the last star takes one more character and the pattern after it starts over:
      // for "*A*B" on "xxAyyAB" the second star grows from nothing to "yyA" before the B fits.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string findFirstEntry(const std::string& name, int mask) {
  if (name.empty()) return "";
  std::size_t slash = name.rfind('/');
  std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string pattern = name.substr(folder.size());
  if (pattern.find_first_of("*?") == std::string::npos)
    return entryMatches(name, mask) ? name : "";

  std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.empty() ? "." : folder.c_str()),
                                                &::closedir);
  if (!directory) return "";
  // The order is that of readdir, not sorted, and the result is the bare entry name without its
  // folder.
  while (dirent* entry = ::readdir(directory.get())) {
    std::string entryName = entry->d_name;
    if (matchesWildcards(pattern, entryName) && entryMatches(folder + entryName, mask))
      return entryName;
  }
  return "";
}
