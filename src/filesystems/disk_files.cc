/*
 * Lists a disk's files whatever its file system, and tells whether the sectors under them can be
 * relied on. listFiles tries TR-DOS, FAT and CP/M in turn and gives the first listing that it
 * gets. Soundness is a separate step: a function made from the disk as stored, or from its flat
 * layout, is passed to fileWhole or unsoundSectors, which apply it to a file's places. The last
 * functions put places and counts into words for messages.
 */
#include "filesystems/disk_files.h"

#include <algorithm>

#include "filesystems/cpm.h"
#include "filesystems/fat.h"
#include "filesystems/fat_files.h"
#include "filesystems/trdos.h"

namespace {

// Null for a place outside the disk, so that callers can ask about places taken from a damaged
// catalogue without first checking them.
const Track* trackOf(const Disk& disk, const SectorPlace& place) {
  if (place.cylinder < 0 || place.cylinder >= disk.cylinders || place.head < 0 || place.head >= disk.heads)
    return nullptr;
  return &trackAt(disk, place.cylinder, place.head);
}

// TR-DOS's files, as its catalogue lists them.
FileListing trdosListing(const TrdosDisk& trdos, int diskHeads) {
  FileListing listing;
  listing.system = "TR-DOS";
  int sides = trdosSides(trdos.diskType, diskHeads);
  for (const TrdosFile& entry : trdos.files) {
    DiskFile file;
    file.name = trdosFileName(entry);
    file.size = entry.length;
    file.deleted = entry.deleted;
    // Counts sectors from the start of the disk, 16 to a track, so track 2 sector 3 is 35. The
    // file is then followed as one unbroken run, and trdosPlace turns each number into a cylinder,
    // head and sector.
    int first = entry.firstTrack * kTrdosTrackSectors + entry.firstSector;
    for (int i = 0; i < entry.sectors; ++i) {
      TrdosPlace place = trdosPlace(first + i, sides);
      file.sectors.push_back({place.cylinder, place.head, place.number});
    }
    // The places are still listed, though a first sector of 16 or more would have run on into the
    // next track unnoticed; the damage text keeps fileWhole from passing such a file.
    if (entry.firstSector >= kTrdosTrackSectors) file.damage = "its first sector, " + std::to_string(entry.firstSector) + ", is past a track's 16";
    switch (entry.type) {
      case 'B': file.type = "BASIC"; break;
      case 'C': file.type = "code"; break;
      case 'D': file.type = "data"; break;
      case '#': file.type = "stream"; break;
      default: break;
    }
    listing.files.push_back(std::move(file));
  }
  return listing;
}

// "sector 5", "sectors 5, 6", "sectors 1 to 14, 16": a track's numbers in
// the file's order, a run of three or more said by its ends.
std::string numbersText(const std::vector<int>& numbers) {
  std::string text = numbers.size() == 1 ? "sector " : "sectors ";
  for (std::size_t i = 0; i < numbers.size();) {
    // Finds the end of the run that starts at i. A run of two is written number by number, so 5, 6
    // doesn't become "5 to 6".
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

}  // namespace

// The function returned keeps a reference to the layout, which must therefore outlive it. Without
// a geometry there is no flat image, and no sector is sound.
SoundSector soundInFlatImage(const FlatLayout& layout) {
  return [&layout](const SectorPlace& place) {
    if (!layout.geometry || place.cylinder < 0 || place.head < 0 || place.head >= layout.geometry->heads)
      return false;
    // The layout's tracks stand cylinder by cylinder, head by head.
    auto at = static_cast<std::size_t>(place.cylinder) * static_cast<std::size_t>(layout.geometry->heads) +
              static_cast<std::size_t>(place.head);
    if (at >= layout.tracks.size()) return false;
    const TrackLayout& track = layout.tracks[at];
    // The track's own first number makes the index: with a first sector of 0xC1, number 0xC5 is
    // index 4.
    int index = place.number - track.firstSector;
    if (index < 0 || index >= static_cast<int>(track.places.size())) return false;
    const Sector* sector = track.places[static_cast<std::size_t>(index)];
    // A sector of another size is unsound even when read without error, because the flat image
    // gives each sector the geometry's one size.
    return sector != nullptr && !sector->crcError && static_cast<int>(sector->size) == layout.geometry->sectorSize;
  };
}

// Keeps a reference to the disk, which must outlive the function. If a number occurs twice on a
// track, one good copy is enough.
SoundSector soundAsStored(const Disk& disk) {
  return [&disk](const SectorPlace& place) {
    const Track* track = trackOf(disk, place);
    if (track == nullptr) return false;
    return std::any_of(track->sectors.begin(), track->sectors.end(), [&](const Sector& sector) {
      return sector.hasId && sector.number == place.number && sector.hasData() && !sector.crcError;
    });
  };
}

// Both conditions are needed, as the damage text covers faults in the catalogue that no sector
// shows. A file without sectors or damage is whole.
bool fileWhole(const DiskFile& file, const SoundSector& sound) {
  return file.damage.empty() && std::all_of(file.sectors.begin(), file.sectors.end(), sound);
}

// Keeps the file's order and ignores its damage text, so an empty result alone doesn't mean that
// the file is whole.
std::vector<SectorPlace> unsoundSectors(const DiskFile& file, const SoundSector& sound) {
  std::vector<SectorPlace> places;
  for (const SectorPlace& place : file.sectors)
    if (!sound(place)) places.push_back(place);
  return places;
}

std::optional<FileListing> listFiles(const Disk& disk, const ByteSource& input) {
  // Each reader gives nothing for a disk that it doesn't recognise, which passes the disk on to
  // the next.
  if (std::optional<TrdosDisk> trdos = readTrdos(disk, input)) return trdosListing(*trdos, disk.heads);
  if (std::optional<FatVolume> fat = readFat(disk, input)) return fatListing(disk, *fat, input);
  // Last: CP/M has no signature, only the sector numbers of its formats.
  if (std::optional<FileListing> cpm = listCpmFiles(disk, input)) return cpm;
  return std::nullopt;
}

// "cylinder 3 head 1 sectors 5, 6; cylinder 4 head 0 sector 1": track by
// track in the file's order, the first few tracks only.
std::string sectorPlacesText(const std::vector<SectorPlace>& places) {
  constexpr std::size_t kTracksShown = 3;
  std::string text;
  std::size_t i = 0;
  for (std::size_t tracks = 0; i < places.size() && tracks < kTracksShown; ++tracks) {
    std::vector<int> numbers;
    std::size_t end = i;
    // Only neighbours in the list are joined, so a file that returns to an earlier track names it
    // again, and that counts towards the three shown.
    for (; end < places.size() && places[end].cylinder == places[i].cylinder && places[end].head == places[i].head;
         ++end)
      numbers.push_back(places[end].number);
    if (tracks > 0) text += "; ";
    text += "cylinder " + std::to_string(places[i].cylinder) + " head " + std::to_string(places[i].head) + " " +
            numbersText(numbers);
    i = end;
  }
  // What is left is counted in sectors, not tracks: 40 places at 9 a track show 27 and end in ";
  // and 13 more".
  if (i < places.size()) text += "; and " + std::to_string(places.size() - i) + " more";
  return text;
}

// "2 of its 3 sectors unsound", "all 3 of its sectors unsound", "its one
// sector unsound".
std::string unsoundCountText(std::size_t unsound, std::size_t sectors) {
  if (unsound < sectors) return std::to_string(unsound) + " of its " + std::to_string(sectors) + " sectors unsound";
  return sectors == 1 ? "its one sector unsound" : "all " + std::to_string(sectors) + " of its sectors unsound";
}
