// What a reader found wrong with an image, and where: the file as a whole,
// a track, or one sector of a track.
#pragma once

#include <optional>
#include <string>

struct ProblemPlace {
  std::optional<int> cylinder, head;  // of the track (its place in the file)
  std::optional<int> sectorIndex;     // 0 for the first sector of the track as stored
  std::optional<int> sectorNumber;    // R of that sector
};

struct Problem {
  ProblemPlace place;
  std::string what;
};

// "file", "cylinder 3 head 1" or "cylinder 3 head 1 sector 5 (2nd on the track)".
std::string placeText(const ProblemPlace& place);
// placeText, ": " and what; a problem of the whole file is just what.
std::string problemText(const Problem& problem);
// "1st", "2nd", "11th".
std::string ordinal(int n);
