/*
 * Checks a finished disk against the contract that readers keep, and names the first breach in
 * words. The order matters: the counts are proved before tracks are indexed by them, and the
 * tracks before the problems that point into them. Nothing is changed, and an empty string means
 * that every check passed.
 */
#include "disk/disk.h"

const char* recordingName(Recording recording) {
  switch (recording) {
    case Recording::fm: return "FM";
    case Recording::mfm: return "MFM";
    case Recording::unknown: break;
  }
  return "unknown recording";
}

std::string readerContractBreach(const Disk& disk, std::uint64_t inputSize) {
  if (disk.cylinders < 0 || disk.cylinders > kMaxCylinders) return "cylinders out of range";
  // Zero heads pass only without tracks, which keeps the divisions by heads below defined.
  if (disk.tracks.empty() ? disk.heads < 0 || disk.heads > 2 : disk.heads < 1 || disk.heads > 2)
    return "heads out of range";
  if (disk.tracks.size() != static_cast<std::size_t>(disk.cylinders) * static_cast<std::size_t>(disk.heads))
    return "not every place of cylinders x heads has its track";
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    const Track& track = disk.tracks[t];
    // With two heads, track 5 must say cylinder 2, head 1.
    if (track.cylinder != static_cast<int>(t) / disk.heads || track.head != static_cast<int>(t) % disk.heads)
      return "track " + std::to_string(t) + " is not at its place";
    for (const Sector& sector : track.sectors) {
      const SectorData& data = sector.data;
      switch (data.kind) {
        case SectorData::Kind::none:
          if (sector.crcError) return "a sector without data has a CRC error";
          // Skips the length test after the switch: a sector without data may still have the size
          // its ID names.
          continue;
        case SectorData::Kind::input:
          // The offset is tested first so that the subtraction cannot wrap; adding offset and
          // length could.
          if (data.offset > inputSize || data.length > inputSize - data.offset) return "data outside the input";
          break;
        case SectorData::Kind::decoded:
          if (data.offset > disk.decoded.size() || data.length > disk.decoded.size() - data.offset)
            return "data outside the decoded bytes";
          break;
        case SectorData::Kind::fill: break;
      }
      if (data.length != sector.size) return "a sector's data are not its size";
    }
  }
  for (const Problem& problem : disk.problems) {
    if (problem.what.empty()) return "a problem without words";
    const ProblemPlace& place = problem.place;
    if (!place.cylinder) {
      if (place.head || place.sectorIndex) return "a problem of the file names a head or sector";
      continue;
    }
    // A cylinder must come with a head, and both must be in range before trackAt, which indexes
    // without a check.
    if (!place.head || *place.cylinder < 0 || *place.cylinder >= disk.cylinders || *place.head < 0 ||
        *place.head >= disk.heads)
      return "a problem names a track the disk has not: " + problemText(problem);
    if (!place.sectorIndex) continue;
    const Track& track = trackAt(disk, *place.cylinder, *place.head);
    if (*place.sectorIndex < 0 || static_cast<std::size_t>(*place.sectorIndex) >= track.sectors.size())
      return "a problem names a sector the track has not: " + problemText(problem);
    // The index alone could still fit after sectors were moved or dropped; comparing the number
    // catches that.
    if (!place.sectorNumber || *place.sectorNumber != track.sectors[static_cast<std::size_t>(*place.sectorIndex)].number)
      return "a problem names a sector by another number: " + problemText(problem);
  }
  return "";
}
