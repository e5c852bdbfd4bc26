/*
 * Writes a disk's sector states as text: a heading with legend and file system line, one row per
 * track, and a line of counts. diskMap builds each piece as a string and hands it to out, so the
 * rows go out one at a time. Letters come from two tables indexed by state, while colours go
 * through a Painter that remembers what is in force. Wording and legend depend on whether the
 * output is a flat image or a format with a writer of its own.
 */
#include "floppyinfo/disk_map.h"
#include "sys/counted.h"
#include "sys/safe_text.h"

#include <vector>

namespace {

// Both tables are indexed by the value of SectorState, so their order must follow the enum; a new
// state needs a letter in each and a colour in colourOf.
constexpr char kLetters[kSectorStates + 1] = ".c-dsrwxlu";
constexpr char kCapitals[kSectorStates + 1] = "oC=DSRWXLU";

// The SGR parameters of each state's colour.
const char* colourOf(SectorState state) {
  switch (state) {
    case SectorState::sound: return "32";
    case SectorState::crcError: return "1;31";
    case SectorState::noData: return "35";
    case SectorState::deleted: return "36";
    case SectorState::otherSize: return "33";
    case SectorState::repeat: return "34";
    case SectorState::weak: return "93";
    case SectorState::outside: return "90";
    case SectorState::lost: return "91";
    case SectorState::unread: return "97";
  }
  return "0";
}

// A format whose table entry has no writer is treated as the flat image.
bool flat(const SectorStates& states) { return !outputFormat(states.output).writer; }

// What each letter stands for, for this output: the sizes and what lies
// outside said as this output has them.
std::string legendOf(const SectorStates& states, SectorState state) {
  if (state == SectorState::otherSize)
    return states.geometry ? "not " + std::to_string(states.geometry->sectorSize) + " bytes" : "another size";
  if (state == SectorState::outside)
    return flat(states) ? "outside the image (no place of its number, or no ID)"
                        : std::string("left out of the ") + outputFormat(states.output).shownName;
  return stateLegend(state);
}

// Writes an escape only when the parameters change, so a run of equal cells costs one. One Painter
// serves the whole map, so each stretch of text must close with end() before plain words follow.
struct Painter {
  MapColours colours;
  std::string current;  // the SGR parameters in force; empty: none

  void paint(std::string& text, const std::string& wanted) {
    if (colours == MapColours::none || wanted == current) return;
    // The leading 0 resets everything first; without it the underline of "33;4" would carry over
    // into a following "32".
    text += "\x1b[0" + (wanted.empty() ? std::string() : ";" + wanted) + "m";
    current = wanted;
  }
  std::string codeOf(const SectorCell& cell) const {
    return std::string(colourOf(cell.state)) + (cell.inBrokenFile ? ";4" : "");
  }
  // Adds the bare reset, or nothing when no parameters are in force.
  void end(std::string& text) { paint(text, ""); }
};

std::string fileSystemLine(const SectorStates& states) {
  if (!states.listing) return "  file system: none found\n";
  const FileListing& listing = *states.listing;
  std::uint64_t files = 0, broken = 0, deleted = 0;
  // whole runs parallel to listing.files, so one index serves both. Deleted files are counted
  // apart and never as not whole.
  for (std::size_t f = 0; f < listing.files.size(); ++f) {
    if (listing.files[f].deleted) {
      ++deleted;
      continue;
    }
    ++files;
    if (!states.whole[f]) ++broken;
  }
  std::string line = "  file system: " + shownText(listing.system) + ", " + counted(files, "file", "files");
  if (deleted > 0) line += " and " + std::to_string(deleted) + " deleted";
  line += ", " + std::to_string(broken) + " not whole";
  if (!listing.stoppedAt.empty()) line += "; the listing stopped: " + shownText(listing.stoppedAt);
  return line + "\n";
}

std::string pad(int value, int width) {
  // A number wider than the field is left as it is; the comparison keeps the unsigned subtraction
  // from wrapping round.
  std::string text = std::to_string(value);
  return std::string(text.size() < static_cast<std::size_t>(width) ? static_cast<std::size_t>(width) - text.size() : 0,
                     ' ') +
         text;
}

}  // namespace

char cellLetter(const SectorCell& cell) {
  auto state = static_cast<std::size_t>(cell.state);
  return cell.inBrokenFile ? kCapitals[state] : kLetters[state];
}

void diskMap(const std::string& fileName, const SectorStates& states, MapColours colours, const TextOut& out) {
  bool flatOutput = flat(states);
  Painter painter{colours, {}};
  std::string text = shownText(fileName) + ": map of the " + states.outputName + "\n";
  // The legend: the sector's own data, what the output made of it, then
  // what it holds nothing of.
  using S = SectorState;
  const std::vector<SectorState> legendLines[] = {
      {S::sound, S::crcError, S::noData, S::deleted}, {S::otherSize, S::repeat, S::weak, S::unread}, {S::outside, S::lost}};
  for (const std::vector<SectorState>& entries : legendLines) {
    std::string line;
    for (SectorState state : entries) {
      // Wrong sizes and lost places are left out of the legend for an output that is not flat.
      if (!flatOutput && (state == S::otherSize || state == S::lost)) continue;
      line += line.empty() ? "  " : "   ";
      painter.paint(line, colourOf(state));
      line += kLetters[static_cast<std::size_t>(state)];
      painter.end(line);
      line += ' ';
      line += legendOf(states, state);
    }
    text += line + "\n";
  }
  text += "  in capitals (o for ., = for -): in a file that is not whole";
  if (colours == MapColours::ansi) text += ", and underlined";
  text += "\n" + fileSystemLine(states);
  text += std::string("cyl h  sectors as stored") + (flatOutput ? ", then the places no sector names" : "") + "\n";
  out(text);
  for (const TrackCells& track : states.tracks) {
    // The cylinder is set right in three columns, so rows stay aligned up to cylinder 999.
    std::string row = pad(track.cylinder, 3) + " " + std::to_string(track.head) + "  ";
    for (const SectorCell& cell : track.cells) {
      painter.paint(row, painter.codeOf(cell));
      row += cellLetter(cell);
    }
    // Closing the colour here keeps the file names beside the row plain.
    painter.end(row);
    // brokenFiles holds indexes into the listing's files, so a track that has any needs
    // states.listing to be present.
    for (std::size_t i = 0; i < track.brokenFiles.size(); ++i)
      row += (i == 0 ? "  " : ", ") +
             shownText(states.listing->files[static_cast<std::size_t>(track.brokenFiles[i])].name);
    out(row + "\n");
  }
  std::uint64_t all = 0;
  // The total covers the counts of all states, places that no sector names included.
  for (std::uint64_t n : states.counts) all += n;
  std::string counts = stateCountsText(states);
  out("  " + counted(all, "cell", "cells") + ":" + (counts.empty() ? "" : " " + counts) + "\n");
}

