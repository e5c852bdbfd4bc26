// What a reader found wrong with an image, and where: the file as a whole,
// a track, or one sector of a track.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ProblemPlace {
  std::optional<int> cylinder, head;  // of the track (its place in the file)
  std::optional<int> sectorIndex;     // 0 for the first sector of the track as stored
  std::optional<int> sectorNumber;    // R of that sector
};

struct Problem {
  ProblemPlace place;
  std::string what;
  // How many problems it stands for: more than 1 for the one that counts
  // those past a reader's cap, which are not listed.
  std::uint64_t count = 1;
  // Of a writer's loss: the indices, on the track its place names, of the
  // sectors the output holds not at all (rather than kept without
  // something the format cannot say).
  std::vector<int> sectorsLeftOut{};
};

// The problems a list stands for, those past the cap included.
std::uint64_t problemCount(const std::vector<Problem>& problems);

// "file", "cylinder 3 head 1" or "cylinder 3 head 1 sector 5 (2nd on the track)".
std::string placeText(const ProblemPlace& place);
// placeText, ": " and what; a problem of the whole file is just what.
std::string problemText(const Problem& problem);
// "1st", "2nd", "11th".
std::string ordinal(int n);
