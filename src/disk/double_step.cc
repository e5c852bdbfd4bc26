/*
 * Turns a double-stepped disk into the one its IDs name, in place. The first pass only looks, so a
 * refusal leaves the disk untouched; then tracks are moved and problems renumbered to match.
 */
#include "disk/double_step.h"

#include <algorithm>

std::optional<int> undoDoubleStep(Disk& disk) {
  if (disk.cylinders < 3 || disk.heads < 1) return std::nullopt;
  bool beyondFirst = false;
  for (const Track& track : disk.tracks) {
    if (track.sectors.empty()) continue;
    if (track.cylinder % 2 == 1) return std::nullopt;
    beyondFirst = beyondFirst || track.cylinder >= 2;
    for (const Sector& sector : track.sectors)
      if (sector.hasId && sector.cylinder != track.cylinder / 2) return std::nullopt;
  }
  // With sectors on cylinder 0 alone, 0 / 2 = 0 fits an ordinary disk as well, so nothing is
  // proved.
  if (!beyondFirst) return std::nullopt;

  // The disk ends with the last cylinder its IDs name: the empty tracks
  // an 80-track drive stepped on past it were never the disk's.
  int physical = disk.cylinders, named = 0;
  // A last filled cylinder of 78 gives 78 / 2 + 1 = 40. This must be counted before the loop below
  // moves the tracks away.
  for (const Track& track : disk.tracks)
    if (!track.sectors.empty()) named = std::max(named, track.cylinder / 2 + 1);
  std::vector<Track> tracks;
  for (Track& track : disk.tracks) {
    if (track.cylinder % 2 == 1 || track.cylinder / 2 >= named) continue;
    track.cylinder /= 2;
    tracks.push_back(std::move(track));
  }
  disk.tracks = std::move(tracks);
  disk.cylinders = named;
  for (Problem& problem : disk.problems) {
    ProblemPlace& place = problem.place;
    if (!place.cylinder) continue;
    if (*place.cylinder % 2 == 0 && *place.cylinder / 2 < named) {
      *place.cylinder /= 2;
      continue;
    }
    // The words are built from the old place, so it is cleared only afterwards.
    problem.what = "physical " + placeText(place) + ": " + problem.what;
    place = {};
  }
  return physical;
}
