// The words for what a disk loses in its image: one line per track for -v,
// and the counts for the summary.
#pragma once

#include <string>

#include "disk/flat_layout.h"

// "cylinder 3 head 1: sector 5 missing, filled; ..." or empty when the
// track lost nothing.
std::string lossLine(const TrackLayout& track, const FlatGeometry& geometry);

// "lost 3 of 2880 sectors on 2 tracks" (the image's places that did not
// get a sound sector of their own), what the image leaves out, or
// "faithful".
std::string lossSummary(const FlatLayout& layout);

// The sectors the image does not keep as they are: the places without a
// sound sector of their own, and the sectors left out.
std::size_t sectorsLost(const FlatLayout& layout);
