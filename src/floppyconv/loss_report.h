// The words for what a disk loses in its image: one line per track for -v,
// and the counts for the summary.
#pragma once

#include <string>
#include <vector>

#include "disk/flat_layout.h"
#include "filesystems/disk_files.h"

// "cylinder 3 head 1: sector 5 missing, filled; ..." or empty when the
// track lost nothing.
std::string lossLine(const TrackLayout& track, const FlatGeometry& geometry);

// "lost 3 of 2880 sectors on 2 tracks" (the image's places that did not
// get a sound sector of their own), what the image leaves out, or
// "faithful".
std::string lossSummary(const FlatLayout& layout);

// What the disk's files are in the output being written: "; 2 of 23 files
// not whole: KSA INS.F, LOADER.B" (a few names, then "and N more"); of a
// lossy output whose files are all whole, "; all 23 files whole"; else
// empty. Deleted entries and entries of no sectors are not counted.
std::string filesNote(const FileListing& listing, const SoundSector& sound, bool lossy);

// For -v: a line for each counted file not whole, "LOADER.B not whole: 1
// of its 3 sectors unsound (cylinder 0 head 1 sector 2)", and where the
// listing stopped.
std::vector<std::string> fileLossLines(const FileListing& listing, const SoundSector& sound);
