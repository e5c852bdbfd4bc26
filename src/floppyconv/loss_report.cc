/*
 * Turns what a flat layout and a file listing record into the words a user reads, and prints
 * nothing itself. The layout side has two depths: one routine words every loss of a single track
 * through two helpers, the other only counts losses over the whole layout. The file side also has
 * a short note and a detailed form; both pass over the same entries and ask the same question of
 * the caller's soundness test, so they agree on which files are broken.
 */
#include "floppyconv/loss_report.h"

#include <algorithm>
#include <vector>

#include "sys/counted.h"
#include "sys/safe_text.h"

namespace {

// Judges by the copy that ended up in the sector's place. The number must lie within the track's
// range, since it is the index once the first number is taken off: sector 5 of a track numbered
// from 1 is places[4].
std::string repeatedText(const Loss& loss, const TrackLayout& track) {
  const Sector* chosen = track.places[static_cast<std::size_t>(loss.number - track.firstSector)];
  if (chosen == nullptr) return "is repeated, no copy with data of the right size";
  if (chosen->crcError) return "is repeated, no copy sound: the first with data used";
  return "is repeated, the first sound copy used";
}

// The files a summary counts: not deleted, and in sectors or damaged (a
// TR-DOS entry of no sectors is a message in the catalogue, no file).
bool counts(const DiskFile& file) { return !file.deleted && (!file.sectors.empty() || !file.damage.empty()); }

// Words one loss without its track, which lossLine puts in front. Sizes taken from the loss are
// those of the stored sector; the geometry's size is the image's.
std::string lossText(const Loss& loss, const TrackLayout& track, const FlatGeometry& geometry) {
  std::string sector = "sector " + std::to_string(loss.number);
  switch (loss.kind) {
    case LossKind::missing: return sector + " missing, filled";
    case LossKind::noData: return sector + " has no data, filled";
    case LossKind::wrongSize:
      return sector + " is " + std::to_string(loss.size) + " bytes, not " + std::to_string(geometry.sectorSize) +
             ", filled";
    case LossKind::crcError: return sector + " has a CRC error, copied as stored";
    case LossKind::repeated: return sector + " " + repeatedText(loss, track);
    case LossKind::withoutId: return sector + " (" + std::to_string(loss.size) + " bytes) has data without an ID, left out";
    case LossKind::cutOff: return sector + " lies past the image's cylinders, left out";
    // The range includes both ends, hence the minus 1: from 1 with 18 sectors per track it reads
    // "1 to 18".
    case LossKind::outOfRange:
      return sector + " (" + std::to_string(loss.size) + " bytes) is outside " +
             std::to_string(track.firstSector) + " to " +
             std::to_string(track.firstSector + geometry.sectorsPerTrack - 1) + ", left out";
  }
  // Reached only when the kind matches no case; the line then still names the sector.
  return sector;
}

}  // namespace

std::string lossLine(const TrackLayout& track, const FlatGeometry& geometry) {
  if (track.losses.empty()) return "";
  std::string line = "cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head) + ": ";
  // Both tests are needed. Losses list only what went wrong, so 17 missing of 18 means one sector
  // was there, and a sector left out as out of range shows that the track was not empty.
  bool empty = std::all_of(track.losses.begin(), track.losses.end(),
                           [](const Loss& loss) { return loss.kind == LossKind::missing; }) &&
               static_cast<int>(track.losses.size()) == geometry.sectorsPerTrack;
  if (empty) return line + "no sectors, filled";
  for (std::size_t i = 0; i < track.losses.size(); ++i) line += (i ? "; " : "") + lossText(track.losses[i], track, geometry);
  return line;
}

// Needs a layout with a geometry, which is read without a check. An absent one has to be dealt
// with by the caller.
std::string lossSummary(const FlatLayout& layout) {
  std::size_t lost = 0, tracks = 0, leftOut = 0, withoutId = 0, repeated = 0, cutOff = 0;
  for (const TrackLayout& track : layout.tracks) {
    std::size_t lostHere = 0;
    for (const Loss& loss : track.losses) {
      // A repeated number says nothing lost by itself: what its place got does.
      if (loss.kind == LossKind::repeated) ++repeated;
      else if (loss.kind == LossKind::outOfRange) ++leftOut;
      else if (loss.kind == LossKind::withoutId) ++withoutId;
      else ++lostHere;
    }
    // A track with three lost sectors adds 3 to the sectors but 1 to the tracks, as the comparison
    // counts as 0 or 1.
    lost += lostHere;
    tracks += lostHere > 0;
  }
  // Cylinders left out of the geometry: data without an ID, or sectors
  // past the cylinders the image was cut to.
  for (const TrackLayout& track : layout.tracksLeftOut)
    for (const Loss& loss : track.losses) ++(loss.kind == LossKind::cutOff ? cutOff : withoutId);
  std::vector<std::string> parts;
  // Places in the image, not sectors found on the disk: 160 tracks of 18 make 2880.
  std::size_t places = layout.tracks.size() * static_cast<std::size_t>(layout.geometry->sectorsPerTrack);
  if (lost > 0)
    parts.push_back("lost " + std::to_string(lost) + " of " + counted(places, "sector", "sectors") + " on " +
                    counted(tracks, "track", "tracks"));
  if (leftOut > 0)
    parts.push_back(counted(leftOut, "sector", "sectors") + " outside the numbers of the image's tracks, left out");
  if (withoutId > 0)
    parts.push_back(counted(withoutId, "sector", "sectors") + " of data without an ID, left out");
  if (cutOff > 0)
    parts.push_back(counted(cutOff, "sector", "sectors") + " past the image's " +
                    counted(static_cast<std::size_t>(layout.geometry->cylinders), "cylinder", "cylinders") +
                    ", left out");
  // Left out once any place is lost, because the promise of a sound copy might then be untrue for
  // one of the repeats.
  if (repeated > 0 && lost == 0)
    parts.push_back(counted(repeated, "sector number", "sector numbers") + " repeated, the first sound copy used");
  if (parts.empty()) return "faithful";
  std::string text = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) text += "; " + parts[i];
  return text;
}

// Starts with "; " because the caller appends it to a summary. With six broken files of 23 it
// names four and ends in "and 2 more".
std::string filesNote(const FileListing& listing, const SoundSector& sound, bool lossy) {
  constexpr std::size_t kNamesShown = 4;
  std::size_t files = 0;
  std::vector<std::string> broken;
  for (const DiskFile& file : listing.files) {
    if (!counts(file)) continue;
    ++files;
    if (!fileWhole(file, sound)) broken.push_back(shownText(file.name));
  }
  // Without this, a disk with no counted files would be reported as "all 0 files whole".
  if (files == 0) return "";
  // Of a listing that stopped, only the files before it are known.
  std::string listed = listing.stoppedAt.empty() ? "" : " listed";
  // Whole files are worth a word only when the output lost something else; otherwise the summary
  // stays short.
  if (broken.empty()) {
    if (!lossy) return "";
    return (files == 1 ? "; the one file" : "; all " + std::to_string(files) + " files") + listed + " whole";
  }
  std::string line = "; " + std::to_string(broken.size()) + " of " + counted(files, "file", "files") + listed +
                     " not whole: ";
  for (std::size_t i = 0; i < broken.size() && i < kNamesShown; ++i) line += (i > 0 ? ", " : "") + broken[i];
  if (broken.size() > kNamesShown) line += " and " + std::to_string(broken.size() - kNamesShown) + " more";
  return line;
}

std::vector<std::string> fileLossLines(const FileListing& listing, const SoundSector& sound) {
  std::vector<std::string> lines;
  for (const DiskFile& file : listing.files) {
    if (!counts(file) || fileWhole(file, sound)) continue;
    std::string line = shownText(file.name) + " not whole: ";
    // Damage replaces the sector count: its text is the whole explanation, and the file's sectors
    // are not looked at.
    if (!file.damage.empty()) {
      lines.push_back(line + file.damage);
      continue;
    }
    std::vector<SectorPlace> unsound = unsoundSectors(file, sound);
    lines.push_back(line + unsoundCountText(unsound.size(), file.sectors.size()) + " (" + sectorPlacesText(unsound) + ")");
  }
  // Added even when no file is broken, so a result that is not empty does not by itself mean a
  // file was lost.
  if (!listing.stoppedAt.empty()) lines.push_back("the listing of its files stopped: " + listing.stoppedAt);
  return lines;
}
