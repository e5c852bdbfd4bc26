/*
 * Works out how each sector of a disk fares in a chosen output, for drawing and for the exit
 * status. statesFor picks the way: a format with a writer of its own is judged by the losses that
 * writer reports, the others by a flat layout. Both ways make one row of cells per track of the
 * disk, then tie the listed files to the cells, then count the states. That order matters, since
 * the files are matched to finished cells, and the summary functions at the end read nothing but
 * the counts.
 */
#include "floppyinfo/sector_states.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "formats/trdos_layout.h"

namespace {

// What the sector's own data are, whatever the output does with it.
SectorState ownState(const Sector& sector) {
  // The first match wins, so the order ranks the troubles: a sector with both a CRC error and a
  // deleted mark shows as a CRC error.
  if (sector.unread) return SectorState::unread;
  if (!sector.hasData()) return SectorState::noData;
  if (sector.crcError) return SectorState::crcError;
  if (sector.uncertain) return SectorState::weak;
  if (sector.deletedData) return SectorState::deleted;
  return SectorState::sound;
}

// A sector without an ID gets number -1, so that no file lies in it.
SectorCell cellOf(const Sector& sector, std::size_t index, SectorState state) {
  // The index is the sector's position within its track. The empty file list and the false flag
  // are placeholders that markFiles fills in later.
  return {state, static_cast<int>(index), sector.hasId ? sector.number : -1, static_cast<int>(sector.size), {}, false};
}

// The files that lie in each sector place, and which of them are whole.
void markFiles(SectorStates& states, const SoundSector& sound) {
  // Without a listing, whole and the files of each cell stay empty.
  if (!states.listing) return;
  const std::vector<DiskFile>& files = states.listing->files;
  // Turns the listing round, from the sectors of each file to the files at each cylinder, head and
  // number, so each cell needs a single lookup.
  std::map<std::tuple<int, int, int>, std::vector<int>> filesAt;
  states.whole.assign(files.size(), false);
  for (std::size_t f = 0; f < files.size(); ++f) {
    states.whole[f] = fileWhole(files[f], sound);
    for (const SectorPlace& place : files[f].sectors) {
      // Looking at the last entry is enough to catch a duplicate because files are visited in
      // rising order: if file 3 names this place twice, 3 is still at the back.
      std::vector<int>& at = filesAt[{place.cylinder, place.head, place.number}];
      // A file that names a sector twice lies in it once.
      if (at.empty() || at.back() != static_cast<int>(f)) at.push_back(static_cast<int>(f));
    }
  }
  for (TrackCells& track : states.tracks) {
    for (SectorCell& cell : track.cells) {
      if (cell.number < 0) continue;  // no ID: no number a file system could name
      // Looks up by the track's own cylinder and head plus the sector's number. Two sectors with
      // one number on a track therefore both get the files, and so does a lost place.
      auto found = filesAt.find({track.cylinder, track.head, cell.number});
      if (found == filesAt.end()) continue;
      cell.files = found->second;
      for (int f : cell.files) {
        const DiskFile& file = files[static_cast<std::size_t>(f)];
        // A deleted file or a whole one is still listed in the cell, but doesn't mark it as part
        // of a broken file.
        if (file.deleted || states.whole[static_cast<std::size_t>(f)]) continue;
        cell.inBrokenFile = true;
        // A broken file usually covers several sectors of a track; the search keeps it in the
        // track's list once, in the order first met.
        if (std::find(track.brokenFiles.begin(), track.brokenFiles.end(), f) == track.brokenFiles.end())
          track.brokenFiles.push_back(f);
      }
    }
  }
}

// Adds to the counts without clearing them, so it must run once per SectorStates, after all cells
// are in place. Lost places are counted too.
void count(SectorStates& states) {
  for (const TrackCells& track : states.tracks)
    for (const SectorCell& cell : track.cells) ++states.counts[static_cast<std::size_t>(cell.state)];
}

std::string flatName(const FlatLayout& layout, bool trd) {
  // Has to return first, as everything below reads the geometry.
  if (!layout.geometry) return "flat image (none: no sector has an ID)";
  const FlatGeometry& g = *layout.geometry;
  // For 80 cylinders, 2 heads, 9 sectors of 512 bytes numbered from 1, the name is "flat image
  // 80x2x9x512"; numbered from 0 it ends in ", numbered from 0". The TR-DOS wording needs sector
  // count, size and first number all to agree.
  bool trdosShape = TrackShape{g.sectorsPerTrack, g.sectorSize, g.firstSector} == kTrdosShape;
  std::string name = trd ? "TRD " : trdosShape ? "TR-DOS image " : "flat image ";
  name += std::to_string(g.cylinders) + "x" + std::to_string(g.heads) + "x" + std::to_string(g.sectorsPerTrack) +
          "x" + std::to_string(g.sectorSize);
  if (g.firstSector != 1) name += ", numbered from " + std::to_string(g.firstSector);
  return name;
}

}  // namespace

// A state added to the enum needs a case here and in stateLegend; a value without one shows as
// "?".
const char* stateName(SectorState state) {
  switch (state) {
    case SectorState::sound: return "sound";
    case SectorState::crcError: return "CRC error";
    case SectorState::noData: return "no data";
    case SectorState::deleted: return "deleted mark";
    case SectorState::otherSize: return "another size";
    case SectorState::repeat: return "repeat";
    case SectorState::weak: return "weak";
    case SectorState::outside: return "outside";
    case SectorState::lost: return "lost";
    case SectorState::unread: return "not read";
  }
  return "?";
}

const char* stateLegend(SectorState state) {
  switch (state) {
    case SectorState::sound: return "sound";
    case SectorState::crcError: return "CRC error";
    case SectorState::noData: return "no data (an ID only)";
    case SectorState::deleted: return "deleted mark";
    case SectorState::otherSize: return "another size than the image's";
    case SectorState::repeat: return "repeat (its number again)";
    case SectorState::weak: return "weak";
    case SectorState::outside: return "outside what the output holds";
    case SectorState::lost: return "lost: a place no sector names";
    case SectorState::unread: return "not read";
  }
  return "";
}

// Compares the disk with its layout track by track. The layout must have been made from this same
// Disk object, because the chosen sectors are recognised by their address.
SectorStates flatStates(const Disk& disk, const FlatLayout& layout, std::optional<FileListing> listing) {
  SectorStates states;
  states.output = OutputFormat::flat;
  states.outputName = flatName(layout, false);
  states.geometry = layout.geometry;
  states.listing = std::move(listing);
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    const Track& track = disk.tracks[t];
    TrackCells cells{track.cylinder, track.head, {}, {}};
    // The image's tracks are the disk's first ones, in the same order; a
    // trailing cylinder left out has none.
    const TrackLayout* placed = layout.geometry && t < layout.tracks.size() ? &layout.tracks[t] : nullptr;
    // Pairing by index counts only if cylinder and head agree as well; otherwise all of the
    // track's sectors are shown as outside.
    if (placed != nullptr && (placed->cylinder != track.cylinder || placed->head != track.head)) placed = nullptr;
    if (placed == nullptr) {
      for (std::size_t i = 0; i < track.sectors.size(); ++i)
        cells.cells.push_back(cellOf(track.sectors[i], i, SectorState::outside));
    } else {
      const FlatGeometry& geometry = *layout.geometry;
      auto places = static_cast<int>(placed->places.size());
      // Of a number none of whose copies was placed, the first copy speaks
      // for it, the others are repeats.
      std::vector<bool> spoken(placed->places.size(), false), named(placed->places.size(), false);
      for (std::size_t i = 0; i < track.sectors.size(); ++i) {
        const Sector& sector = track.sectors[i];
        // Turns the number into an index: with first sector 1 and 9 places, number 9 gives 8, the
        // last place, while 0 gives -1 and 10 gives 9, both outside.
        int place = sector.number - placed->firstSector;
        bool inRange = sector.hasId && place >= 0 && place < places;
        // Set before the size is tested, so a place whose only sector has the wrong size shows as
        // another size and not also as lost.
        if (inRange) named[static_cast<std::size_t>(place)] = true;
        SectorState state;
        if (!inRange) state = SectorState::outside;
        else if (static_cast<int>(sector.size) != geometry.sectorSize) state = SectorState::otherSize;
        else {
          // When the layout chose a copy, only that one gets its own state, wherever it stands: of
          // two sectors numbered 3 with the second chosen, the first is the repeat. The spoken
          // flags decide only when this is null.
          const Sector* chosen = placed->places[static_cast<std::size_t>(place)];
          bool speaks = chosen != nullptr ? chosen == &sector : !spoken[static_cast<std::size_t>(place)];
          spoken[static_cast<std::size_t>(place)] = true;
          state = speaks ? ownState(sector) : SectorState::repeat;
        }
        cells.cells.push_back(cellOf(sector, i, state));
      }
      // Adds a cell for each place no sector named, behind the real ones and with index -1. With
      // places 1 to 9 and sectors 1 to 8 on the track, number 9 is lost. Having a number, it can
      // still be matched to the files that need it.
      for (int place = 0; place < places; ++place)
        if (!named[static_cast<std::size_t>(place)])
          cells.cells.push_back({SectorState::lost, -1, placed->firstSector + place, geometry.sectorSize, {}, false});
    }
    states.tracks.push_back(std::move(cells));
  }
  markFiles(states, soundInFlatImage(layout));
  count(states);
  return states;
}

SectorStates storedStates(const Disk& disk, OutputFormat output, const std::vector<Problem>& losses,
                          std::optional<FileListing> listing) {
  SectorStates states;
  states.output = output;
  states.outputName = outputFormat(output).shownName;
  states.listing = std::move(listing);
  // The sectors the output leaves out, by track and index.
  std::vector<std::vector<bool>> left(disk.tracks.size());
  // Shaped like the disk's tracks, all false, so that an index can be checked against its track's
  // size below.
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) left[t].assign(disk.tracks[t].sectors.size(), false);
  for (const Problem& loss : losses) {
    const ProblemPlace& at = loss.place;
    if (!at.cylinder || !at.head) continue;  // the file's: no one track
    // Places off the disk are dropped before they are used as an index.
    if (*at.cylinder < 0 || *at.cylinder >= disk.cylinders || *at.head < 0 || *at.head >= disk.heads) continue;
    // Counts cylinder by cylinder with the heads inside: cylinder 3, head 1 of a two-headed disk
    // is track 7. This relies on disk.tracks holding every track in that order.
    std::vector<bool>& ofTrack = left[static_cast<std::size_t>(*at.cylinder * disk.heads + *at.head)];
    // Only what the output drops; the rest is kept, with something it
    // cannot say.
    for (int index : loss.sectorsLeftOut)
      if (index >= 0 && static_cast<std::size_t>(index) < ofTrack.size()) ofTrack[static_cast<std::size_t>(index)] = true;
  }
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    const Track& track = disk.tracks[t];
    TrackCells cells{track.cylinder, track.head, {}, {}};
    // Made anew for each track, as a number is a repeat only within its own track.
    std::array<bool, 256> seen{};
    for (std::size_t i = 0; i < track.sectors.size(); ++i) {
      const Sector& sector = track.sectors[i];
      // Read before the flag is set, so the first copy is not its own repeat. A copy the output
      // leaves out still sets the flag, and the next one then shows as a repeat.
      bool again = sector.hasId && seen[sector.number];
      if (sector.hasId) seen[sector.number] = true;
      SectorState state = left[t][i] ? SectorState::outside : again ? SectorState::repeat : ownState(sector);
      cells.cells.push_back(cellOf(sector, i, state));
    }
    states.tracks.push_back(std::move(cells));
  }
  // Which files are whole is judged on the disk as stored; the losses of the output play no part
  // in it.
  markFiles(states, soundAsStored(disk));
  count(states);
  return states;
}

SectorStates statesFor(const Disk& disk, const ByteSource& input, OutputFormat output, bool trdos,
                       std::optional<FileListing> listing) {
  const OutputFormatEntry& entry = outputFormat(output);
  // The writer itself says what it would lose, so no layout is needed.
  if (entry.writer) return storedStates(disk, output, entry.writer->losses(disk, input), std::move(listing));
  bool trd = output != OutputFormat::flat;  // a TRD, or an SCL's files as a TRD holds them
  // A TRD output takes the TR-DOS shape whatever the disk holds; a flat one only if the disk was
  // found to be TR-DOS.
  FlatLayout layout = layOutFlat(disk, trd || trdos ? std::optional(kTrdosShape) : std::nullopt);
  SectorStates states = flatStates(disk, layout, std::move(listing));
  // flatStates labels its result as a flat image, so the output and name are replaced here. An SCL
  // is shown as TRD.
  if (trd) {
    states.output = OutputFormat::trd;
    states.outputName = flatName(layout, true);
  }
  return states;
}

bool allSound(const SectorStates& states) {
  // Lost places count against the result like bad sectors. A disk without any cells passes.
  for (std::size_t state = 0; state < kSectorStates; ++state)
    if (state != static_cast<std::size_t>(SectorState::sound) && states.counts[state] > 0) return false;
  return true;
}

std::string stateCountsText(const SectorStates& states) {
  std::string text;
  for (std::size_t s = 0; s < kSectorStates; ++s) {
    // States that don't occur are left out, so the text reads like "720 sound", and is empty if
    // nothing was counted. The rest follow in the order of the enum's values.
    if (states.counts[s] == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(states.counts[s]) + " " + stateName(static_cast<SectorState>(s));
  }
  return text;
}
