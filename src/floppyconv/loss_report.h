// The words for what a track loses in the image, one line per track.
#pragma once

#include <string>

#include "disk/flat_layout.h"

// "cylinder 3 head 1: sector 5 missing, filled; ..." or empty when the
// track lost nothing.
std::string lossLine(const TrackLayout& track, const FlatGeometry& geometry);
