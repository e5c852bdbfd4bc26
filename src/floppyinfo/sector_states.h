// What one output makes of each sector of a disk, for the map and the
// picture: a cell per sector in the order its track stores it, then a cell
// per place of a flat image that no sector of the track names, and the
// files of the disk's file system that lie in each.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/flat_layout.h"
#include "disk/problem.h"
#include "filesystems/disk_files.h"
#include "formats/output_formats.h"
#include "sys/byte_source.h"

// One state a cell, the first that holds in this order: what the output
// does with the sector (outside, otherSize, repeat), then what its data
// are (unread, noData, crcError, weak, deleted), else sound.
enum class SectorState : std::uint8_t {
  sound,
  crcError,
  noData,     // an ID without data
  deleted,    // a deleted data mark
  otherSize,  // not the flat image's size: not placed
  repeat,     // its number occurs again on the track, and another copy is the one used
  weak,       // Sector::uncertain: its bytes may read differently each time
  outside,    // the output holds nothing of it: no place of its number, no ID, or left out
  lost,       // a place of the flat image that no sector of the track names: filled
  unread,     // Sector::unread: there, its bytes never read
};
inline constexpr std::size_t kSectorStates = static_cast<std::size_t>(SectorState::unread) + 1;

// "sound", "CRC error", "no data", ...
const char* stateName(SectorState state);
// What a legend says of the state: "no data (an ID only)", ...
const char* stateLegend(SectorState state);

struct SectorCell {
  SectorState state = SectorState::sound;
  int index = -1;   // in the track as stored; -1 for a lost place
  int number = 0;   // R: the sector's, or the lost place's; -1 for a sector without an ID
  int size = 0;     // the sector's; a lost place's is the image's
  std::vector<int> files;     // in the listing: the files that lie in it, in the listing's order
  bool inBrokenFile = false;  // one of them is not deleted and not whole in the output
};

struct TrackCells {
  int cylinder = 0, head = 0;
  std::vector<SectorCell> cells;
  std::vector<int> brokenFiles;  // the files not whole that lie here, in the order met along the track
};

struct SectorStates {
  OutputFormat output = OutputFormat::flat;
  // "TR-DOS image 80x2x16x256", "EDSK image": the output as a person names it.
  std::string outputName;
  std::optional<FlatGeometry> geometry;  // a flat output's; none for one that keeps tracks as stored
  std::vector<TrackCells> tracks;        // every track of the disk, in its order
  std::optional<FileListing> listing;
  std::vector<bool> whole;  // of each file of the listing: whole in the output
  std::array<std::uint64_t, kSectorStates> counts{};  // cells of each state
};

// For a flat image (a TRD among them) laid out as `layout` from `disk`.
SectorStates flatStates(const Disk& disk, const FlatLayout& layout, std::optional<FileListing> listing);
// For an output that keeps tracks as stored; `losses` are its writer's:
// the sectors a loss leaves out (sectorsLeftOut) are outside the output
// (the others keep the sector, with something the output cannot say of
// it, which its own state shows).
SectorStates storedStates(const Disk& disk, OutputFormat output, const std::vector<Problem>& losses,
                          std::optional<FileListing> listing);
// For `output` as floppyconv would write it: a flat image in TR-DOS's shape
// on a TR-DOS disk (`trdos`), a TRD always in it. SCL is no output for a
// map: it keeps files, not sectors. Throws TransferError.
SectorStates statesFor(const Disk& disk, const ByteSource& input, OutputFormat output, bool trdos,
                       std::optional<FileListing> listing);

// Whether every cell is sound.
bool allSound(const SectorStates& states);
// "1487 sound, 1 CRC error, 69 outside": the cells of each state met, in
// the states' order; empty when there are none.
std::string stateCountsText(const SectorStates& states);
