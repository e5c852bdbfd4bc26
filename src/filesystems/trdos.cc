/*
 * Recognises a TR-DOS disk and turns its catalogue into a list of files. readTrdos rules out other
 * disks in steps, first by the sector headers through mayBeTrdos, then by the system track, then
 * by the id in the info sector. After that it walks the entries and checks each file's sectors in
 * the flat layout. CRC errors do not stop the reading; they show in catalogueSound and in each
 * file's whole flag.
 */
#include "filesystems/trdos.h"

#include <algorithm>
#include <bitset>

#include "formats/sector_bytes.h"

namespace {

// A null pointer stands for a sector the layout lacks. The stored data's length is compared as
// well as the declared size, since the two can differ.
bool whole(const Sector* sector) {
  return sector != nullptr && sector->size == kTrdosSectorSize && sector->data.length == kTrdosSectorSize &&
         !sector->crcError;
}

std::string text(const std::array<unsigned char, 8>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// A look at the catalogue track before any work: most disks are not TR-DOS.
bool mayBeTrdos(const Disk& disk) {
  if (disk.tracks.empty()) return false;
  // One bit more than there are sectors, because numbers start at 1; bit 0 stays clear. A repeated
  // number sets the same bit again, and numbers outside the range are passed over.
  std::bitset<kTrdosTrackSectors + 1> numbers;
  for (const Sector& sector : disk.tracks.front().sectors)
    if (sector.number >= 1 && sector.number <= kTrdosTrackSectors && sector.size == kTrdosSectorSize &&
        sector.hasData())
      numbers.set(sector.number);
  return numbers.count() == kTrdosTrackSectors;
}

std::optional<TrdosDisk> readTrdos(const Disk& disk, const ByteSource& input) {
  if (!mayBeTrdos(disk)) return std::nullopt;
  FlatLayout layout = layOutFlat(disk, kTrdosShape);
  std::optional<std::vector<const Sector*>> catalogue = trdosSystemTrack(layout);
  if (!catalogue) return std::nullopt;
  // The system track is indexed from 0, sector numbers from 1.
  std::vector<unsigned char> infoBytes = readSectorBytes(disk, (*catalogue)[kTrdosInfoSector - 1]->data, input);
  TrdosInfo info = decodeTrdosInfo(std::span<const unsigned char, kTrdosSectorSize>(infoBytes));
  if (info.id != kTrdosId) return std::nullopt;

  TrdosDisk trdos;
  trdos.firstFreeSector = info.firstFreeSector;
  trdos.firstFreeTrack = info.firstFreeTrack;
  trdos.diskType = info.diskType;
  if (std::optional<TrdosDiskShape> shape = trdosDiskShape(info.diskType))
    trdos.tracks = shape->tracks, trdos.sides = shape->sides;
  trdos.fileCount = info.fileCount;
  trdos.freeSectors = info.freeSectors;
  trdos.deletedCount = info.deletedCount;
  trdos.label = text(info.label);
  // Covers the catalogue sectors and the info sector after them.
  trdos.catalogueSound = std::none_of(catalogue->begin(), catalogue->begin() + kTrdosInfoSector,
                                      [](const Sector* s) { return s->crcError; });

  // Kept apart from trdos.sides, which stays 0 for an unknown type.
  int sides = trdosSides(info.diskType, disk.heads);
  for (int index = 0; index < kTrdosCatalogueSectors; ++index) {
    std::vector<unsigned char> entries =
        readSectorBytes(disk, (*catalogue)[static_cast<std::size_t>(index)]->data, input);
    for (std::size_t at = 0; at < kTrdosSectorSize; at += kTrdosEntrySize) {
      TrdosEntry entry = decodeTrdosEntry(std::span(entries).subspan(at).first<kTrdosEntrySize>());
      // The end mark ends the whole read, not just this sector.
      if (entry.endsCatalogue()) return trdos;
      TrdosFile file;
      file.name = text(entry.name);
      file.deleted = entry.deleted();
      file.type = entry.type;
      file.start = entry.start;
      file.length = entry.length;
      file.sectors = entry.sectors;
      file.firstSector = entry.firstSector;
      file.firstTrack = entry.firstTrack;
      // Without a valid start position the file is not whole and no sector is looked up.
      std::optional<int> first = entry.firstLogical();
      file.whole = first.has_value();
      for (int i = 0; i < file.sectors && file.whole; ++i) file.whole = whole(trdosSectorAt(layout, sides, *first + i));
      trdos.files.push_back(std::move(file));
    }
  }
  return trdos;
}

std::string trdosFileName(const TrdosFile& file) {
  return trdosNameText(std::span(reinterpret_cast<const unsigned char*>(file.name.data()), file.name.size()),
                       file.type);
}
