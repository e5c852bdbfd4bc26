/*
 * Draws a disk as an SVG picture: one round side per head, a ring per cylinder, and each ring
 * divided into the cells of its track. pictureLayout fixes all measures first, and ringOf,
 * cellCentre and diskPicture work from that one layout, so they agree on where a cell lies.
 * diskPicture then sends the document to out in order: heading, the rings track by track, legend
 * and closing tags. The text it takes from names and states passes through xmlText on its way into
 * the markup. The output is well formed only once the last piece has been written.
 */
#include "floppyinfo/disk_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

#include "disk/problem.h"
#include "floppyinfo/disk_map.h"
#include "sys/counted.h"
#include "sys/safe_text.h"

namespace {

// The cylinders share the 240 units between hub and outer edge: 80 of them get rings 3 wide, 40
// get rings 6 wide.
constexpr double kOuterRadius = 300, kHubRadius = 60, kMargin = 20, kGap = 40;
constexpr double kHeadingHeight = 140, kSideLabelHeight = 28, kLegendRow = 22;
constexpr double kBrokenFileMark = 0.3;  // of the ring's width, along its inner edge
// One entry per state and one more for the mark of files that are not whole.
constexpr std::size_t kLegendEntries = kSectorStates + 1;
constexpr std::size_t kNamedBrokenFiles = 8;  // in the heading; the titles name every one

int legendColumns(int heads) { return heads == 2 ? 4 : 2; }

// Two decimals keep the path data short at a hundredth of a unit; snprintf cuts rather than
// overruns the buffer.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Angle 0 is the top and angles grow clockwise, because y grows downwards in SVG. Round the centre
// (320, 468) with radius 300, a quarter turn gives (620, 468).
PicturePoint pointAt(PicturePoint centre, double radius, double angle) {
  return {centre.x + radius * std::sin(angle), centre.y - radius * std::cos(angle)};
}

std::string xy(PicturePoint point) { return number(point.x) + " " + number(point.y); }

// An arc of a ring from angle `from` to `to` (clockwise from the top), as
// path data; the whole ring when it spans all of it.
std::string arcPath(PicturePoint centre, double inner, double outer, double from, double to) {
  std::string r0 = number(outer), r1 = number(inner), path;
  // Appends SVG's A command: both radii, no rotation, the large-arc flag, the sweep flag (1 is
  // clockwise here) and the end point. The arc starts wherever the path stands.
  auto arc = [&](const std::string& radius, bool large, bool clockwise, PicturePoint end) {
    path += 'A';
    path += radius + ' ' + radius + (large ? " 0 1 " : " 0 0 ") + (clockwise ? "1 " : "0 ") + xy(end);
  };
  // An SVG arc that ends where it starts draws nothing, so a full ring, as for a track with one
  // cell, needs its own path. The small tolerance absorbs rounding in the angles.
  if (to - from >= 2 * std::numbers::pi - 1e-9) {
    // Two half circles each way; the hole is the inner one (even-odd fill).
    for (auto [r, radius] : {std::pair{outer, r0}, std::pair{inner, r1}}) {
      path += 'M';
      path += xy(pointAt(centre, r, 0));
      arc(radius, true, true, pointAt(centre, r, std::numbers::pi));
      arc(radius, true, true, pointAt(centre, r, 0));
      path += 'Z';
    }
    return path;
  }
  // Two points on a circle are joined by a short and a long arc; beyond half a turn the long one
  // is meant.
  bool large = to - from > std::numbers::pi;
  path += 'M';
  path += xy(pointAt(centre, outer, from));
  // The outline runs clockwise along the outer edge, straight in to the inner one and back against
  // the clock; Z draws the second straight side.
  arc(r0, large, true, pointAt(centre, outer, to));
  path += 'L';
  path += xy(pointAt(centre, inner, to));
  arc(r1, large, false, pointAt(centre, inner, from));
  path += 'Z';
  return path;
}


std::string fileSystemText(const SectorStates& states) {
  if (!states.listing) return "none found";
  const FileListing& listing = *states.listing;
  std::uint64_t files = 0;
  std::vector<std::string> broken;
  // As whole runs parallel to the listing's files, the index must count deleted files too, even
  // though they are skipped here.
  for (std::size_t f = 0; f < listing.files.size(); ++f) {
    if (listing.files[f].deleted) continue;
    ++files;
    if (!states.whole[f]) broken.push_back(listing.files[f].name);
  }
  std::string text = listing.system + ", " + counted(files, "file", "files") + ", " + std::to_string(broken.size()) +
                     " not whole";
  // With ten broken files, eight are named and " and 2 more" follows. The names are still raw
  // here; diskPicture escapes the finished line.
  for (std::size_t i = 0; i < broken.size() && i < kNamedBrokenFiles; ++i) text += (i == 0 ? ": " : ", ") + broken[i];
  if (broken.size() > kNamedBrokenFiles) text += " and " + std::to_string(broken.size() - kNamedBrokenFiles) + " more";
  if (!listing.stoppedAt.empty()) text += "; the listing stopped: " + listing.stoppedAt;
  return text;
}

// The hover text of a cell: where it is, what it is, what lies in it.
std::string cellTitle(const Track& track, const SectorCell& cell, const SectorStates& states) {
  std::string text = "cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head) + ", ";
  // A negative index marks a place with no sector behind it, so the track's sectors must not be
  // looked up for it.
  if (cell.index < 0) {
    text += "place of sector " + std::to_string(cell.number) + ", " + std::to_string(cell.size) +
            " bytes: lost (no sector of the track has this number: filled)";
  } else {
    // The index counts within this track's sectors, so track has to be the one the cell was made
    // from.
    const Sector& sector = track.sectors[static_cast<std::size_t>(cell.index)];
    text += sector.hasId ? "sector " + std::to_string(sector.number) : std::string("data without an ID");
    // The index starts at 0 and the words at 1: index 0 is the first stored.
    text += " (" + ordinal(cell.index + 1) + " stored)";
    // The ID's own cylinder and head are told only where they differ from the track's real
    // position.
    if (sector.hasId && (sector.cylinder != track.cylinder || sector.head != track.head))
      text += ", its ID c" + std::to_string(sector.cylinder) + " h" + std::to_string(sector.head);
    text += ", " + std::to_string(sector.size) + " bytes: " + stateName(cell.state);
  }
  // The listing is read only when the cell names files, so a disk without a file system passes
  // through here untouched.
  for (std::size_t i = 0; i < cell.files.size(); ++i) {
    auto f = static_cast<std::size_t>(cell.files[i]);
    const DiskFile& file = states.listing->files[f];
    text += (i == 0 ? "; file " : ", ") + file.name +
            (file.deleted ? " (deleted)" : states.whole[f] ? " (whole)" : " (not whole)");
  }
  return text;
}

}  // namespace

// At least one cylinder and one or two heads are laid out whatever comes in; this also keeps the
// division for ringWidth away from zero.
PictureLayout pictureLayout(int cylinders, int heads) {
  PictureLayout layout;
  layout.cylinders = std::max(cylinders, 1);
  layout.heads = std::clamp(heads, 1, 2);
  layout.outerRadius = kOuterRadius;
  layout.hubRadius = kHubRadius;
  layout.ringWidth = (kOuterRadius - kHubRadius) / layout.cylinders;
  // One head gives 40 + 600 = 640, two give 40 + 1200 + 40 = 1280.
  layout.width = std::max(640.0, 2 * kMargin + layout.heads * 2 * kOuterRadius + (layout.heads - 1) * kGap);
  // Both centres are set even for one head, at x 320 and 960 and y 468, so either index is valid.
  for (int head = 0; head < 2; ++head)
    layout.centres[head] = {kMargin + kOuterRadius + head * (2 * kOuterRadius + kGap),
                            kHeadingHeight + kSideLabelHeight + kOuterRadius};
  layout.legendTop = layout.centres[0].y + kOuterRadius + 30;
  // Division rounded up: 11 entries take (11 + 3) / 4 = 3 rows in four columns and (11 + 1) / 2 =
  // 6 in two.
  auto rows = static_cast<double>((kLegendEntries + static_cast<std::size_t>(legendColumns(layout.heads)) - 1) /
                                  static_cast<std::size_t>(legendColumns(layout.heads)));
  layout.height = layout.legendTop + rows * kLegendRow + kMargin;
  return layout;
}

// Cylinder 0 is the outermost ring. With 80 cylinders, number 79 runs from 63 in to 60, just at
// the hub.
Ring ringOf(const PictureLayout& layout, int cylinder) {
  double outer = layout.outerRadius - cylinder * layout.ringWidth;
  return {outer - layout.ringWidth, outer};
}

// The middle of a cell as diskPicture draws it: half a cell past its starting angle and halfway
// across the ring. Cell 0 of 4 lies at an eighth of a turn. cells must not be 0.
PicturePoint cellCentre(const PictureLayout& layout, int cylinder, int head, std::size_t cell, std::size_t cells) {
  Ring ring = ringOf(layout, cylinder);
  double angle = 2 * std::numbers::pi * (static_cast<double>(cell) + 0.5) / static_cast<double>(cells);
  return pointAt(layout.centres[head == 1 ? 1 : 0], (ring.inner + ring.outer) / 2, angle);
}

// Rings and legend both take their colours from here, so they cannot drift apart.
const char* stateColour(SectorState state) {
  switch (state) {
    case SectorState::sound: return "#4caf50";
    case SectorState::crcError: return "#e53935";
    case SectorState::noData: return "#8e24aa";
    case SectorState::deleted: return "#00acc1";
    case SectorState::otherSize: return "#fdd835";
    case SectorState::repeat: return "#1e88e5";
    case SectorState::weak: return "#fb8c00";
    case SectorState::outside: return "#9e9e9e";
    case SectorState::lost: return "#f48fb1";
    case SectorState::unread: return "#795548";
  }
  return "#ffffff";
}

// states.tracks must run in the same order as disk.tracks, since a cell's title is read from the
// disk's track at the same index.
void diskPicture(const PictureHeading& heading, const Disk& disk, const SectorStates& states, const TextOut& out) {
  PictureLayout layout = pictureLayout(disk.cylinders, disk.heads);
  std::string w = number(layout.width), h = number(layout.height);
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
                     "\" viewBox=\"0 0 " + w + " " + h + "\">\n<title>" + xmlText(heading.fileName) +
                     "</title>\n<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"#ffffff\"/>\n"
                     "<g font-family=\"sans-serif\" font-size=\"13\" fill=\"#000000\">\n";
  // Baselines start at 34 and step by 22, so the four lines below the title end at 122, within the
  // 140 kept for the heading. A fifth line would need a larger kHeadingHeight.
  double y = kMargin + 14;
  text += "<text x=\"" + number(kMargin) + "\" y=\"" + number(y) + "\" font-size=\"18\" font-weight=\"bold\">" +
          xmlText(heading.fileName) + "</text>\n";
  std::string cells = stateCountsText(states);
  std::string lines[] = {
      "format: " + heading.format + ", " + counted(static_cast<std::size_t>(disk.cylinders), "cylinder", "cylinders") +
          ", " + counted(static_cast<std::size_t>(disk.heads), "head", "heads"),
      "each sector's state in the " + states.outputName,
      "file system: " + fileSystemText(states),
      "cells: " + (cells.empty() ? std::string("none") : cells)};
  for (const std::string& line : lines) {
    y += 22;
    text += "<text x=\"" + number(kMargin) + "\" y=\"" + number(y) + "\">" + xmlText(line) + "</text>\n";
  }
  for (int head = 0; head < layout.heads; ++head) {
    PicturePoint centre = layout.centres[head];
    text += "<text x=\"" + number(centre.x) + "\" y=\"" + number(centre.y - kOuterRadius - 10) +
            "\" text-anchor=\"middle\" font-size=\"15\">head " + std::to_string(head) + "</text>\n";
  }
  // The white line between cells thins with the rings: 0.3 for rings 3 wide, and never more than
  // 0.4, so that narrow cells are not covered by their borders.
  text += "</g>\n<g stroke=\"#ffffff\" stroke-width=\"" + number(std::min(0.4, layout.ringWidth * 0.1)) + "\">\n";
  out(text);
  for (std::size_t t = 0; t < states.tracks.size() && t < disk.tracks.size(); ++t) {
    const TrackCells& track = states.tracks[t];
    // Tracks beyond the laid-out sides or cylinders are left out; their head would otherwise index
    // past the two centres.
    if (track.head < 0 || track.head >= layout.heads || track.cylinder < 0 || track.cylinder >= layout.cylinders)
      continue;
    PicturePoint centre = layout.centres[track.head];
    Ring ring = ringOf(layout, track.cylinder);
    std::string arcs;
    std::size_t cells = track.cells.size();
    // A track without cells draws nothing, and the divisions by cells below are never reached.
    for (std::size_t c = 0; c < cells; ++c) {
      const SectorCell& cell = track.cells[c];
      double from = 2 * std::numbers::pi * static_cast<double>(c) / static_cast<double>(cells);
      double to = 2 * std::numbers::pi * static_cast<double>(c + 1) / static_cast<double>(cells);
      // A title inside a shape is what SVG viewers show as its hover text.
      std::string title = "<title>" + xmlText(cellTitle(disk.tracks[t], cell, states)) + "</title>";
      // The element is left open here: one branch below closes it around a title, the other closes
      // it as empty.
      std::string arc = "<path fill-rule=\"evenodd\" fill=\"" + std::string(stateColour(cell.state)) + "\" d=\"" +
                        arcPath(centre, ring.inner, ring.outer, from, to) + "\"";
      if (!cell.inBrokenFile) {
        arcs += arc + ">" + title + "</path>\n";
        continue;
      }
      // The group carries one title for both shapes, so hovering over the mark tells the same as
      // hovering over the cell. The mark is drawn second to lie on top; on a ring 3 wide it takes
      // the inner 0.9.
      arcs += "<g>" + title + arc + "/><path fill-rule=\"evenodd\" fill=\"" + kBrokenFileColour + "\" d=\"" +
              arcPath(centre, ring.inner, ring.inner + layout.ringWidth * kBrokenFileMark, from, to) + "\"/></g>\n";
    }
    out(arcs);
  }
  // The legend: a swatch and its words, in rows.
  text = "</g>\n<g font-family=\"sans-serif\" font-size=\"13\" fill=\"#000000\">\n";
  int columns = legendColumns(layout.heads);
  double columnWidth = (layout.width - 2 * kMargin) / columns;
  // Entries fill row by row: in four columns, entry 10 stands in column 2 of row 2, both counted
  // from 0.
  for (std::size_t entry = 0; entry < kLegendEntries; ++entry) {
    double x = kMargin + static_cast<double>(entry % static_cast<std::size_t>(columns)) * columnWidth;
    double top = layout.legendTop + static_cast<double>(entry / static_cast<std::size_t>(columns)) * kLegendRow;
    // The entry after the last state is the mark; its number must not be cast to a SectorState.
    bool mark = entry == kSectorStates;
    std::string colour = mark ? kBrokenFileColour : stateColour(static_cast<SectorState>(entry));
    std::string words = mark ? "inner edge: in a file that is not whole" : stateLegend(static_cast<SectorState>(entry));
    text += "<rect x=\"" + number(x) + "\" y=\"" + number(top) + "\" width=\"14\" height=\"14\" fill=\"" + colour +
            "\"/><text x=\"" + number(x + 20) + "\" y=\"" + number(top + 12) + "\">" + xmlText(words) + "</text>\n";
  }
  out(text + "</g>\n</svg>\n");
}

std::string xmlText(const std::string& bytes) {
  std::string shown = shownText(bytes), text;
  text.reserve(shown.size());
  // One pass over the characters, so the '&' of an entity just written is not escaped again.
  // Quotes are replaced as well, which lets the result stand inside an attribute.
  for (char c : shown) {
    switch (c) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      case '"': text += "&quot;"; break;
      case '\'': text += "&apos;"; break;
      default: text += c;
    }
  }
  return text;
}
