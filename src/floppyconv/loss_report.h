// The words for what a disk loses in its image: one line per track for -v,
// and the counts for the summary.
#pragma once

#include <string>

#include "disk/flat_layout.h"

// "cylinder 3 head 1: sector 5 missing, filled; ..." or empty when the
// track lost nothing.
std::string lossLine(const TrackLayout& track, const FlatGeometry& geometry);

// Of the image's places, those that did not get a sound sector of their
// own, and the sectors the image leaves out; and on how many tracks.
struct LossCount {
  std::size_t sectors = 0;
  std::size_t tracks = 0;
};
LossCount countLosses(const FlatLayout& layout);

// "lost 3 of 2880 sectors on 2 tracks", or "faithful".
std::string lossSummary(const FlatLayout& layout);
