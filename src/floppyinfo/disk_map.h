// The disk as a map on a terminal or in a log: one row per track, one
// letter per sector in the order the track stores it, the files that are
// not whole named beside their rows.
#pragma once

#include <string>

#include "floppyinfo/file_report.h"  // TextOut
#include "floppyinfo/sector_states.h"

// Whether a map gets a terminal's colours (ANSI) besides its letters.
enum class MapColours { none, ansi };

// A cell's letter: ". c - d s r w x l u" by state, in capitals ("o" for
// ".", "=" for "-") when the cell lies in a file that is not whole.
char cellLetter(const SectorCell& cell);

// The map of the disk of `fileName`: a line naming the output, the legend,
// the file system's line, one row per track, the counts.
void diskMap(const std::string& fileName, const SectorStates& states, MapColours colours, const TextOut& out);


