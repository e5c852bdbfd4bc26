#include "floppyconv/loss_report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "sys/counted.h"

namespace {

std::string repeatedText(const Loss& loss, const TrackLayout& track) {
  const Sector* chosen = track.places[static_cast<std::size_t>(loss.number - track.firstSector)];
  if (chosen == nullptr) return "is repeated, no copy with data of the right size";
  if (chosen->crcError) return "is repeated, no copy sound: the first with data used";
  return "is repeated, the first sound copy used";
}

// The files a summary counts: not deleted, and in sectors or damaged (a
// TR-DOS entry of no sectors is a message in the catalogue, no file).
bool counts(const DiskFile& file) { return !file.deleted && (!file.sectors.empty() || !file.damage.empty()); }

// A name as the console shows it: control bytes escaped.
std::string shownName(const std::string& name) {
  std::string text;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      text += c;
      continue;
    }
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    text += escape;
  }
  return text;
}

// "sector 5", "sectors 5, 6", "sectors 1 to 14, 16": a track's numbers in
// the file's order, a run of three or more said by its ends.
std::string numbersText(const std::vector<int>& numbers) {
  std::string text = numbers.size() == 1 ? "sector " : "sectors ";
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t end = i + 1;
    while (end < numbers.size() && numbers[end] == numbers[end - 1] + 1) ++end;
    if (i > 0) text += ", ";
    if (end - i >= 3) {
      text += std::to_string(numbers[i]) + " to " + std::to_string(numbers[end - 1]);
      i = end;
    } else {
      text += std::to_string(numbers[i++]);
    }
  }
  return text;
}

// "cylinder 3 head 1 sectors 5, 6; cylinder 4 head 0 sector 1": track by
// track in the file's order, the first few tracks only.
std::string placesText(const std::vector<SectorPlace>& places) {
  constexpr std::size_t kTracksShown = 3;
  std::string text;
  std::size_t i = 0;
  for (std::size_t tracks = 0; i < places.size() && tracks < kTracksShown; ++tracks) {
    std::vector<int> numbers;
    std::size_t end = i;
    for (; end < places.size() && places[end].cylinder == places[i].cylinder && places[end].head == places[i].head;
         ++end)
      numbers.push_back(places[end].number);
    if (tracks > 0) text += "; ";
    text += "cylinder " + std::to_string(places[i].cylinder) + " head " + std::to_string(places[i].head) + " " +
            numbersText(numbers);
    i = end;
  }
  if (i < places.size()) text += "; and " + std::to_string(places.size() - i) + " more";
  return text;
}

// "2 of its 3 sectors unsound", "all 3 of its sectors unsound", "its one
// sector unsound".
std::string unsoundCount(std::size_t unsound, std::size_t sectors) {
  if (unsound < sectors) return std::to_string(unsound) + " of its " + std::to_string(sectors) + " sectors unsound";
  return sectors == 1 ? "its one sector unsound" : "all " + std::to_string(sectors) + " of its sectors unsound";
}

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
    case LossKind::outOfRange:
      return sector + " (" + std::to_string(loss.size) + " bytes) is outside " +
             std::to_string(track.firstSector) + " to " +
             std::to_string(track.firstSector + geometry.sectorsPerTrack - 1) + ", left out";
  }
  return sector;
}

}  // namespace

std::string lossLine(const TrackLayout& track, const FlatGeometry& geometry) {
  if (track.losses.empty()) return "";
  std::string line = "cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head) + ": ";
  bool empty = std::all_of(track.losses.begin(), track.losses.end(),
                           [](const Loss& loss) { return loss.kind == LossKind::missing; }) &&
               static_cast<int>(track.losses.size()) == geometry.sectorsPerTrack;
  if (empty) return line + "no sectors, filled";
  for (std::size_t i = 0; i < track.losses.size(); ++i) line += (i ? "; " : "") + lossText(track.losses[i], track, geometry);
  return line;
}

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
    lost += lostHere;
    tracks += lostHere > 0;
  }
  // Cylinders left out of the geometry: data without an ID, or sectors
  // past the cylinders the image was cut to.
  for (const TrackLayout& track : layout.tracksLeftOut)
    for (const Loss& loss : track.losses) ++(loss.kind == LossKind::cutOff ? cutOff : withoutId);
  std::vector<std::string> parts;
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
  if (repeated > 0 && lost == 0)
    parts.push_back(counted(repeated, "sector number", "sector numbers") + " repeated, the first sound copy used");
  if (parts.empty()) return "faithful";
  std::string text = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) text += "; " + parts[i];
  return text;
}

std::size_t sectorsLost(const FlatLayout& layout) {
  std::size_t lost = 0;
  for (const TrackLayout& track : layout.tracks)
    for (const Loss& loss : track.losses) lost += loss.kind != LossKind::repeated;
  return lost;
}

std::string filesNote(const FileListing& listing, const SoundSector& sound, bool lossy) {
  constexpr std::size_t kNamesShown = 4;
  std::size_t files = 0;
  std::vector<std::string> broken;
  for (const DiskFile& file : listing.files) {
    if (!counts(file)) continue;
    ++files;
    if (!fileWhole(file, sound)) broken.push_back(shownName(file.name));
  }
  if (files == 0) return "";
  // Of a listing that stopped, only the files before it are known.
  std::string listed = listing.stoppedAt.empty() ? "" : " listed";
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
    std::string line = shownName(file.name) + " not whole: ";
    if (!file.damage.empty()) {
      lines.push_back(line + file.damage);
      continue;
    }
    std::vector<SectorPlace> unsound = unsoundSectors(file, sound);
    lines.push_back(line + unsoundCount(unsound.size(), file.sectors.size()) + " (" + placesText(unsound) + ")");
  }
  if (!listing.stoppedAt.empty()) lines.push_back("the listing of its files stopped: " + listing.stoppedAt);
  return lines;
}
