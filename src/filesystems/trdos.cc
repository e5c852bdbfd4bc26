#include "filesystems/trdos.h"

#include <algorithm>
#include <bitset>

#include "formats/sector_bytes.h"

namespace {

constexpr std::size_t kSectorSize = 256;
constexpr int kSectorsPerTrack = 16;
constexpr int kCatalogueSectors = 8;
constexpr int kInfoSector = 9;
constexpr std::uint8_t kTrdosMark = 0x10;

int word(const std::vector<unsigned char>& bytes, std::size_t at) { return bytes[at] | bytes[at + 1] << 8; }

// The sector of `number` that the layout placed on its track, if any.
const Sector* placed(const FlatLayout& layout, int cylinder, int head, int number) {
  if (!layout.geometry || cylinder >= layout.geometry->cylinders || head >= layout.geometry->heads) return nullptr;
  const TrackLayout& track = layout.tracks[static_cast<std::size_t>(cylinder * layout.geometry->heads + head)];
  int place = number - track.firstSector;
  if (place < 0 || place >= static_cast<int>(track.places.size())) return nullptr;
  return track.places[static_cast<std::size_t>(place)];
}

bool whole(const Sector* sector) {
  return sector != nullptr && sector->size == kSectorSize && sector->data.length == kSectorSize && !sector->crcError;
}

}  // namespace

// A look at the catalogue track before any work: most disks are not TR-DOS.
bool mayBeTrdos(const Disk& disk) {
  if (disk.tracks.empty()) return false;
  std::bitset<kSectorsPerTrack + 1> numbers;
  for (const Sector& sector : disk.tracks.front().sectors)
    if (sector.number >= 1 && sector.number <= kSectorsPerTrack && sector.size == kSectorSize && sector.hasData())
      numbers.set(sector.number);
  return numbers.count() == kSectorsPerTrack;
}

std::optional<TrdosDisk> readTrdos(const Disk& disk, const ByteSource& input) {
  if (!mayBeTrdos(disk)) return std::nullopt;
  FlatLayout layout = layOutFlat(disk, kTrdosShape);
  std::vector<const Sector*> catalogue;
  for (int number = 1; number <= kSectorsPerTrack; ++number) {
    const Sector* sector = placed(layout, 0, 0, number);
    if (sector == nullptr || sector->size != kSectorSize || sector->data.length != kSectorSize) return std::nullopt;
    catalogue.push_back(sector);
  }
  std::vector<unsigned char> info = readSectorBytes(disk, catalogue[kInfoSector - 1]->data, input);
  if (info[0xE7] != kTrdosMark) return std::nullopt;

  TrdosDisk trdos;
  trdos.firstFreeSector = info[0xE1];
  trdos.firstFreeTrack = info[0xE2];
  trdos.diskType = info[0xE3];
  switch (trdos.diskType) {
    case 0x16: trdos.tracks = 80, trdos.sides = 2; break;
    case 0x17: trdos.tracks = 40, trdos.sides = 2; break;
    case 0x18: trdos.tracks = 80, trdos.sides = 1; break;
    case 0x19: trdos.tracks = 40, trdos.sides = 1; break;
    default: break;
  }
  trdos.fileCount = info[0xE4];
  trdos.freeSectors = word(info, 0xE5);
  trdos.deletedCount = info[0xF4];
  trdos.label.assign(info.begin() + 0xF5, info.begin() + 0xFD);
  trdos.catalogueSound = std::none_of(catalogue.begin(), catalogue.begin() + kInfoSector,
                                      [](const Sector* s) { return s->crcError; });

  int sides = trdos.sides != 0 ? trdos.sides : std::max(disk.heads, 1);
  auto sectorWhole = [&](int logical) {
    int track = logical / kSectorsPerTrack;
    return whole(placed(layout, track / sides, track % sides, logical % kSectorsPerTrack + 1));
  };
  for (int index = 0; index < kCatalogueSectors; ++index) {
    std::vector<unsigned char> entries = readSectorBytes(disk, catalogue[static_cast<std::size_t>(index)]->data, input);
    for (std::size_t at = 0; at < kSectorSize; at += 16) {
      if (entries[at] == 0x00) return trdos;  // the end of the catalogue
      TrdosFile file;
      file.name.assign(entries.begin() + static_cast<std::ptrdiff_t>(at),
                       entries.begin() + static_cast<std::ptrdiff_t>(at + 8));
      file.deleted = entries[at] == 0x01;
      file.type = entries[at + 8];
      file.start = static_cast<std::uint16_t>(word(entries, at + 9));
      file.length = static_cast<std::uint16_t>(word(entries, at + 11));
      file.sectors = entries[at + 13];
      file.firstSector = entries[at + 14];
      file.firstTrack = entries[at + 15];
      // TR-DOS counts a file's sectors on from its first within a track of
      // 16: a first sector past 15 names no sector at all.
      int first = file.firstTrack * kSectorsPerTrack + file.firstSector;
      file.whole = file.firstSector < kSectorsPerTrack;
      for (int i = 0; i < file.sectors && file.whole; ++i) file.whole = sectorWhole(first + i);
      trdos.files.push_back(std::move(file));
    }
  }
  return trdos;
}

std::string trdosFileName(const TrdosFile& file) {
  std::string name = file.name;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  if (file.type >= 0x21 && file.type < 0x7F) name += std::string(".") + static_cast<char>(file.type);
  return name;
}
