/*
 * Builds a disk from a flat TR-DOS image by arithmetic on the file's length: only the first nine
 * sectors are read here, and the disk's sectors refer back to the file by offset. readTrdFile
 * checks the signature first, since everything after it indexes those bytes and divides by the
 * side count of the disk type. trdImage then turns the result into a DiskImage with facts, and
 * takes a side count above zero as the mark that the signature was accepted.
 */
#include "formats/trd_reader.h"

#include <algorithm>
#include <cstdio>

#include "formats/reader_support.h"
#include "sys/counted.h"

namespace {

constexpr std::size_t kTrackBytes = kTrdosSectorSize * kTrdosTrackSectors;
// Sector numbers count from 1, so sector 9 begins at 8 * 256 = 2048, or 0x800.
constexpr std::size_t kInfoAt = kTrdosSectorSize * (kTrdosInfoSector - 1);

std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
  return text;
}

// A catalogued file whose sectors run past what the file holds.
void checkCatalogue(std::span<const unsigned char> start, int sectorsHeld, ProblemList& problems) {
  // Reads from `start` without a length check of its own, so it must run after hasTrdSignature has
  // accepted those bytes.
  for (int index = 0; index < kTrdosMaxFiles; ++index) {
    TrdosEntry entry =
        decodeTrdosEntry(start.subspan(static_cast<std::size_t>(index) * kTrdosEntrySize).first<kTrdosEntrySize>());
    if (entry.endsCatalogue()) return;
    std::optional<int> first = entry.firstLogical();
    // An entry without a logical start has no position to compare with the end of the file, so it
    // is passed over like a deleted one.
    if (entry.deleted() || !first) continue;
    // With 35 sectors held, 27 sectors from logical 18 give 18 + 27 - 35 = 10 missing. Four
    // sectors from logical 46 give 15, which the minimum cuts to the 4 the file has. A file that
    // fits gives zero or less.
    int missing = std::min<int>(entry.sectors, *first + entry.sectors - sectorsHeld);
    if (missing > 0)
      problems.add({}, "file " + trdosNameText(entry.name, entry.type) +
                           " runs past the end of the file: " + std::to_string(missing) + " of its " +
                           counted(entry.sectors, "sector", "sectors") + " missing");
  }
}

}  // namespace

// The length test comes first because the later operands index into sector 9.
bool hasTrdSignature(std::span<const unsigned char> start, std::uint64_t size) {
  return start.size() >= kTrdSignatureBytes && size % kTrdosSectorSize == 0 &&
         start[kInfoAt + kTrdosIdAt] == kTrdosId && trdosDiskShape(start[kInfoAt + kTrdosDiskTypeAt]).has_value();
}

TrdFile readTrdFile(const ByteSource& source) {
  TrdFile file;
  file.fileSize = source.size();
  ProblemList problems{file.disk.problems};
  std::vector<unsigned char> start = readRange(source, 0, kTrdSignatureBytes);
  // Returning here leaves `valid` false and `typeShape` at its defaults, which is how trdImage
  // knows to give no facts.
  if (!hasTrdSignature(start, file.fileSize)) {
    problems.stop({}, "no TR-DOS disk information in sector 9 with a length of whole sectors: not a TRD file");
    return file;
  }
  file.info = decodeTrdosInfo(std::span(start).subspan(kInfoAt).first<kTrdosSectorSize>());
  // hasTrdSignature has already found a shape for this byte, so the optional holds a value.
  file.typeShape = *trdosDiskShape(file.info.diskType);
  int sides = file.typeShape.sides;

  // Past kMaxCylinders no disk has tracks: what lies there is left out.
  std::uint64_t sectorLimit = std::uint64_t{kMaxCylinders} * static_cast<std::uint64_t>(sides) * kTrdosTrackSectors;
  std::uint64_t sectorsInFile = file.fileSize / kTrdosSectorSize;
  // The minimum is taken in 64 bits before narrowing, so a huge file cannot overflow the int. With
  // 256 cylinders the limit is 4096 sectors for one side and 8192 for two.
  int sectors = static_cast<int>(std::min(sectorsInFile, sectorLimit));
  file.tracksHeld = sectors / kTrdosTrackSectors;
  file.lastTrackSectors = sectors % kTrdosTrackSectors;
  // Gets the limited count, so sectors past the cylinder limit count as missing from a catalogued
  // file too.
  checkCatalogue(start, sectors, problems);
  if (sectorsInFile > sectorLimit)
    problems.stop({}, "the file holds " + std::to_string((file.fileSize + kTrackBytes - 1) / kTrackBytes) +
                          " tracks, more than " + std::to_string(kMaxCylinders) + " cylinders of " +
                          counted(static_cast<std::size_t>(sides), "side", "sides") + " can: the rest not read");
  problems.finish();

  Disk& disk = file.disk;
  int tracks = file.tracksHeld + (file.lastTrackSectors > 0 ? 1 : 0);
  disk.heads = sides;
  // Rounds up to whole cylinders: 83 sectors are 5 tracks and 3 sectors, so 6 tracks, and on two
  // sides (6 + 1) / 2 = 3 cylinders. Five tracks also give 3, with the last side left empty.
  disk.cylinders = (tracks + sides - 1) / sides;
  disk.tracks.resize(static_cast<std::size_t>(disk.cylinders * disk.heads));
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    Track& track = disk.tracks[t];
    track.cylinder = static_cast<int>(t) / sides;
    track.head = static_cast<int>(t) % sides;
    int first = static_cast<int>(t) * kTrdosTrackSectors;
    // For 83 sectors, track 5 starts at sector 80 and holds 3. Earlier tracks are capped at 16,
    // and a side past the end gets 0 rather than a negative count.
    int held = std::clamp(sectors - first, 0, kTrdosTrackSectors);
    // The empty side keeps its place in `tracks`, with its cylinder and head set, so that index t
    // stays cylinder * heads + head.
    if (held == 0) continue;
    track.recording = Recording::mfm;
    track.dataRate = 250;
    for (int s = 0; s < held; ++s) {
      Sector sector;
      // Cylinders stop at 255 under the limit above, so the ID byte holds the number without
      // wrapping.
      sector.cylinder = static_cast<std::uint8_t>(track.cylinder);
      sector.head = static_cast<std::uint8_t>(track.head);
      sector.number = static_cast<std::uint8_t>(s + 1);
      sector.sizeCode = 1;
      sector.size = kTrdosSectorSize;
      // Only the offset is recorded, no data is copied: the third sector of track 5 is at (80 + 2)
      // * 256 = 20992.
      sector.data = {SectorData::Kind::input, 0, kTrdosSectorSize,
                     static_cast<std::uint64_t>(first + s) * kTrdosSectorSize};
      track.sectors.push_back(sector);
    }
  }
  // Only tracks beyond the limit clear this; a catalogued file that is cut short leaves the image
  // valid.
  file.valid = sectorsInFile <= sectorLimit;
  return file;
}

DiskImage trdImage(TrdFile file) {
  DiskImage image;
  image.format = "TRD";
  image.valid = file.valid;
  FormatFacts& facts = image.facts;
  facts.group = "trd";
  if (file.typeShape.sides > 0) {  // the signature was read
    const TrdosInfo& info = file.info;
    int typeTracks = file.typeShape.tracks * file.typeShape.sides;
    facts.lines.push_back({"disk type",
                           hexByte(info.diskType) + ": " + std::to_string(file.typeShape.tracks) + " cylinders, " +
                               counted(static_cast<std::size_t>(file.typeShape.sides), "side", "sides") + ", " +
                               std::to_string(typeTracks) + " tracks",
                           std::nullopt});
    std::string held = counted(static_cast<std::size_t>(file.tracksHeld), "whole track", "whole tracks");
    if (file.lastTrackSectors > 0)
      held += " and " + counted(static_cast<std::size_t>(file.lastTrackSectors), "sector", "sectors") + " of the next";
    // Whole tracks are compared first, so 5 tracks and 3 sectors still count as fewer than 160.
    // Exactly 80 tracks plus one sector is more than a type of 80.
    if (file.tracksHeld < typeTracks)
      held += ", of the type's " + std::to_string(typeTracks) + ": the disk is what the file holds";
    else if (file.tracksHeld > typeTracks || file.lastTrackSectors > 0)
      held += ", more than the type's " + std::to_string(typeTracks) + ": kept";
    else
      held += ", as the type says";
    facts.lines.push_back({"file holds", held, std::nullopt});
    // The label goes in the third field, apart from the plain text, with its padding spaces kept.
    facts.lines.push_back({"label", "", std::string(info.label.begin(), info.label.end())});
    facts.lines.push_back({"disk information",
                           counted(info.fileCount, "file", "files") + " (" + std::to_string(info.deletedCount) +
                               " deleted), " + counted(info.freeSectors, "free sector", "free sectors") +
                               ", the first free at track " + std::to_string(info.firstFreeTrack) + " sector " +
                               std::to_string(info.firstFreeSector),
                           std::nullopt});
    auto number = [](int value) { return FactValue{std::int64_t{value}}; };
    facts.members = {{"diskType", number(info.diskType)},
                     {"typeCylinders", number(file.typeShape.tracks)},
                     {"typeSides", number(file.typeShape.sides)},
                     {"tracksHeld", number(file.tracksHeld)},
                     {"lastTrackSectors", number(file.lastTrackSectors)},
                     {"label", std::string(info.label.begin(), info.label.end())},
                     {"fileCount", number(info.fileCount)},
                     {"deletedCount", number(info.deletedCount)},
                     {"freeSectors", number(info.freeSectors)}};
  }
  // Moved last, once the facts have been taken from `file`.
  image.disk = std::move(file.disk);
  return image;
}

DiskImage readTrdImage(const ByteSource& source) { return trdImage(readTrdFile(source)); }
