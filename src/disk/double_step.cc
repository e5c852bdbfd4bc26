#include "disk/double_step.h"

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
  if (!beyondFirst) return std::nullopt;

  int physical = disk.cylinders;
  std::vector<Track> tracks;
  for (Track& track : disk.tracks) {
    if (track.cylinder % 2 == 1) continue;
    track.cylinder /= 2;
    tracks.push_back(std::move(track));
  }
  disk.tracks = std::move(tracks);
  disk.cylinders = (physical + 1) / 2;
  for (Problem& problem : disk.problems) {
    ProblemPlace& place = problem.place;
    if (!place.cylinder) continue;
    if (*place.cylinder % 2 == 0) {
      *place.cylinder /= 2;
      continue;
    }
    problem.what = "physical " + placeText(place) + ": " + problem.what;
    place = {};
  }
  return physical;
}
