#include "filesystems/disk_files.h"

#include <algorithm>

#include "filesystems/trdos.h"

namespace {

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
    int first = entry.firstTrack * kTrdosTrackSectors + entry.firstSector;
    for (int i = 0; i < entry.sectors; ++i) {
      TrdosPlace place = trdosPlace(first + i, sides);
      file.sectors.push_back({place.cylinder, place.head, place.number});
    }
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

}  // namespace

SoundSector soundInFlatImage(const FlatLayout& layout) {
  return [&layout](const SectorPlace& place) {
    if (!layout.geometry) return false;
    for (const TrackLayout& track : layout.tracks) {
      if (track.cylinder != place.cylinder || track.head != place.head) continue;
      int index = place.number - track.firstSector;
      if (index < 0 || index >= static_cast<int>(track.places.size())) return false;
      const Sector* sector = track.places[static_cast<std::size_t>(index)];
      return sector != nullptr && !sector->crcError && static_cast<int>(sector->size) == layout.geometry->sectorSize;
    }
    return false;
  };
}

SoundSector soundAsStored(const Disk& disk) {
  return [&disk](const SectorPlace& place) {
    const Track* track = trackOf(disk, place);
    if (track == nullptr) return false;
    return std::any_of(track->sectors.begin(), track->sectors.end(), [&](const Sector& sector) {
      return sector.hasId && sector.number == place.number && sector.hasData() && !sector.crcError;
    });
  };
}

bool fileWhole(const DiskFile& file, const SoundSector& sound) {
  return file.damage.empty() && std::all_of(file.sectors.begin(), file.sectors.end(), sound);
}

std::vector<SectorPlace> unsoundSectors(const DiskFile& file, const SoundSector& sound) {
  std::vector<SectorPlace> places;
  for (const SectorPlace& place : file.sectors)
    if (!sound(place)) places.push_back(place);
  return places;
}

std::optional<FileListing> listFiles(const Disk& disk, const ByteSource& input) {
  if (std::optional<TrdosDisk> trdos = readTrdos(disk, input)) return trdosListing(*trdos, disk.heads);
  return std::nullopt;
}
