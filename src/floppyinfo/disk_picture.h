// The disk as a picture (SVG): each side a disk of concentric rings,
// cylinder 0 outside, each sector an arc of its track's ring in the order
// the track stores it (equal arcs on a track), coloured by its state, with
// a title that names it; above, the file and what was found; below, the
// legend. One self-contained file, no scripts.
#pragma once

#include <cstddef>
#include <string>

#include "disk/disk.h"
#include "floppyinfo/file_report.h"  // TextOut
#include "floppyinfo/sector_states.h"

struct PicturePoint {
  double x = 0, y = 0;
};

// Where things lie in the picture of a disk of so many cylinders and heads.
struct PictureLayout {
  double width = 0, height = 0;
  double outerRadius = 0, hubRadius = 0;
  double ringWidth = 0;        // of one cylinder
  PicturePoint centres[2];     // of each side's disk
  double legendTop = 0;
  int cylinders = 0, heads = 0;
};
PictureLayout pictureLayout(int cylinders, int heads);

// The ring of a cylinder: from `inner` to `outer`, in user units.
struct Ring {
  double inner = 0, outer = 0;
};
Ring ringOf(const PictureLayout& layout, int cylinder);

// The centre of cell `cell` of a track of `cells` cells: halfway across
// its ring, halfway along its arc. Arcs start at the top and go clockwise.
PicturePoint cellCentre(const PictureLayout& layout, int cylinder, int head, std::size_t cell, std::size_t cells);

// The fill of a state's arcs, "#rrggbb"; and of the mark along the inner
// edge of an arc that lies in a file not whole.
const char* stateColour(SectorState state);
inline constexpr const char* kBrokenFileColour = "#000000";

// What the picture's heading says of the file beside the states.
struct PictureHeading {
  std::string fileName;
  std::string format;  // "FDI", "TD0", ...
};

// The SVG, piece by piece (a track at a time).
void diskPicture(const PictureHeading& heading, const Disk& disk, const SectorStates& states, const TextOut& out);

// Text for XML: shownText's, with & < > " ' as references.
std::string xmlText(const std::string& bytes);
