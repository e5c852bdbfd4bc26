/*
 * Builds the text of a problem from its place and its message, and sums the counts of a list.
 */
#include "disk/problem.h"

std::string ordinal(int n) {
  const char* suffix = "th";
  // Numbers ending in 11, 12 or 13 keep "th": 112 % 100 is 12 and skips the block, while 21 enters
  // it and gets "st".
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

std::string placeText(const ProblemPlace& place) {
  if (!place.cylinder) return "file";
  // A place with a cylinder must have a head too, since the head is read unchecked.
  std::string text = "cylinder " + std::to_string(*place.cylinder) + " head " + std::to_string(*place.head);
  if (place.sectorIndex) {
    text += " sector " + std::to_string(place.sectorNumber.value_or(0)) + " (" + ordinal(*place.sectorIndex + 1) +
            " on the track)";
  }
  return text;
}

std::string problemText(const Problem& problem) {
  return problem.place.cylinder ? placeText(problem.place) + ": " + problem.what : problem.what;
}

std::uint64_t problemCount(const std::vector<Problem>& problems) {
  std::uint64_t count = 0;
  for (const Problem& problem : problems) count += problem.count;
  return count;
}
